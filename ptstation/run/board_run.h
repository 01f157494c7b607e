// One board from its records claimed to its records written: the step the single run and
// each board of a loop share.
#pragma once

#include <string>

#include "record.h"

struct results_store;

// Claims the record files (refused: the board is not touched), runs the dialogue on the
// planned tests and writes the records. keep_line leaves s->line open for the next board.
// The exit status the records say.
int test_board(session *s, bool keep_line);
// A board that cannot be tested (a record with no place): the records that can be claimed
// say why, the board is not touched. The exit status (2).
int refuse_board(session *s, const std::string &why);
// The transcript closed and the JUnit report put in place; what fails is the board's error.
// After it the board's record stands as written.
void finish_records(session *s);
// The store every board's run goes to from then on (in this process), or nullptr.
void use_results(results_store *st);
