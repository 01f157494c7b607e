// The records of a board: transcript lines, the JUnit report, the summary line, progress.
#pragma once

#include <string>

#include "record.h"

// One transcript line: wall time, seconds since the start, direction ('<' from pt, '>' to
// pt, '*' the station), text in UTF-8. A write that fails ends the transcript and is noted in
// s->record_error.
void log_line(session *s, char what, const std::string &utf8);
void log_header(session *s);

// Progress on a terminal: which test, for how long, out of how many.
void progress_start(session *s, int index);
void progress_tick(session *s, int index);
void progress_done(session *s, int index);

// The JUnit XML of the outcomes as they stand (settled first: see settle_outcomes).
std::string junit_report(const session &s);
// What the JUnit path holds while the station runs: an error, so that a station that never
// gets to write its report leaves no pass behind.
std::string provisional_report(const session &s);
std::string summary_line(const session &s);
// The JSON record of the run (docs/station-record.schema.json), and what its path holds while
// the station runs: an error, as for the JUnit file.
std::string json_report(const session &s);
std::string provisional_json(const session &s);
// The tests as the provisional records show them: the first an error, the rest not run yet.
std::vector<test_record> provisional_tests(const session &s, std::string *why);
// For the records: this machine's name, the socket's name, a test case's class.
std::string host_name();
std::string socket_name(const session &s);
std::string class_name(const session &s, const test_record &r);
// Wall time in ms since 1970 as "2026-12-21T11:17:11Z".
std::string utc_stamp(long long ms);

// Text made fit for XML 1.0: markup characters escaped, characters XML cannot hold as \xNN.
std::string xml_text(const std::string &utf8);
