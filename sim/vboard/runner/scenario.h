// The simulated board's scenario files (sim/board/README.md) on the virtual board: the part of
// that language the pexio module models, turned into the module's parameters.
#pragma once

#include <string>

// The module's parameters (insmod words) for the scenario in `path`; *why is left empty, or
// says "PATH:LINE: problem" for a line the module cannot give (or "PATH: problem").
std::string scenario_board(const std::string &path, std::string *why);
