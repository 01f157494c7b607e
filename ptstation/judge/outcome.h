// What became of one test of pt, for the judge and every record.
#pragma once

enum class outcome { pending, pass, fail, error, skipped };
const char *outcome_name(outcome o);
