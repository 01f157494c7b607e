// Serial mode check: mirrors the RS-232 mode of serial port type 1 into a marker file.
#include "db.h"
#include "diag.h"
#include "number.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr char kDbPath[] = "/camcore/ipc_db";
constexpr char kMarkerPath[] = "/home/usage232";
constexpr char kQuery[] = "select * from serial_config_table where serial_type = 1;";
constexpr uint8_t kModeRs232 = 1;

// The last type-1 row with a mode decides; 0 when there is none or the query fails.
uint8_t read_mode(sqlite3 *db)
{
    uint8_t mode = 0;
    db_table table{};
    if (db_get_table(db, kQuery, &table) != 0) return mode;
    int rows = db_table_rows(&table);
    for (int r = 0; r < rows; ++r) {
        const char *type = db_table_value(&table, "serial_type", r);
        if (!type || read_number(type) != 1) continue;
        const char *value = db_table_value(&table, "rs232_mode", r);
        if (value) mode = static_cast<uint8_t>(read_number(value));
    }
    db_free_table(&table);
    return mode;
}

} // namespace

int check_rs232()
{
    if (access(kDbPath, R_OK | W_OK) != 0) return -1;
    config_db = db_open(kDbPath);
    if (!config_db) return -1;
    if (read_mode(config_db) == kModeRs232) {
        unlink(kMarkerPath);
        return 0;
    }
    // Exclusive create: an existing file (or link) is never opened, truncated or re-moded.
    int fd = open(kMarkerPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0);
    if (fd >= 0) close(fd);
    return 0;
}
