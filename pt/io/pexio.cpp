// Calls into the peripheral I/O driver: its records read, the GPIO pins set and read.
#include "pexio.h"
#include "error_text.h"
#include "texts.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

pin_table pins;

void fill_pin_table()
{
    pins.alarm_in_pin[0] = 28;
    pins.alarm_in_pin[1] = 29;
    pins.alarm_out_pin[0] = 30;
    pins.alarm_out_pin[1] = 31;
    pins.ircut_right_pin = 83;
    pins.ircut_left_pin = 82;
    pins.front_reset_pin = 32;
    pins.restore_pin = 36;
}

// Offsets of the fields in the driver's record; the record is little-endian on every board.
constexpr int BP_BOARD_TYPE_HI = 28;
constexpr int BP_AUDIO_SUPPORT = 86;
constexpr int BP_LOCAL_OUTPUT = 93;
constexpr int BP_VIDEOIN_TYPE = 94;
constexpr int BP_IR_SUPPORT = 97;
constexpr int BP_WIFI_SUPPORT = 98;
constexpr int BP_LENS_TYPE = 99;
constexpr int BP_BOARD_TYPE_LO = 100;

static uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

boot_parms parse_boot_parms(const uint8_t *raw)
{
    boot_parms bp;
    bp.boardTypeHi = le16(raw + BP_BOARD_TYPE_HI);
    bp.audioSupport = raw[BP_AUDIO_SUPPORT];
    bp.localOutput = raw[BP_LOCAL_OUTPUT];
    bp.videoinType = raw[BP_VIDEOIN_TYPE];
    bp.irSupport = raw[BP_IR_SUPPORT];
    bp.wifiSupport = raw[BP_WIFI_SUPPORT];
    bp.lensType = raw[BP_LENS_TYPE];
    bp.boardTypeLo = le16(raw + BP_BOARD_TYPE_LO);
    return bp;
}

int read_boot_parms(int fd, boot_parms *out)
{
    uint8_t raw[BOOT_PARMS_BUF_SIZE] = {};
    // Only -1 is a failure for this request; errno stays as the driver left it.
    if (ioctl(fd, PEXIO_GET_BOOT_PARMS, raw) == -1) return -1;
    *out = parse_boot_parms(raw);
    return 0;
}

int open_pexio()
{
    int fd = open(PEXIO_DEVICE, O_RDWR);
    if (fd < 0) {
        int err = errno;
        // perror's form, in the same words on both C libraries.
        fprintf(stderr, "%s: %s\n", TXT_PEXIO_OPEN_PERROR, error_text(err));
    }
    return fd;
}

int load_boot_parms(int fd, boot_parms *out)
{
    if (read_boot_parms(fd, out) == 0) return 0;
    printf(TXT_IOCTL_FAILED, errno);
    return -1;
}

int read_board_record(boot_parms *out)
{
    int fd = open(PEXIO_DEVICE, O_RDWR);
    if (fd < 0) {
        printf(TXT_PEXIO_OPEN_FAILED, PEXIO_DEVICE);
        return -1;
    }
    int rc = load_boot_parms(fd, out);
    close(fd);
    return rc;
}

uint32_t board_type_id(const boot_parms &bp)
{
    return (static_cast<uint32_t>(bp.boardTypeHi) << 16) | bp.boardTypeLo;
}

// Boards whose key 1 waits for an external alarm trigger instead of the loopback.
static constexpr uint32_t TRIGGER_TEST_IDS[] = {0x21000, 0x21002, 0x21004, 0x21006, 0x21008,
                                                0x2100A, 0x2100B, 0x2100C, 0x21010, 0x21012};
// Boards whose SD card is /dev/mmc11 rather than /dev/mmc01.
static constexpr uint32_t STORAGE_IDS[] = {0x21001, 0x21003, 0x21005, 0x21007, 0x21009,
                                           0x2100A, 0x2100B, 0x2100D, 0x21011, 0x21013};

static bool id_in(const uint32_t *set, int n, uint32_t id)
{
    for (int i = 0; i < n; ++i)
        if (set[i] == id) return true;
    return false;
}

bool in_trigger_test_set(uint32_t id)
{
    return id_in(TRIGGER_TEST_IDS, sizeof TRIGGER_TEST_IDS / sizeof TRIGGER_TEST_IDS[0], id);
}

bool in_storage_set(uint32_t id)
{
    return id_in(STORAGE_IDS, sizeof STORAGE_IDS / sizeof STORAGE_IDS[0], id);
}

// The four GPIO functions share this check; the driver is not called without a record.
static bool record_given(const gpio_arg *arg)
{
    if (arg != nullptr) return true;
    fputs(TXT_GPIO_NULL, stdout);
    return false;
}

// For the GPIO requests any result but 0 is a refusal.
int gpio_set_value(int fd, gpio_arg *arg)
{
    if (!record_given(arg)) return -1;
    if (ioctl(fd, PEXIO_GPIO_SET, arg) == 0) return 0;
    printf(TXT_GPIO_SET_FAILED, static_cast<int>(arg->pin));
    return -1;
}

int gpio_get_value(int fd, gpio_arg *arg)
{
    if (!record_given(arg)) return -1;
    if (ioctl(fd, PEXIO_GPIO_GET, arg) == 0) return 0;
    printf(TXT_GPIO_GET_FAILED, static_cast<int>(arg->pin));
    return -1;
}

int gpio_set_dir_input(int fd, gpio_arg *arg)
{
    if (!record_given(arg)) return -1;
    if (ioctl(fd, PEXIO_GPIO_DIR, arg) == 0) return 0;
    printf(TXT_GPIO_DIR_IN_FAILED, static_cast<int>(arg->pin));
    return -1;
}

int gpio_set_dir_output(int fd, gpio_arg *arg)
{
    if (!record_given(arg)) return -1;
    if (ioctl(fd, PEXIO_GPIO_DIR_OUT, arg) == 0) return 0;
    printf(TXT_GPIO_DIR_OUT_FAILED, static_cast<int>(arg->pin));
    return -1;
}

// The step count travels as the ioctl argument itself, not behind a pointer.
int day_icr(int fd, int steps)
{
    if (ioctl(fd, PEXIO_ICR_DAY, static_cast<unsigned long>(steps)) == 0) return 0;
    printf(TXT_ICR_DAY_FAILED);
    return -1;
}

int night_icr(int fd, int steps)
{
    if (ioctl(fd, PEXIO_ICR_NIGHT, static_cast<unsigned long>(steps)) == 0) return 0;
    printf(TXT_ICR_NIGHT_FAILED);
    return -1;
}
