// SHA-256 of a few bytes (a profile's), as lower-case hex: what `sha256sum` prints.
#pragma once

#include <string>

std::string sha256_hex(const std::string &bytes);
