// The station's command line: each option once, numbers read strictly, keys that run tests.
#pragma once

#include <cstdio>

#include "record.h"

enum class parse_end {
    run,     // options taken: test the board
    help,    // the usage was asked for and shown
    refused, // a usage error, already reported (exit status 2)
};

parse_end parse_options(int argc, char **argv, station_options *o);
void usage(FILE *f);

// A whole decimal number: digits only, no sign, space, base prefix or fraction.
bool whole_number(const char *text, long low, long high, long *out);
// Seconds or a factor: digits with an optional fraction, no sign, exponent or space; low < v.
bool decimal_number(const char *text, double low, double high, double *out);
