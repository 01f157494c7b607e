// The waits of the hardware tests. SIGINT and SIGTERM only print their line: a wait they
// interrupt goes on to its full length, so pulses, settling times and the clock's pace stay
// what the test needs.
#pragma once

void pause_seconds(unsigned seconds);
void pause_microseconds(unsigned long microseconds);
