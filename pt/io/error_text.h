// The text for an errno value in glibc's words on both camera builds (musl words a third of
// them differently).
#pragma once

const char *error_text(int err);
