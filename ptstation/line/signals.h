// The station's signals: a stop signal is noted and acted on by the loops; a fatal one, and
// every way out, puts back the terminal settings the station changed.
#pragma once

// A stop signal (INT, TERM, HUP, QUIT, USR1, USR2, ALRM) is only noted (station_stop_signal);
// a fatal one (SEGV, BUS, FPE, ILL, ABRT) restores the terminals and takes its default action.
// SIGPIPE is ignored.
void install_station_signals();
int station_stop_signal();
// Keeps a terminal's settings to put back at the end; also standard input's when a terminal.
void remember_settings(int fd);
// Puts one terminal's settings back now and forgets them.
void forget_settings(int fd);
void restore_all_settings();
