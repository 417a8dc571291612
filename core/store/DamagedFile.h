#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <system_error>

namespace orvane::store {

// What loading a stored file found: its content (the defaults when the file
// is missing or unusable), and whether a file was there that could not be
// read or decoded. Such a file must not be overwritten by the next save.
template <class T>
struct LoadOutcome {
    T value;
    bool damaged = false;
};

// How many set-aside copies of one file are kept.
inline constexpr size_t keptDamagedCopies = 3;

// Moves a file that failed to load out of the way, so that a later save
// writes a fresh one beside it: "<name>.damaged-<UTC time>" (for example
// "settings.json.damaged-20240501T081530Z") in the folder of the file that
// `path` names once links are followed. Of such copies of that file only
// the newest `keep` stay. Returns where the file is now.
std::expected<std::filesystem::path, std::error_code> setAsideDamagedFile(
    const std::filesystem::path& path, std::chrono::system_clock::time_point now, size_t keep = keptDamagedCopies);

}  // namespace orvane::store
