// The driver interface: board record fields, board type id and its sets, the GPIO functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "capture.h"
#include "contract.h"
#include "error_text.h"
#include "pexio.h"

namespace
{

// Stands in for the driver behind one descriptor; every other descriptor gets the real call.
constexpr int kDriverFd = 987;
// Shared by the ioctl below and the tests: a test sets result, err and fill beforehand and reads
// calls, request and arg afterwards. It is one global object, so assign {} before each use to drop
// the previous counts and the fill callback.
struct fake_driver {
    int calls = 0;
    unsigned long request = 0;
    void *arg = nullptr;
    int result = 0;
    int err = 0;
    std::function<void(void *)> fill;
} driver;

} // namespace

// Defined in the test program under the C name, so the calls of the code under test are bound to
// this function instead of the C library's.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    // Goes straight to the system call, since calling ioctl here would only call this function
    // again.
    if (fd != kDriverFd) return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    ++driver.calls;
    driver.request = request;
    driver.arg = arg;
    // Runs before the result is looked at, so the record is filled even when the call is set to
    // fail.
    if (driver.fill) driver.fill(arg);
    if (driver.result == -1) errno = driver.err;
    return driver.result;
}

TEST(GpioRecord, LayoutOfTheDriverRecord)
{
    // Checked at compile time: a record that differs in size or field offset stops the build, not
    // just this case.
    static_assert(sizeof(gpio_arg) == sizeof(board::gpio_record));
    static_assert(offsetof(gpio_arg, pin) == offsetof(board::gpio_record, pin));
    static_assert(offsetof(gpio_arg, value) == offsetof(board::gpio_record, value));
    EXPECT_EQ(PEXIO_GET_BOOT_PARMS, board::PEXIO_GET_BOOT_PARMS);
    EXPECT_EQ(PEXIO_ICR_DAY, board::PEXIO_ICR_DAY);
    EXPECT_EQ(PEXIO_ICR_NIGHT, board::PEXIO_ICR_NIGHT);
    EXPECT_EQ(BOOT_PARMS_BUF_SIZE, board::BOOT_RECORD_SIZE);
}

TEST(PinTable, FixedGpioNumbers)
{
    fill_pin_table();
    EXPECT_EQ(pins.alarm_in_pin[0], 28);
    EXPECT_EQ(pins.alarm_in_pin[1], 29);
    EXPECT_EQ(pins.alarm_out_pin[0], 30);
    EXPECT_EQ(pins.alarm_out_pin[1], 31);
    EXPECT_EQ(pins.ircut_right_pin, 83);
    EXPECT_EQ(pins.ircut_left_pin, 82);
    EXPECT_EQ(pins.front_reset_pin, 32);
    EXPECT_EQ(pins.restore_pin, 36);
}

// Every byte of the record holds its own offset, so a field read from anywhere else, or with
// its bytes swapped, shows.
TEST(BootParms, EachFieldFromItsOffsetLittleEndian)
{
    uint8_t raw[BOOT_PARMS_BUF_SIZE];
    for (int i = 0; i < BOOT_PARMS_BUF_SIZE; ++i)
        raw[i] = static_cast<uint8_t>(i);
    boot_parms bp = parse_boot_parms(raw);
    // Offset 28 holds 0x1c and offset 29 holds 0x1d; with the low byte first that reads 0x1d1c. In
    // the same way offsets 100 and 101 give 0x6564 for the other half.
    EXPECT_EQ(bp.boardTypeHi, 0x1d1c);
    EXPECT_EQ(bp.audioSupport, 86);
    EXPECT_EQ(bp.localOutput, 93);
    EXPECT_EQ(bp.videoinType, 94);
    EXPECT_EQ(bp.irSupport, 97);
    EXPECT_EQ(bp.wifiSupport, 98);
    EXPECT_EQ(bp.lensType, 99);
    EXPECT_EQ(bp.boardTypeLo, 0x6564);
}

TEST(BootParms, BoardTypeIdFromBothHalvesWithoutSign)
{
    uint8_t raw[BOOT_PARMS_BUF_SIZE] = {};
    raw[board::BOOT_BOARD_TYPE_HI] = 0x02;
    raw[board::BOOT_BOARD_TYPE_LO] = 0x0b;
    raw[board::BOOT_BOARD_TYPE_LO + 1] = 0x10;
    // The high half is 0x0002 and the low half 0x100b, so the id is 0x0002 << 16 | 0x100b =
    // 0x2100B.
    EXPECT_EQ(board_type_id(parse_boot_parms(raw)), 0x2100Bu);
    for (int off : {board::BOOT_BOARD_TYPE_HI, board::BOOT_BOARD_TYPE_LO})
        raw[off] = raw[off + 1] = 0xff;
    EXPECT_EQ(board_type_id(parse_boot_parms(raw)), 0xFFFFFFFFu);
}

TEST(BootParms, ReadThroughTheDriverOnlyMinusOneFails)
{
    boot_parms bp = {};
    driver = {};
    driver.fill = [](void *arg) {
        auto *raw = static_cast<uint8_t *>(arg);
        raw[board::BOOT_VIDEOIN_TYPE] = 12;
        raw[board::BOOT_BOARD_TYPE_HI] = 2;
    };
    driver.result = 1; // not -1: the record is good
    EXPECT_EQ(read_boot_parms(kDriverFd, &bp), 0);
    EXPECT_EQ(driver.request, board::PEXIO_GET_BOOT_PARMS);
    EXPECT_EQ(bp.videoinType, 12);
    EXPECT_EQ(bp.boardTypeHi, 2);

    driver.result = -1;
    driver.err = EFAULT;
    // Cleared so that the EFAULT found afterwards can only come from this call.
    errno = 0;
    EXPECT_EQ(read_boot_parms(kDriverFd, &bp), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST(BoardIdSets, MembersAndEveryNeighbour)
{
    const uint32_t trigger[] = {0x21000, 0x21002, 0x21004, 0x21006, 0x21008,
                                0x2100A, 0x2100B, 0x2100C, 0x21010, 0x21012};
    const uint32_t storage[] = {0x21001, 0x21003, 0x21005, 0x21007, 0x21009,
                                0x2100A, 0x2100B, 0x2100D, 0x21011, 0x21013};
    // The bound 10 is the length of both arrays above; adding or removing an id means changing it
    // too.
    auto in = [](const uint32_t *set, uint32_t id) {
        for (int i = 0; i < 10; ++i)
            if (set[i] == id) return true;
        return false;
    };
    // The members lie between 0x21000 and 0x21013, so the range covers every gap between them and
    // at least a dozen ids on either side. 0x2100A and 0x2100B belong to both sets.
    for (uint32_t id = 0x20ff0; id <= 0x21020; ++id) {
        EXPECT_EQ(in_trigger_test_set(id), in(trigger, id)) << std::hex << id;
        EXPECT_EQ(in_storage_set(id), in(storage, id)) << std::hex << id;
    }
    // The low half alone never decides.
    for (uint32_t id : {0x1100Au, 0x3100Bu, 0x100Au, 0xFFFF100Bu}) {
        EXPECT_FALSE(in_trigger_test_set(id)) << std::hex << id;
        EXPECT_FALSE(in_storage_set(id)) << std::hex << id;
    }
}

namespace
{
// Ties one GPIO function to the request it must send and the line it must print on refusal. The
// texts contain the pin number, so the failing record has to use pin 83.
struct gpio_case {
    const char *name;
    int (*fn)(int, gpio_arg *);
    unsigned long request;
    const char *failure; // with pin 83
};
const gpio_case kGpio[] = {
    {"set", gpio_set_value, board::PEXIO_GPIO_SET, "<PT> DBG:set gpio 83 failure!\n"},
    {"get", gpio_get_value, board::PEXIO_GPIO_GET, "<PT> DBG:get gpio 83 failure!\n"},
    {"input", gpio_set_dir_input, board::PEXIO_GPIO_DIR,
     "<PT> DBG:set gpio pin 83 's direction to input failure!\n"},
    {"output", gpio_set_dir_output, board::PEXIO_GPIO_DIR_OUT,
     "<PT> DBG:set gpio pin 83 's direction to output failure!\n"},
};
} // namespace

TEST(GpioFunctions, NullRecordPrintsItsLineAndNeverCallsTheDriver)
{
    for (const gpio_case &c : kGpio) {
        // A fresh driver would answer 0, so the -1 below has to come from the null check and not
        // from a refused call.
        driver = {};
        int r = 0;
        EXPECT_EQ(capture_stdout([&] { r = c.fn(kDriverFd, nullptr); }),
                  "<PT> DBG:The parameter is NULL\n")
            << c.name;
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_EQ(driver.calls, 0) << c.name;
    }
}

TEST(GpioFunctions, RequestWithTheRecordAndAnyResultButZeroIsARefusal)
{
    for (const gpio_case &c : kGpio) {
        // 1 and 2 count as refusals here, unlike in read_boot_parms, where a result of 1 is still
        // success.
        for (int result : {0, 1, -1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " result " + std::to_string(result));
            driver = {};
            driver.result = result;
            driver.err = EIO;
            gpio_arg rec = {83, 1};
            // Neither 0 nor -1, so a value that was never assigned fails the check.
            int r = 7;
            std::string out = capture_stdout([&] { r = c.fn(kDriverFd, &rec); });
            EXPECT_EQ(driver.calls, 1);
            EXPECT_EQ(driver.request, c.request);
            // The caller's own record has to reach the driver, not a copy, because a GET writes
            // its reading into it.
            EXPECT_EQ(driver.arg, &rec);
            EXPECT_EQ(r, result == 0 ? 0 : -1);
            EXPECT_EQ(out, result == 0 ? "" : c.failure);
        }
    }
}

TEST(GpioFunctions, ReadingComesBackInTheRecord)
{
    driver = {};
    driver.fill = [](void *arg) { static_cast<gpio_arg *>(arg)->value = 1; };
    // The value starts at 0, so the 1 checked below can only have come through the driver, while
    // the pin must stay as it was.
    gpio_arg rec = {28, 0};
    EXPECT_EQ(gpio_get_value(kDriverFd, &rec), 0);
    EXPECT_EQ(rec.pin, 28u);
    EXPECT_EQ(rec.value, 1u);
}

// pt prints errno texts in glibc's words on both camera builds: the table is glibc's own, word
// for word, for every number (these tests are glibc programs), and past its end the same form.
TEST(ErrorText, IsTheGlibcText)
{
    for (int e = 0; e <= 140; ++e)
        EXPECT_STREQ(error_text(e), strerror(e)) << e;
    // A negative number lies before the start of any table, so it needs the fallback text as well:
    // glibc gives "Unknown error -3".
    EXPECT_STREQ(error_text(-3), strerror(-3));
}
