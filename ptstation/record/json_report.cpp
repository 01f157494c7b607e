// The JSON record of one board's run: the same facts as the JUnit file, with every figure as
// a number, for a line's own tools (docs/station-record.schema.json).
#include <cstdio>

#include "measure.h"
#include "report.h"

// A JSON string of UTF-8 text; bytes that are not UTF-8 as the text "\xNN", so it stays valid.
static std::string json_string(const std::string &utf8)
{
    // Works through the text one UTF-8 character at a time; p and left move together, so the end
    // is found by length and a zero byte inside the text is escaped like other control characters.
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    size_t left = utf8.size();
    while (left > 0) {
        size_t n = utf8_char(p, left);
        char b[8];
        if (n == 0) {
            // The format writes two backslashes, so a reader of the JSON gets one: byte FF stands
            // in the file as \\xFF and is read back as the four characters \xFF. n is then set to
            // 1 to step over that single byte.
            snprintf(b, sizeof b, "\\\\x%02X", *p);
            out += b;
            n = 1;
        } else if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20) {
            snprintf(b, sizeof b, "\\u%04x", *p);
            out += b;
        } else {
            out.append(reinterpret_cast<const char *>(p), n);
        }
        p += n;
        left -= n;
    }
    return out + "\"";
}

static std::string json_lines(const std::vector<std::string> &lines)
{
    std::string s = "[";
    // A size above 1 means something already follows the bracket, so the comma goes only between
    // items. An empty list gives "[]".
    for (const std::string &l : lines)
        s += (s.size() > 1 ? ", " : "") + json_string(l);
    return s + "]";
}

static const char *outcome_word(outcome o)
{
    switch (o) {
    case outcome::pass: return "pass";
    case outcome::fail: return "fail";
    case outcome::skipped: return "skipped";
    case outcome::error:
    // A test still pending when the record is written has no verdict, so it must not read as
    // passed or skipped.
    case outcome::pending: return "error";
    }
    return "error";
}

// The value goes in without quotes, as a JSON number or as null from measure_value_text. "limit"
// is left out when no limit was applied, while "within" is always written.
static std::string json_measurement(const measurement &m)
{
    std::string x = "{\"name\": " + json_string(m.name) +
                    ", \"value\": " + measure_value_text(m.value) +
                    ", \"unit\": " + json_string(m.unit);
    if (!m.limit.empty()) x += ", \"limit\": " + json_string(m.limit);
    return x + ", \"within\": " + (m.within ? "true" : "false") + "}";
}

static std::string json_test(const session &s, const test_record &r)
{
    const part_state &p = r.part;
    char time[32];
    // A part whose end is not later than its start, such as one that never finished, gets 0.000
    // and not a negative time. From 12.5 to 15.25 gives 2.750.
    snprintf(time, sizeof time, "%.3f", p.t_end > p.t_start ? p.t_end - p.t_start : 0);
    std::string x = "    {\"name\": " + json_string(test_name(r)) +
                    ", \"key\": " + json_string(std::string(1, r.key)) +
                    ", \"class\": " + json_string(class_name(s, r)) +
                    ", \"outcome\": " + json_string(outcome_word(p.result)) +
                    ", \"message\": " + json_string(p.message) + ", \"time_s\": " + time;
    if (!r.warning.empty()) x += ", \"warning\": " + json_string(r.warning);
    // Written only for kinds whose judge does a hand-over, and only once the part started;
    // otherwise empty lists would look like a hand-over that got no answer. "answered" is worked
    // out as measure_part does for rs485.hand_over, so the two agree.
    if (kind_table[p.kind].judge->hand_over && p.started) {
        bool answered =
            hand_over_answered(p.hand_over_before) && hand_over_answered(p.hand_over_after);
        x += ",\n     \"hand_over\": {\"release\": " + json_lines(p.hand_over_before) +
             ", \"retake\": " + json_lines(p.hand_over_after) +
             ", \"answered\": " + (answered ? "true" : "false") + "}";
    }
    x += ",\n     \"measurements\": [";
    for (size_t i = 0; i < r.measurements.size(); ++i)
        x += std::string(i ? ",\n       " : "\n       ") + json_measurement(r.measurements[i]);
    return x + "]}";
}

// Tests, trouble and status are passed in and not taken from s, because provisional_json supplies
// its own. status indexes STATUS and must be 0, 1 or 2.
static std::string json_of(const session &s, const std::vector<test_record> &tests,
                           const std::string &trouble, int status)
{
    static const char *const STATUS[] = {"pass", "fail", "error"};
    std::string x = "{\n  \"record\": \"ptstation\",\n  \"format\": 1,\n";
    x += "  \"board\": " + json_string(record_id(s.opt.board_id)) + ",\n";
    x += "  \"socket\": " + json_string(socket_name(s)) + ",\n";
    x += "  \"line\": " + json_string(one_line(s.line.description)) + ",\n";
    x += "  \"host\": " + json_string(host_name()) + ",\n";
    x += "  \"started\": " + json_string(utc_stamp(s.wall_start_ms)) + ",\n";
    x += "  \"station_version\": " + json_string(STATION_VERSION) + ",\n";
    // Null, not an empty string, tells a reader that pt's build was not learnt; station_error
    // below uses null the same way.
    x += "  \"pt_build\": " + (s.pt_build.empty() ? "null" : json_string(s.pt_build)) + ",\n";
    if (s.opt.profile.path.empty()) {
        x += "  \"profile\": null,\n";
    } else {
        std::string limits;
        for (const limit &l : s.opt.profile.limits)
            limits += (limits.empty() ? "" : ", ") + json_string(l.text);
        x += "  \"profile\": {\"path\": " + json_string(one_line(s.opt.profile.path)) +
             ", \"sha256\": " + json_string(s.opt.profile.sha256) + ", \"limits\": [" + limits +
             "]},\n";
    }
    x += "  \"keys\": " + json_string(s.opt.keys) + ",\n";
    x += std::string("  \"status\": ") + json_string(STATUS[status]) +
         ", \"exit_status\": " + std::to_string(status) + ",\n";
    x += std::string("  \"pt_ended\": ") + (s.quit_confirmed ? "true" : "false") + ",\n";
    x += "  \"station_error\": " + (trouble.empty() ? "null" : json_string(trouble)) + ",\n";
    x += "  \"tests\": [\n";
    // JSON allows no comma after the last item, so the last test gets only a line break.
    for (size_t i = 0; i < tests.size(); ++i)
        x += json_test(s, tests[i]) + (i + 1 < tests.size() ? ",\n" : "\n");
    return x + "  ]\n}\n";
}

std::string json_report(const session &s)
{
    return json_of(s, s.tests, station_trouble(s), session_status(s));
}

std::string provisional_json(const session &s)
{
    std::string why;
    // Must run before json_of is called, since it fills in `why`, which goes out as station_error.
    // The status is fixed at 2, "error", until the final record can be written.
    std::vector<test_record> tests = provisional_tests(s, &why);
    return json_of(s, tests, why, 2);
}
