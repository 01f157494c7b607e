// The files the records go to: checked and held before the board is touched, written so that
// nothing but the record is ever overwritten and a reader never takes half a report for one.
#pragma once

#include <string>

#include "owned.h"

// Opens `path` for a record and holds it: a regular file with no other name (made when
// missing), never through a symbolic link, in a folder the station can write, and not held by
// another station (an exclusive lock kept while *fd is open). Empty on success, else why not.
std::string hold_record(const char *path, unique_fd *fd);
// True when `path` names the file held as `fd`.
bool names_held_file(const char *path, const unique_fd &fd);
// The held file emptied, then `bytes` written from its start. Empty, or why not.
std::string rewrite_held(const unique_fd &fd, const std::string &bytes);
// All of `bytes` at the file's current end. Empty, or why not.
std::string write_all(int fd, const std::string &bytes);
// `path` replaced as a whole: a new file made beside it (never an existing name), written,
// closed, given the held file's mode, then renamed over it. Empty, or why not.
std::string replace_record(const char *path, const unique_fd &held, const std::string &bytes);
