// SD card: mount, size report, 10 MiB written and read back with speeds, data check.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "checks.h"
#include "error_text.h"
#include "owned.h"
#include "pause.h"
#include "pexio.h"
#include "tests.h"
#include "texts.h"

static void sd_mark()
{
    fputs(TXT_SD_MARK, stdout);
    fflush(stdout);
}

static double sd_speed(const timeval &ta, const timeval &tb)
{
    return SD_TEST_SIZE_MIB / sd_elapsed_seconds(ta, tb);
}

// Write and read back the same pattern chunk; returns the mismatching bytes.
static int32_t sd_measure(int file, uint8_t *buf, long r)
{
    timeval ta, tb;
    gettimeofday(&ta, nullptr);
    for (int i = 0; i < SD_TEST_SIZE_MIB; ++i) {
        // Short writes show up as mismatches in the read phase.
        ssize_t n = write(file, buf, SD_CHUNK_SIZE);
        (void)n;
        sd_mark();
    }
    // The write phase ends when the data is on the card, not in the page cache.
    fsync(file);
    gettimeofday(&tb, nullptr);
    printf(TXT_SD_WRITE_SPEED, sd_speed(ta, tb));

    lseek(file, 0, SEEK_SET);
    // Read from the card: drop the file's cached pages (clean after the sync).
    posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);

    int32_t errors = 0;
    gettimeofday(&ta, nullptr);
    for (int i = 0; i < SD_TEST_SIZE_MIB; ++i) {
        memset(buf, 0, SD_CHUNK_SIZE);
        ssize_t n = read(file, buf, SD_CHUNK_SIZE);
        (void)n;
        errors += sd_count_errors(buf, SD_CHUNK_SIZE, r);
        sd_mark();
    }
    gettimeofday(&tb, nullptr);
    printf(TXT_SD_READ_SPEED, sd_speed(ta, tb));
    puts("");
    return errors;
}

// Between mount and unmount, which happens on every way out; false when the test stopped early
// (the reason printed).
static bool sd_test_mounted(int32_t *errors)
{
    scope_exit unmount([] { umount(SD_MOUNT_POINT); });
    unlink(SD_TEST_FILE);

    struct statfs fs;
    if (statfs(SD_MOUNT_POINT, &fs) != 0) {
        printf(TXT_SD_STATFS_FAILED, error_text(errno));
        return false;
    }
    sd_space space =
        sd_space_from(static_cast<long>(fs.f_bsize), static_cast<uint32_t>(fs.f_blocks),
                      static_cast<uint32_t>(fs.f_bavail));
    printf(TXT_SD_TOTAL, space.total_gib);
    printf(TXT_SD_FREE, space.free_gib);
    if (space.free_mib < SD_TEST_SIZE_MIB) {
        printf(TXT_SD_LOW_SPACE, SD_TEST_SIZE_MIB);
        return false;
    }

    unique_fd file(open(SD_TEST_FILE, O_RDWR | O_CREAT | O_TRUNC, 0777));
    if (!file) {
        puts(TXT_SD_CREATE_FAILED);
        return false;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    srandom(static_cast<unsigned>(now.tv_usec));
    long r = random();

    auto *buf = static_cast<uint8_t *>(malloc(SD_CHUNK_SIZE));
    if (buf == nullptr) {
        // Without the buffer nothing is written or checked: no speeds, no summary.
        printf(TXT_SD_NO_MEMORY, SD_CHUNK_SIZE);
        return false;
    }
    scope_exit release_buf([buf] { free(buf); });
    sd_fill_pattern(buf, SD_CHUNK_SIZE, r);
    *errors = sd_measure(file.get(), buf, r);
    return true;
}

// May append "1" to dev_name (the board's second name for the card); the caller shows it.
static void sd_test_rw(char *dev_name)
{
    if (dev_name == nullptr) {
        printf(TXT_SD_NO_NAME);
        return;
    }
    if (mount(dev_name, SD_MOUNT_POINT, SD_FS_TYPE, 0, nullptr) != 0) {
        strcat(dev_name, "1");
        if (mount(dev_name, SD_MOUNT_POINT, SD_FS_TYPE, 0, nullptr) != 0) {
            puts(TXT_SD_MOUNT_FAILED);
            return;
        }
    }
    int32_t errors = 0;
    if (!sd_test_mounted(&errors)) return;

    printf(TXT_SD_SUMMARY, SD_TEST_SIZE_MIB, errors);
    fflush(stdout);
    pause_microseconds(SD_END_PAUSE_US);
}

void sd_test()
{
    boot_parms bp;
    if (read_board_record(&bp) != 0) return;

    // Room for the retry name with "1" appended.
    char dev_name[SD_NAME_SIZE];
    snprintf(dev_name, sizeof dev_name, "%s",
             in_storage_set(board_type_id(bp)) ? SD_NODE_STORAGE_SET : SD_NODE_OTHER);
    struct stat st;
    if (stat(dev_name, &st) != 0) {
        printf(TXT_SD_NO_NODE, dev_name);
        return;
    }
    printf(TXT_SD_BEGIN, dev_name);
    sd_test_rw(dev_name);
    printf(TXT_SD_DONE, dev_name);
}
