// Descriptors 0, 1 and 2 closed at start would be handed to the next open: a socket or a file
// opened later would become standard output and get the program's own lines written to it (the
// command port's reply, the SD test's data), a database would become standard error.
#pragma once

// /dev/null fills each one that is closed; false when that fails. One call when all three are open.
bool standard_descriptors_open();
