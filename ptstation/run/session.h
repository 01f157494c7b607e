// One board: the dialogue with pt from its prompt to its exit, with every test judged.
#pragma once

#include "record.h"

// Runs the whole dialogue on the tests planned in s (plan_tests); the outcomes are in s,
// settled by settle_outcomes. A line already open in s->line is used as it is; keep_line
// leaves it open for the next board.
void run_session(session *s, bool keep_line = false);
