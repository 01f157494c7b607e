// Where each board's records go when the station tests more than one: a folder, or a pattern
// with {id} and {socket}, never a name that replaces a record already there.
#pragma once

#include <string>

#include "record.h"

// More than one board in the run: board after board, several sockets, or ids read per board.
bool many_boards(const station_options &o);
// A record option fit for many boards: an existing folder, or a pattern naming {id} or
// {socket}.
bool record_pattern_usable(const char *pattern);
// The id as it may stand in a file name: letters, digits, '.', '_' and '-' kept (no leading
// '.'), anything else '_', at most 64 bytes; an id that had to change gets a checksum of its
// bytes, so two ids never share a name by being cleaned alike.
std::string path_id(const std::string &id);
// The record's name for this board (a folder gets ID.EXT), made as a new empty file so that
// no record already there is replaced: a taken name gets -2, -3... before its extension.
// Empty on success, else why not (naming the path the record could not have).
std::string new_record_path(const char *pattern, const std::string &id, int socket, const char *ext,
                            std::string *path);
