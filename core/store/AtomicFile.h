#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::store {

// A write's outcome: nothing, or the system's reason for the failure.
using WriteResult = std::expected<void, std::error_code>;

// Creates `dir` and its missing parents readable by their owner only
// (0700): the data folder holds the settings and the history. Folders that
// exist are left as they are.
std::error_code createPrivateDirectories(const std::filesystem::path& dir);

// The file `path` names once symbolic links are followed (at most 40 of
// them); `path` itself when it is no link. A dangling link gives the place
// its target would be.
std::filesystem::path resolveLinks(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` so that a crash or power cut
// leaves either the old file or the new one, never half of either: the bytes
// go to a temporary file ".<name>.XXXXXX" in the same folder, which is
// flushed to disk and renamed over the file. A `path` that is a symbolic
// link is written through to its target; the link stays. Missing parent
// folders are created owner-only. A new file gets `mode` (owner-only by
// default). On failure the old file is left in place.
WriteResult writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                std::filesystem::perms mode = std::filesystem::perms::owner_read
                                                              | std::filesystem::perms::owner_write);

// A file written in pieces and put in place as writeFileAtomically does:
// the pieces go to a temporary file beside it, and `commit` flushes it and
// renames it over `path`. Until then, and if anything fails, the file at
// `path` is untouched; a writer dropped without a successful commit removes
// its temporary file. The first failure sticks: later writes do nothing
// and `commit` returns it.
class AtomicFileWriter {
public:
    static std::expected<std::unique_ptr<AtomicFileWriter>, std::error_code> open(
        const std::filesystem::path& path,
        std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    WriteResult write(std::string_view bytes);
    WriteResult commit();

private:
    AtomicFileWriter(int fd, std::string temporary, std::filesystem::path path)
        : fd_(fd), temporary_(std::move(temporary)), path_(std::move(path))
    {
    }

    int fd_;
    std::string temporary_;
    std::filesystem::path path_;
    std::error_code failure_;
    bool committed_ = false;
};

// Removes the temporary files that writes of `path` (through its links)
// left behind when they were interrupted. Only call it while no other
// process may be writing that file. Returns how many were removed.
int removeLeftoverTemporaryFiles(const std::filesystem::path& path);

}  // namespace orvane::store
