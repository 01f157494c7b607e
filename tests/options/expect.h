// What the option and word-list requests are expected to produce, shared by the unit and
// the system tests. Blocks are written as lower-case hex, fields one after another.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Splits on blanks; "''" stands for an empty word.
inline std::vector<std::string> split(const std::string &name, const std::string &line)
{
    // The name comes first, as in argv, so the result has one element more than the line has
    // words.
    std::vector<std::string> w{name};
    size_t i = 0;
    while (i < line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        std::string word = line.substr(i, j - i);
        // Two blanks in a row, or one at either end, yield an empty piece, which is dropped. That
        // is why an empty word needs the "''" form.
        if (!word.empty()) w.push_back(word == "''" ? std::string() : word);
        i = j + 1;
    }
    return w;
}

inline std::string to_hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string strip_blanks(std::string s)
{
    // Lets expected blocks be written in groups; to_hex itself puts no blanks between bytes.
    std::erase(s, ' ');
    return s;
}

inline std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// A four-byte field that no option has set: the block is filled with 01 bytes beforehand, and this
// is what remains.
inline const std::string ONES4 = "01010101";
inline const std::string NO_MODULE =
    repeat("01", 16) + "01"; // name field and name end keep the fill
// The six bytes between the name end and the mask, which keep the fill in every case.
inline const std::string FILL6 = repeat("01", 6);

inline std::string debug_block(const std::string &level, const std::string &display,
                               const std::string &module_and_end, const std::string &mask)
{
    // The parts must come to 32 bytes: 4 for the level, 4 for the display, 17 for the module with
    // its end byte, 6 fill and 1 mask.
    return level + display + module_and_end + FILL6 + mask;
}

// Module field (16 bytes, zero-padded) plus the zero name end byte.
inline std::string module_hex(const std::string &name)
{
    std::string field(16, '\0');
    // A longer name is cut at 16 bytes and then has no zero inside the field; the end byte added
    // below closes it.
    memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 16));
    return to_hex(reinterpret_cast<const uint8_t *>(field.data()), 16) + "00";
}

// Compared byte for byte with the printed text, spelling included.
inline const std::string SET_DEBUG_HELP =
    "setDebug : Set debug parm. module name is nessary\n"
    "\te.g. setDebug -l 2 -m rtsp -d 111\n"
    "-l, --level range is 0~7:\n\t0:NON\n\t1:SYS_ERROR\n\t2:RT_ERROR\n\t3:KEY_WARN\n"
    "\t4:NORMAL_WARN\n\t5:DEBUG_NOTICE\n\t6:DEBUG_INFO\n\t7:DEBUG_ALL_DAV\n"
    "-d, --display from right to left:\n\tfirst bit'1' is show 'line';\n"
    "\tsecond bit'1' is show 'function name';\n\tthird bit'1' is show 'file name'\n";
inline const std::string LEVEL_LINE = "level is out range!!! level is 0~7\n";

inline const std::string MOTION_HELP =
    "motionTest : test motion param,cmd is nessary\n"
    "\te.g. motionTest -c UNI_TILT_DOWN\n"
    "-c, --cmd range is between UNI_PTZ_CMD_BEG and UNI_PTZ_CMD_END:\n";
// Takes the name as stored, so a long one must be cut to 31 bytes before it is passed in.
inline std::string motion_trace(const std::string &stored)
{
    return "\r\ncamdiag and the getopt result is c.\r\nthe motion_testpara_buf is " + stored +
           ".\r\n ";
}

inline std::string motion_block(const std::string &name, const std::string &flag)
{
    // Here the name has 31 bytes with zeros after it, and the flag is byte 32 of the block.
    std::string field(31, '\0');
    memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 31));
    return to_hex(reinterpret_cast<const uint8_t *>(field.data()), 31) + flag;
}
inline const std::string MOTION_UNSET = repeat("01", 31);

inline std::string to_hex(const std::string &bytes)
{
    return to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Word-list frames as raw bytes.
inline std::string be32(uint32_t v)
{
    // Shifting puts the highest byte first whatever the byte order of the host.
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

inline std::string header(uint32_t len, uint32_t code, uint32_t count)
{
    // The length covers the whole frame, these 12 bytes included.
    return be32(len) + be32(code) + be32(count);
}

inline std::string zwords(const std::vector<std::string> &w)
{
    std::string s;
    for (const auto &x : w)
        s += x + '\0';
    return s;
}

// The whole 48-byte option frame around a block, as hex.
inline std::string option_frame_hex(uint32_t code, const std::string &block_hex)
{
    // The 48 bytes are the 12-byte header, a 4-byte record length and the 32-byte block. The
    // record length counts itself, hence 36.
    return to_hex(header(48, code, 1) + be32(36)) + strip_blanks(block_hex);
}
