// The peripheral I/O driver (/dev/pexio): records, ioctl numbers, GPIO helpers, pin table.
#pragma once

#include <cstdint>
#include <linux/ioctl.h>

constexpr const char *PEXIO_DEVICE = "/dev/pexio";

// Two native 32-bit words, as the driver takes them.
struct gpio_arg {
    uint32_t pin;
    uint32_t value;
};

// Type byte 'h'; the driver declares every argument word-sized, whatever it points at.
constexpr unsigned long PEXIO_GET_BOOT_PARMS = _IOR('h', 0x01, uint32_t);
constexpr unsigned long PEXIO_GPIO_GET = _IOR('h', 0x0b, uint32_t);
constexpr unsigned long PEXIO_GPIO_SET = _IOW('h', 0x0c, uint32_t);
constexpr unsigned long PEXIO_GPIO_DIR = _IOW('h', 0x0d, uint32_t);
constexpr unsigned long PEXIO_GPIO_DIR_OUT = _IOW('h', 0x0e, uint32_t);
constexpr unsigned long PEXIO_ICR_DAY = _IOW('h', 0x31, uint32_t);
constexpr unsigned long PEXIO_ICR_NIGHT = _IOW('h', 0x32, uint32_t);
static_assert(PEXIO_GET_BOOT_PARMS == 0x80046801 && PEXIO_GPIO_GET == 0x8004680b &&
                  PEXIO_GPIO_SET == 0x4004680c && PEXIO_GPIO_DIR == 0x4004680d &&
                  PEXIO_GPIO_DIR_OUT == 0x4004680e && PEXIO_ICR_DAY == 0x40046831 &&
                  PEXIO_ICR_NIGHT == 0x40046832,
              "the driver's request numbers");

constexpr int BOOT_PARMS_BUF_SIZE = 256;

// The fields of the board parameter record that pt reads.
struct boot_parms {
    uint16_t boardTypeHi;
    uint8_t audioSupport;
    uint8_t localOutput;
    uint8_t videoinType;
    uint8_t irSupport;
    uint8_t wifiSupport;
    uint8_t lensType;
    uint16_t boardTypeLo;
};

// Field reads from the raw record (little-endian, whatever the host).
boot_parms parse_boot_parms(const uint8_t *raw);
// PEXIO_GET_BOOT_PARMS into a 256-byte buffer; -1 on failure with errno kept.
int read_boot_parms(int fd, boot_parms *out);

// The driver opened read-write; a failure is reported in perror's form (error_text.h).
int open_pexio();
// read_boot_parms on an open driver; a failure prints the driver's errno.
int load_boot_parms(int fd, boot_parms *out);
// The board record on its own: open the driver, read the record, close; 0 or -1 (reported).
int read_board_record(boot_parms *out);

uint32_t board_type_id(const boot_parms &bp);
bool in_trigger_test_set(uint32_t id);
bool in_storage_set(uint32_t id);

// 0 on success, -1 on failure (the failure line is printed here).
int gpio_set_value(int fd, gpio_arg *arg);
int gpio_get_value(int fd, gpio_arg *arg);
int gpio_set_dir_input(int fd, gpio_arg *arg);
int gpio_set_dir_output(int fd, gpio_arg *arg);

// IR-cut motor steps through the driver's own drive; 0 or -1 (the failure line is printed here).
int day_icr(int fd, int steps);
int night_icr(int fd, int steps);

struct pin_table {
    uint8_t alarm_in_pin[2];
    uint8_t alarm_out_pin[2];
    uint8_t ircut_right_pin;
    uint8_t ircut_left_pin;
    uint8_t front_reset_pin;
    uint8_t restore_pin;
};

// Filled once by main before anything else; read-only afterwards.
extern pin_table pins;
void fill_pin_table();
