// A scenario line either becomes a parameter of the pexio module or refuses the whole run: a
// fault the board cannot give must not pass for one it gave.
#include "scenario.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

// The form picks the branch in take() that checks and stores a line. The four pin forms share its
// default branch, so a form added here without a case of its own would be read there as a pin
// line.
enum class form { pair_u16, byte, stuck, inverted, seq, loopback, fail, absent };

// What maps to what: the directive (and for `pin` its mode, for `missing` its path), how it is
// written, and the module parameter it becomes (sim/vboard/pexio/pexio.c).
struct directive {
    const char *word;
    // Null when the first word alone identifies the directive. Otherwise it must equal the third
    // word of a `pin` line or the second word of any other, and for pins it also becomes the MODE
    // stored in board_params.
    const char *detail;
    // Shown as the correct spelling when take() refuses a line without a more specific reason.
    const char *written;
    const char *param;
    form how;
};
// The order here is also the order in which words() writes the record fields and the pin modes, so
// the order of lines in a scenario does not change it.
constexpr directive kDirectives[] = {
    {"board_type", nullptr, "board_type HI LO", "type", form::pair_u16},
    {"videoinType", nullptr, "videoinType N", "videoin", form::byte},
    {"irSupport", nullptr, "irSupport N", "ir", form::byte},
    {"lensType", nullptr, "lensType N", "lens", form::byte},
    {"wifiSupport", nullptr, "wifiSupport N", "wifi", form::byte},
    {"audioSupport", nullptr, "audioSupport N", "audio", form::byte},
    {"localOutput", nullptr, "localOutput N", "local_output", form::byte},
    {"pin", "stuck", "pin N stuck 0|1", "stuck", form::stuck},
    {"pin", "inverted", "pin N inverted", "inverted", form::inverted},
    {"pin", "seq", "pin N seq LIST", "seq", form::seq},
    {"pin", "loopback", "pin N loopback M", "loop", form::loopback},
    {"fail", nullptr, "fail REQUEST [pin N] all|N|N-|LIST [errno EIO]", "fail", form::fail},
    {"missing", "/dev/pexio", "missing /dev/pexio", "present", form::absent},
};

// The module's requests, its pins, and how much of a list it keeps.
constexpr const char *kRequests[] = {"GET_BOOT_PARMS", "GPIO_GET", "GPIO_SET", "GPIO_DIR",
                                     "GPIO_DIR_OUT",   "ICR_DAY",  "ICR_NIGHT"};
constexpr unsigned long kPins = 128;
constexpr size_t kSeqMax = 16;
constexpr size_t kRulesMax = 8;
constexpr size_t kWhichMax = 8;

// The wiring the module has when it is given no `loop`.
const std::map<unsigned long, std::string> kDefaultLoops = {{28, "loopback:30"},
                                                            {29, "loopback:31"}};

std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> w;
    // Without a '#', find gives npos and substr keeps the whole line; a '#' inside a word cuts
    // that word short too.
    std::string text = line.substr(0, line.find('#'));
    for (size_t at = 0; (at = text.find_first_not_of(" \t\r", at)) != std::string::npos;) {
        size_t end = text.find_first_of(" \t\r", at);
        if (end == std::string::npos) end = text.size();
        w.push_back(text.substr(at, end - at));
        at = end;
    }
    return w;
}

// Decimal or 0x hex, up to 32 bits.
bool number(const std::string &s, unsigned long *out)
{
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    std::string digits = hex ? s.substr(2) : s;
    // Digits are checked before std::stoul, which would otherwise accept signs and trailing text
    // and throw on an empty string. A bare "0x" is too short to count as hex and fails here on the
    // 'x'; "010" is decimal ten, not octal.
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos)
        return false;
    *out = std::stoul(digits, nullptr, hex ? 16 : 10);
    // *out has been written even when this is false, so callers must use the value only after a
    // true result.
    return *out <= 0xffffffffUL;
}

// A LIST as the module writes it ("1/0/2"), or "" when an item is not a number.
std::string slash_list(const std::string &list, size_t max, std::string *why)
{
    std::string out;
    size_t n = 0;
    // Using <= gives an empty last item its turn, so "", "1," and "1,,2" are all refused by
    // number(). After the real last item, from is size + 1 and the loop ends.
    for (size_t from = 0; from <= list.size(); ++n) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        unsigned long v;
        if (!number(list.substr(from, comma - from), &v)) {
            *why = "'" + list + "' is not a list of numbers";
            return "";
        }
        // Items are rewritten in plain decimal: "0x10,007" becomes "16/7". The search for a zero
        // item in fail_rule() relies on this, since "00" arrives there as "0".
        out += (out.empty() ? "" : "/") + std::to_string(v);
        from = comma + 1;
    }
    if (n > max) {
        *why = "the board's module keeps " + std::to_string(max) + " items of a list";
        return "";
    }
    return out;
}

bool board_pin(const std::string &s, unsigned long *pin, std::string *why)
{
    if (number(s, pin) && *pin < kPins) return true;
    *why = "pin " + s + ": the board's module has pins 0.." + std::to_string(kPins - 1);
    return false;
}

// The rule of a `fail` line as the module writes it (REQUEST[@PIN][#WHICH]), or "".
std::string fail_rule(const std::vector<std::string> &w, std::string *why)
{
    // w[1] is read without a check, so the caller must pass at least two words.
    bool known = false;
    for (const char *r : kRequests)
        known = known || w[1] == r;
    if (!known) {
        *why = "fail " + w[1] + ": the board's module fails only its own requests";
        return "";
    }
    std::string rule = w[1];
    size_t i = 2;
    if (i < w.size() && w[i] == "pin") {
        unsigned long pin;
        if (i + 1 >= w.size() || !board_pin(w[i + 1], &pin, why)) return "";
        rule += "@" + std::to_string(pin);
        i += 2;
    }
    const char *only_eio =
        "the board's module fails a request with EIO only (no path, other errno or result)";
    if (i < w.size() && w[i] == "path") {
        *why = only_eio;
        return "";
    }
    if (i >= w.size()) {
        *why = "fail needs WHICH (all, N, N- or a LIST)";
        return "";
    }
    std::string which = w[i++];
    unsigned long n;
    // `all` adds nothing, leaving a rule without '#'. "3-" becomes "#3-" and "1,3" becomes "#1/3".
    // "0-" fails the test for an open range and is then refused as a list, because of its '-'.
    if (which == "all") {
    } else if (which.size() > 1 && which.back() == '-' &&
               number(which.substr(0, which.size() - 1), &n) && n > 0) {
        rule += "#" + std::to_string(n) + "-";
    } else {
        std::string list = slash_list(which, kWhichMax, why);
        if (list.empty()) return "";
        // The added slashes make every item match as a whole: "0/2" is searched as "/0/2/" and
        // found, while "10/20" is not mistaken for a zero.
        if (("/" + list + "/").find("/0/") != std::string::npos) {
            *why = "calls are counted from 1";
            return "";
        }
        rule += "#" + list;
    }
    // The module's failures are EIO and nothing else.
    if (i + 2 == w.size() && w[i] == "errno" && (w[i + 1] == "EIO" || w[i + 1] == "5")) i += 2;
    // Words still unread refuse the line, so neither another errno nor trailing text is silently
    // dropped.
    if (i != w.size()) {
        *why = only_eio;
        return "";
    }
    return rule;
}

// A repeated field or a second line for the same pin replaces the earlier one, whatever its mode;
// `fail` lines add up instead, in file order.
struct board_params {
    std::map<std::string, std::string> fields; // type and the record's bytes, by parameter
    bool absent = false;
    // Starting from the default wiring lets one line change one pin: "pin 28 stuck 1" replaces the
    // loopback of 28 and keeps 29, which words() writes as "stuck=28:1 loop=29:31".
    std::map<unsigned long, std::string> pins = kDefaultLoops; // "MODE:VALUE" per pin
    std::vector<std::string> fails;
};

// One directive into *b; false with *why.
bool take(const directive &d, const std::vector<std::string> &w, board_params *b, std::string *why)
{
    unsigned long a, c;
    switch (d.how) {
    case form::pair_u16:
        if (w.size() != 3 || !number(w[1], &a) || !number(w[2], &c) || a > 0xffff || c > 0xffff)
            break;
        char hex[16];
        // HI goes in the upper half: "board_type 1 2" gives 0x10002. Both were limited to 16 bits
        // above, so the text always fits the buffer.
        snprintf(hex, sizeof hex, "0x%lx", a << 16 | c);
        b->fields[d.param] = hex;
        return true;
    case form::byte:
        if (w.size() != 2 || !number(w[1], &a) || a > 0xff) break;
        b->fields[d.param] = std::to_string(a);
        return true;
    case form::absent:
        if (w.size() != 2) break;
        b->absent = true;
        return true;
    case form::fail: {
        // A bare `fail` has no request to look up; it leaves *why empty and so gets the written
        // form as its message.
        std::string rule = w.size() >= 2 ? fail_rule(w, why) : "";
        if (rule.empty()) break;
        if (b->fails.size() == kRulesMax) {
            *why = "the board's module keeps " + std::to_string(kRulesMax) + " fail lines";
            return false;
        }
        b->fails.push_back(rule);
        return true;
    }
    default: {
        unsigned long pin;
        // scenario_board() matched the mode in w[2] before choosing a pin directive, so w[1]
        // exists.
        if (!board_pin(w[1], &pin, why)) return false;
        // An empty value means refused. `inverted` has no value of its own and stores "-" to pass
        // that test; words() leaves it out again.
        std::string value;
        if (d.how == form::stuck && w.size() == 4 && number(w[3], &a) && a <= 1)
            value = std::to_string(a);
        else if (d.how == form::inverted && w.size() == 3)
            value = "-";
        else if (d.how == form::seq && w.size() == 4)
            value = slash_list(w[3], kSeqMax, why);
        else if (d.how == form::loopback && w.size() == 4 && board_pin(w[3], &a, why))
            value = std::to_string(a);
        if (value.empty()) break;
        b->pins[pin] = std::string(d.detail) + ":" + value;
        return true;
    }
    }
    // A reason already given by fail_rule(), slash_list() or board_pin() is kept.
    if (why->empty()) *why = "written as: " + std::string(d.written);
    return false;
}

std::string words(const board_params &b)
{
    std::string out;
    auto add = [&out](const std::string &word) { out += (out.empty() ? "" : " ") + word; };
    for (const directive &d : kDirectives) {
        auto f = b.fields.find(d.param);
        if (f != b.fields.end()) add(d.param + ("=" + f->second));
    }
    if (b.absent) add("present=0");
    for (const directive &d : kDirectives) {
        if (d.how != form::stuck && d.how != form::inverted && d.how != form::seq &&
            d.how != form::loopback)
            continue;
        std::string list;
        std::string mode = std::string(d.detail) + ":";
        for (const auto &[pin, m] : b.pins) {
            // rfind from position 0 is a prefix test: only pins stored under this mode join the
            // list.
            if (m.rfind(mode, 0) != 0) continue;
            std::string item = std::to_string(pin);
            if (d.how != form::inverted) item += ":" + m.substr(mode.size());
            list += (list.empty() ? "" : ",") + item;
        }
        // The module's wiring is replaced only when the scenario changed it.
        if (d.how == form::loopback) {
            // The whole map is compared, so a scenario that spells out the default loopbacks adds
            // no `loop` either. If no loopback is left, "none" says so, since leaving the
            // parameter out would bring the default wiring back.
            if (b.pins == kDefaultLoops) continue;
            if (list.empty()) list = "none";
        }
        if (!list.empty()) add(d.param + ("=" + list));
    }
    std::string rules;
    for (const std::string &r : b.fails)
        rules += (rules.empty() ? "" : ",") + r;
    if (!rules.empty()) add("fail=" + rules);
    return out;
}

} // namespace

// An empty result is also what a scenario that sets nothing returns, so callers must look at *why
// to tell it from a refusal. Reading stops at the first bad line.
std::string scenario_board(const std::string &path, std::string *why)
{
    why->clear();
    FILE *f = fopen(path.c_str(), "re");
    if (!f) {
        *why = path + ": cannot be read";
        return "";
    }
    board_params b;
    std::string line;
    int number_of_line = 0;
    bool ok = true;
    for (int c = 0; ok && c != EOF;) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            line += static_cast<char>(c);
        // The end of the file after a final newline is not another line, but a last line without a
        // newline is still handled.
        if (c == EOF && line.empty()) break;
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the file.
        ++number_of_line;
        std::vector<std::string> w = words_of(line);
        if (w.empty()) continue;
        const directive *found = nullptr;
        for (const directive &d : kDirectives) {
            if (w[0] != d.word) continue;
            // For `pin` the mode follows the pin number; otherwise the detail comes straight after
            // the directive.
            size_t at = w[0] == "pin" ? 2 : 1;
            if (!d.detail || (w.size() > at && w[at] == d.detail)) found = &d;
            if (found) break;
        }
        std::string problem;
        if (!found)
            problem = "'" + line.substr(0, line.find_last_not_of(" \t\r") + 1) +
                      "' is not modelled by the virtual board's module";
        else if (!take(*found, w, &b, &problem) && problem.empty())
            problem = "cannot be read";
        if (!problem.empty()) {
            *why = path + ":" + std::to_string(number_of_line) + ": " + problem;
            ok = false;
        }
    }
    fclose(f);
    // What was gathered before a bad line is dropped, so a refused scenario never yields part of
    // its parameters.
    return ok ? words(b) : "";
}
