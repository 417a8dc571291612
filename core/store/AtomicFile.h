#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::store {

// Replaces the file at `path` with `bytes` so that a crash or power cut
// leaves either the old file or the new one, never half of either: the bytes
// go to a temporary file in the same folder, which is flushed to disk and
// renamed over `path`. Missing parent folders are created. A new file gets
// `mode` (owner-only by default); an existing file keeps no special rights.
// Returns false on any failure, leaving the old file in place.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read
                                                       | std::filesystem::perms::owner_write);

}  // namespace orvane::store
