// Commands that camdiag carries out itself.
#pragma once

// Thread listing of /proc; always returns 0.
int task_show();
// Mirrors the RS-232 mode of the configuration database into the marker file;
// returns the exit status (0, or -1 when the database cannot be used).
int check_rs232();
