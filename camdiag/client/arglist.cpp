// Placeholder until the word-list request lands.
#include "request.h"

int pack_arg_list(uint32_t, int, char *const *, uint8_t *, int) { return NOT_AVAILABLE; }
