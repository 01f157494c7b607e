// Private namespaces for system tests: the fixed port 7001 and the fixed paths
// (/camcore, /home, /mnt) of the programs must never be the host's.
#pragma once

#include <string>

// Own network namespace with lo up. Root uses unshare(CLONE_NEWNET); others get a
// user namespace first. Returns an empty string on success, else the reason.
std::string enter_private_network();

// Own mount namespace with private propagation, so tmpfs mounts stay here.
std::string enter_private_mounts();

// Mounts a fresh tmpfs on an existing directory (inside a private mount namespace).
std::string mount_tmpfs(const std::string &dir);
