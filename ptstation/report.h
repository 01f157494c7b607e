// The record of a board: transcript lines, JUnit XML, the summary line, progress.
#pragma once

#include <string>

#include "session.h"

// One transcript line: wall time, seconds since the start, direction ('<' from pt, '>' to
// pt, '*' the station), text in UTF-8.
void log_line(session *s, char what, const std::string &utf8);
void log_header(session *s);

// Progress on a terminal: which test, for how long, out of how many.
void progress_start(session *s, int index);
void progress_tick(session *s, int index);
void progress_done(session *s, int index);

// Written to `path` through a temporary file, so a reader never sees half a report.
bool write_junit(const session &s, const char *path);
std::string summary_line(const session &s);
// Text made fit for XML 1.0: markup characters escaped, characters XML cannot hold as \xNN.
std::string xml_text(const std::string &utf8);
