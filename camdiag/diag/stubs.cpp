// Placeholder until the local diagnostics land.
#include "diag.h"

int task_show() { return -2; }
int check_rs232() { return -2; }
