-- A results store as the first version of the station wrote it: no measurements, no profile,
-- pt's BUILD line or station version in its runs. Kept to check that it is migrated whole.
CREATE TABLE store_version (version INTEGER NOT NULL);
INSERT INTO store_version (version) VALUES (1);
CREATE TABLE runs (run_uid TEXT PRIMARY KEY, board_id TEXT, socket TEXT NOT NULL,
  station_host TEXT NOT NULL, started_ms BIGINT NOT NULL, ended_ms BIGINT NOT NULL,
  keys TEXT NOT NULL, verdict TEXT NOT NULL, trouble TEXT NOT NULL, transcript TEXT);
CREATE INDEX runs_started ON runs (started_ms);
CREATE INDEX runs_board ON runs (board_id, started_ms);
CREATE TABLE tests (run_uid TEXT NOT NULL REFERENCES runs (run_uid), seq INTEGER NOT NULL,
  key TEXT NOT NULL, class TEXT NOT NULL, name TEXT NOT NULL, verdict TEXT NOT NULL,
  seconds DOUBLE PRECISION NOT NULL, message TEXT NOT NULL, PRIMARY KEY (run_uid, seq));
INSERT INTO runs VALUES ('0123456789abcdef0123456789abcdef', 'OLD-1', '/dev/ttyUSB0', 'line-2',
  1766390400000, 1766390460000, '4', 'fail', '', '/var/log/pt/OLD-1.txt');
INSERT INTO tests VALUES ('0123456789abcdef0123456789abcdef', 0, '4', 'pt.rtc', '4 测试RTC时钟',
  'fail', 7.5, 'RTC测试失败');
INSERT INTO runs VALUES ('fedcba9876543210fedcba9876543210', 'OLD-1', '/dev/ttyUSB0', 'line-2',
  1766394000000, 1766394060000, '4', 'pass', '', NULL);
INSERT INTO tests VALUES ('fedcba9876543210fedcba9876543210', 0, '4', 'pt.rtc', '4 测试RTC时钟',
  'pass', 6.1, '');
