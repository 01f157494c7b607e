// The results store at a line's scale: a generated store of board runs (20 sockets, 10 tests a
// run with the line's measurements, one run in ten failing and that board tested again), then
// the report read from it for the terminal and as HTML, and the store's size per run.
//   bench_store [--runs N] [--store FILE | --postgres URL] [--reuse]
// --reuse reads the store a run before left, without writing it again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "store.h"
#include "yield.h"

namespace
{

constexpr int SOCKETS = 20;
constexpr int BATCH = 1000; // runs a generating transaction; the station itself writes one

struct test_shape {
    const char *key, *cls, *name;
    const char *measures[5]; // name, unit, limit: as "name|unit|limit"
};

const test_shape TESTS[] = {
    {"0",
     "pt.alarm_1in1out",
     "0/1 测试报警(一进一出)",
     {"alarm.success||alarm.success == 5", "alarm.failures||"}},
    {"0", "pt.rs485", "0/3 测试RS485", {"rs485.errors||rs485.errors == 0"}},
    {"0", "pt.rtc", "0/4 测试RTC时钟", {"rtc.advanced|s|rtc.advanced >= 5"}},
    {"0",
     "pt.sd",
     "0/d 测试SD硬盘",
     {"sd.size_gb|GB|", "sd.free_gb|GB|", "sd.write_mbps|MB/s|sd.write_mbps >= 2.0",
      "sd.read_mbps|MB/s|sd.read_mbps >= 2.0", "sd.errors||sd.errors == 0"}},
    {"n",
     "pt.device_info",
     "n 获取一些设备信息",
     {"board.frontend||board.frontend == 5", "board.ir||board.ir == 1"}},
    {"b", "pt.front_reset_pin", "b 测试复位前端芯片引脚", {"reset.reads||"}},
    {"c", "pt.restore_pin", "c 测试恢复设备缺省参数引脚", {"restore.reads||"}},
    {"5", "pt.ircut_bullet_both", "5 测试枪机IRCUT电机左右移动", {}},
    {"1", "pt.alarm_1in1out", "1 测试报警(一进一出)", {"alarm.success||alarm.success == 5"}},
    {"4", "pt.rtc", "4 测试RTC时钟", {"rtc.advanced|s|rtc.advanced >= 5"}},
};
const char *const FAILURES[] = {"SD盘完成10(M)读写数据测试,错误数据3(8bit)", "RTC测试失败",
                                "sd.write_mbps 1.4 < 2.0", "!!!485测试失败!!!"};

double uniform(unsigned *seed, double lo, double hi)
{
    return lo + (hi - lo) * (rand_r(seed) / (RAND_MAX + 1.0));
}

stored_run make_run(long i, long board, bool fails, unsigned *seed)
{
    stored_run r;
    r.uid = new_run_uid();
    r.has_board = true;
    r.board_id = "SN" + std::to_string(1000000 + board);
    r.socket = "/dev/ttyUSB" + std::to_string(i % SOCKETS);
    r.host = "line-" + std::to_string(i % SOCKETS / 5);
    r.keys = "0nbc514";
    r.verdict = fails ? "fail" : "pass";
    r.trouble = "";
    r.transcript = "/var/log/ptstation/" + r.board_id + ".txt";
    // 30 days of a line, a run every 26 s.
    r.started_ms = 1796083200000LL + i * 26000;
    r.ended_ms = r.started_ms + 95000;
    size_t failing =
        fails ? static_cast<size_t>(rand_r(seed)) % (sizeof TESTS / sizeof TESTS[0]) : 99;
    for (size_t t = 0; t < sizeof TESTS / sizeof TESTS[0]; ++t) {
        const test_shape &shape = TESTS[t];
        stored_test st{shape.key,
                       shape.cls,
                       shape.name,
                       t == failing ? "fail" : "pass",
                       t == failing ? FAILURES[rand_r(seed) % 4] : "",
                       uniform(seed, 1, 40),
                       {}};
        for (const char *m : shape.measures) {
            if (m == nullptr) break;
            std::string row = m;
            size_t a = row.find('|'), b = row.find('|', a + 1);
            stored_measurement sm{row.substr(0, a), row.substr(a + 1, b - a - 1), row.substr(b + 1),
                                  uniform(seed, 1.5, 12), true};
            st.measurements.push_back(sm);
        }
        r.tests.push_back(st);
    }
    return r;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The store written afresh: the runs in transactions of BATCH, then what a kept store has.
bool generate(const std::string &store, const std::string &url, long runs)
{
    std::string why;
    std::unique_ptr<sql_db> db;
    if (url.empty()) {
        unlink(store.c_str());
        unlink((store + "-wal").c_str());
        db = open_sqlite(store, false, &why);
    } else {
        bool away = false;
        db = open_postgres(url, &why, &away);
    }
    if (!db || !(why = prepare_store(db.get(), url.empty() ? store : url)).empty()) {
        fprintf(stderr, "bench_store: %s\n", why.c_str());
        return false;
    }
    if (!url.empty()) db->run("TRUNCATE measurements, tests, runs");
    auto t0 = std::chrono::steady_clock::now();
    unsigned seed = 7;
    long board = 0, retest = -1;
    for (long i = 0; i < runs; ++i) {
        if (i % BATCH == 0) db->begin();
        bool fails = i % 10 == 3;
        long id = retest >= 0 ? retest : board++;
        retest = fails && retest < 0 ? id : -1;
        bool inserted = false;
        why = insert_run(db.get(), make_run(i, id, fails, &seed), &inserted);
        if (!why.empty()) {
            fprintf(stderr, "bench_store: %s\n", why.c_str());
            return false;
        }
        if (i % BATCH == BATCH - 1 || i == runs - 1) db->run("COMMIT");
    }
    printf("generated %ld runs of %d tests in %.1f s\n", runs,
           static_cast<int>(sizeof TESTS / sizeof TESTS[0]), seconds_since(t0));
    if (url.empty()) {
        db->run("PRAGMA wal_checkpoint(TRUNCATE)");
        struct stat st;
        if (stat(store.c_str(), &st) == 0)
            printf("store %s: %.1f MB, %.0f bytes a run\n", store.c_str(), st.st_size / 1e6,
                   static_cast<double>(st.st_size) / static_cast<double>(runs));
    } else {
        // What autovacuum gives a store that has been written for a while: statistics, and
        // the visibility map that lets counts come from the indexes alone. A report of a
        // store loaded this moment, before autovacuum has seen it, reads the tables as well.
        why = db->run("VACUUM ANALYZE");
        if (!why.empty()) {
            fprintf(stderr, "bench_store: %s\n", why.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    long runs = 100000;
    std::string store = "/tmp/bench_store.db", url;
    bool reuse = false;
    for (int i = 1; i < argc; ++i) {
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(argv[i], "--reuse") == 0) {
            reuse = true;
            continue;
        }
        if (value == nullptr) break;
        if (strcmp(argv[i], "--runs") == 0)
            runs = atol(value);
        else if (strcmp(argv[i], "--store") == 0)
            store = value;
        else if (strcmp(argv[i], "--postgres") == 0)
            url = value;
        ++i;
    }
    if (!reuse && !generate(store, url, runs)) return 1;
    std::string why;

    // As a report opens it: a new connection, nothing cached.
    for (int html = 0; html < 2; ++html) {
        auto t1 = std::chrono::steady_clock::now();
        bool away = false;
        std::unique_ptr<sql_db> reader =
            url.empty() ? open_sqlite(store, true, &why) : open_postgres(url, &why, &away);
        yield_report r;
        r.source = url.empty() ? store : url;
        if (reader) why = read_report(reader.get(), {}, html != 0, &r);
        if (!why.empty()) {
            fprintf(stderr, "bench_store: %s\n", why.c_str());
            return 1;
        }
        size_t bytes = 0;
        if (html) {
            std::string page = html_report(r);
            FILE *f = fopen("/tmp/bench_store.html", "w");
            if (f != nullptr) {
                bytes = fwrite(page.data(), 1, page.size(), f);
                fclose(f);
            }
        } else {
            FILE *f = fopen("/dev/null", "w");
            if (f != nullptr) {
                print_report(r, f);
                fclose(f);
            }
        }
        printf("%s report: %.3f s (boards %ld, first-pass %ld, final %ld)%s\n",
               html ? "HTML" : "terminal", seconds_since(t1), r.boards, r.first_pass, r.final_pass,
               html ? (", " + std::to_string(bytes / 1000) + " kB").c_str() : "");
    }
    return 0;
}
