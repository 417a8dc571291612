#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace orvane::service {

// The history database's name in the data folder.
inline constexpr const char* historyFileName = "upsdata.db";

// Lets the members of `group` read the history in `dataDirectory` beside
// the service: the folder becomes 0750 and the database, with its
// write-ahead log and shared-memory index when they exist, 0640, all of
// `group`. A database not made yet is made empty here, so that SQLite's
// log and index, which take the database's mode and owners when they are
// created, are readable too. Nothing else in the folder changes: the
// settings and the password files stay the owner's alone. Call it before
// the history is opened. The first failure is returned; the service goes
// on without the group's access.
std::error_code shareHistory(const std::filesystem::path& dataDirectory, gid_t group);

}  // namespace orvane::service
