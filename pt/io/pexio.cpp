#include "pexio.h"

pin_table pins;

void fill_pin_table() {}
