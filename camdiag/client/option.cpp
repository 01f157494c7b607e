// Placeholder until the option-built requests land.
#include <cstdio>

#include "request.h"

int build_set_debug(int, char **, uint8_t *) { return NOT_AVAILABLE; }
int build_motion_test(int, char **, uint8_t *) { return NOT_AVAILABLE; }
int debug_query(const char *, int, char **) { return NOT_AVAILABLE; }
