// A station profile (--profile FILE): the keys to run, the board's alarm form and limits on
// measurements, one a line; read and checked whole before any board is touched.
#pragma once

#include <string>

#include "record.h"

// Reads the profile into *o (the keys and the alarm form unless the command line gave them).
// Empty on success; else "FILE:LINE:COLUMN: why" for the first fault.
std::string load_profile(const char *path, station_options *o);
// Parses the profile's text; `name` is what the messages call it.
std::string parse_profile(const std::string &name, const std::string &text, station_options *o);
