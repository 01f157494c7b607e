// A private root for tests that run the programs with their fixed paths (/camcore, /home):
// a tmpfs with the host's system directories and the build tree bound in at their own paths,
// entered by chroot inside a private mount namespace, so nothing ever reaches the host's
// /camcore, /home or /mnt.
#pragma once

#include <string>

// Once per process; later calls return the first result. Empty string on success.
std::string enter_private_root();

// Fresh, empty tmpfs mounts over /camcore and /home (inside the private root).
std::string fresh_program_dirs();
// Detaches them again.
void drop_program_dirs();
