// setDebug and motionTest pack their options into a 32-byte block; getDebug and debugLog
// only explain themselves when given arguments.
#include "option.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "request.h"

constexpr int SET_DEBUG_MAX_ARGS = 6;
constexpr int MOTION_TEST_MAX_ARGS = 2;

// Copies at most `size` bytes of `text` and zero-fills the rest of the field.
static void put_field(uint8_t *field, int size, const char *text)
{
    size_t n = strnlen(text, static_cast<size_t>(size));
    memcpy(field, text, n);
    memset(field + n, 0, static_cast<size_t>(size) - n);
}

// The full reset of both C libraries: a previous caller may have left getopt mid-word.
static void restart_getopt()
{
    optind = 0;
    opterr = 0;
}

// The next option, scanning every word as glibc's getopt does (words that are not options are
// passed over, `--` ends the options) and reporting a bad one in glibc's words on both builds.
// getopt_long without long options is glibc's getopt itself; musl's plain getopt would stop at
// the first word that is not an option. `letters` starts with ':' so that getopt stays silent
// and tells a missing value (':') from an unknown letter ('?').
static int next_option(int argc, char **argv, const char *letters)
{
    int c = getopt_long(argc, argv, letters, nullptr, nullptr);
    if (c == '?') {
        fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], optopt);
    } else if (c == ':') {
        fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], optopt);
        c = '?';
    }
    return c;
}

static bool has_words(int argc, char **argv)
{
    return argc >= 1 && argv != nullptr && argv[0];
}

uint32_t display_bits(const char *text)
{
    if (text == nullptr) return 0;
    size_t n = strnlen(text, 3);
    uint32_t bits = 0;
    // The last of the (at most three) characters taken is bit 0.
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '1') bits |= 1u << (n - 1 - i);
    return bits;
}

int write_option_frame(uint32_t code, const uint8_t *block, uint8_t *frame)
{
    put_frame_header(frame, OPTION_FRAME_SIZE, code, 1);
    put_be32(frame + 12, 4 + OPTION_BLOCK_SIZE);
    memcpy(frame + 16, block, OPTION_BLOCK_SIZE);
    return OPTION_FRAME_SIZE;
}

static void print_set_debug_help()
{
    puts("setDebug : Set debug parm. module name is nessary");
    puts("\te.g. setDebug -l 2 -m rtsp -d 111");
    puts("-l, --level range is 0~7:\n\t0:NON\n\t1:SYS_ERROR\n\t2:RT_ERROR\n\t3:KEY_WARN\n"
         "\t4:NORMAL_WARN\n\t5:DEBUG_NOTICE\n\t6:DEBUG_INFO\n\t7:DEBUG_ALL_DAV");
    puts("-d, --display from right to left:\n\tfirst bit'1' is show 'line';\n"
         "\tsecond bit'1' is show 'function name';\n\tthird bit'1' is show 'file name'");
}

int build_set_debug(int argc, char **argv, uint8_t *frame)
{
    if (argc - 1 > SET_DEBUG_MAX_ARGS) {
        puts("arg is too more,eg.setDebug -l 2 -m rtsp -d 111");
        return 0;
    }
    uint8_t block[OPTION_BLOCK_SIZE];
    memset(block, OPTION_FILL, sizeof block);
    block[DBG_MASK_AT] = 0;

    restart_getopt();
    int c;
    while (has_words(argc, argv) && (c = next_option(argc, argv, ":l:m:d:h")) != -1) {
        switch (c) {
        case 'l': {
            long level = strtol(optarg, nullptr, 10);
            if (level < 0 || level > DBG_LEVEL_MAX) {
                puts("level is out range!!! level is 0~7");
                break;
            }
            put_be32(block + DBG_LEVEL_AT, static_cast<uint32_t>(level));
            block[DBG_MASK_AT] |= DBG_MASK_LEVEL;
            break;
        }
        case 'm':
            put_field(block + DBG_MODULE_AT, DBG_MODULE_SIZE, optarg);
            block[DBG_NAME_END_AT] = 0;
            block[DBG_MASK_AT] |= DBG_MASK_MODULE;
            break;
        case 'd':
            // A later -d replaces the bits, as a later -l or -m replaces its field.
            put_be32(block + DBG_DISPLAY_AT, display_bits(optarg));
            block[DBG_MASK_AT] |= DBG_MASK_DISPLAY;
            break;
        case 'h':
            print_set_debug_help();
            block[DBG_MASK_AT] = DBG_MASK_HELP;
            break;
        default: break; // reported by next_option
        }
    }
    return write_option_frame(SET_DEBUG_CODE, block, frame);
}

int build_motion_test(int argc, char **argv, uint8_t *frame)
{
    if (argc - 1 > MOTION_TEST_MAX_ARGS) {
        puts("arg is too more,eg.motionTest -c UNI_TILT_DOWN");
        return 0;
    }
    uint8_t block[OPTION_BLOCK_SIZE];
    memset(block, OPTION_FILL, sizeof block);
    block[MOTION_FLAG_AT] = 0;

    restart_getopt();
    int c;
    while (has_words(argc, argv) && (c = next_option(argc, argv, ":c:h")) != -1) {
        switch (c) {
        case 'c':
            puts("\r\ncamdiag and the getopt result is c.\r");
            put_field(block, MOTION_NAME_SIZE, optarg);
            block[MOTION_FLAG_AT] = MOTION_FLAG_CMD;
            // The name field need not end in a zero byte: bound the print.
            printf("the motion_testpara_buf is %.*s.\r\n ", MOTION_NAME_SIZE,
                   reinterpret_cast<const char *>(block));
            break;
        case 'h':
            puts("motionTest : test motion param,cmd is nessary");
            puts("\te.g. motionTest -c UNI_TILT_DOWN");
            puts("-c, --cmd range is between UNI_PTZ_CMD_BEG and UNI_PTZ_CMD_END:");
            block[MOTION_FLAG_AT] = MOTION_FLAG_HELP;
            break;
        default: break; // reported by next_option
        }
    }
    return write_option_frame(MOTION_TEST_CODE, block, frame);
}

int debug_query(const char *name, int argc, char **argv)
{
    bool is_log = name != nullptr && strcmp(name, "debugLog") == 0;
    if (argc - 1 > 1) {
        puts(is_log ? "arg is too more,eg.debugLog " : "arg is too more,eg.getDebug");
        return 0;
    }
    if (argc - 1 < 1 || !has_words(argc, argv)) return 0;

    restart_getopt();
    if (next_option(argc, argv, ":h") == -1) {
        puts(is_log ? "para is error e.g. debugLog -h" : "para is error e.g. getDebug -h");
        return 0;
    }
    puts(is_log ? "debugLog : Print all debuginfo before." : "getDebug : Get debug parm.");
    puts(is_log ? "\te.g. debugLog" : "\te.g. getDebug");
    return 0;
}
