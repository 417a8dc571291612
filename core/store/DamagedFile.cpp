/*
 * Moves a file that could not be loaded to "<name>.damaged-<UTC stamp>" in the folder of its real
 * target, and keeps only the newest such copies. setAsideDamagedFile tries the plain stamp first,
 * then "-2" up to "-100" for copies made in the same second. It renames without replacing
 * anything. Only after a move succeeds does pruneCopies list the copies, order them with ageOf and
 * delete the oldest beyond keep.
 */
#include "store/DamagedFile.h"

#include "store/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

namespace orvane::store {

namespace fs = std::filesystem;

namespace {

// Same-second copies get "-2", "-3", … after the time.
constexpr int maxSameSecondCopies = 100;

// The stamp has a fixed width and no dash, for example "20240501T081530Z", so comparing stamps as
// text orders them by time.
std::string utcStamp(std::chrono::system_clock::time_point now)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// (stamp, same-second number) of a copy's name: the order of the copies.
std::pair<std::string, int> ageOf(const std::string& name, size_t prefixLength)
{
    // "…damaged-20240501T081530Z-3" gives ("20240501T081530Z", 3); a name with no dash gives 1, so
    // the first copy of a second sorts before its "-2".
    const std::string rest = name.substr(prefixLength);
    const size_t dash = rest.find('-');
    if (dash == std::string::npos) {
        return {rest, 1};
    }
    return {rest.substr(0, dash), std::atoi(rest.c_str() + dash + 1)};
}

// Removes the oldest copies beyond `keep`.
void pruneCopies(const fs::path& dir, const std::string& prefix, size_t keep)
{
    std::error_code ec;
    std::vector<std::pair<std::pair<std::string, int>, fs::path>> copies;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            copies.emplace_back(ageOf(name, prefix.size()), entry.path());
        }
    }
    // A folder that cannot be listed leaves copies empty, so nothing is removed.
    if (copies.size() <= keep) {
        return;
    }
    // Sorted oldest first: by stamp, then by number as an int, so "-10" comes after "-9". With 5
    // copies and keep 3, entries 0 and 1 are removed.
    std::sort(copies.begin(), copies.end());
    for (size_t i = 0; i + keep < copies.size(); ++i) {
        fs::remove(copies[i].second, ec);
    }
}

}  // namespace

std::expected<fs::path, std::error_code> setAsideDamagedFile(const fs::path& path,
                                                             std::chrono::system_clock::time_point now, size_t keep)
{
    // The real file is moved; a link to it stays, and a later save writes a fresh file through it.
    const fs::path file = resolveLinks(path);
    const std::string prefix = file.filename().string() + ".damaged-";
    const std::string stamped = prefix + utcStamp(now);
    for (int n = 1; n <= maxSameSecondCopies; ++n) {
        const fs::path target = file.parent_path() / (n == 1 ? stamped : stamped + "-" + std::to_string(n));
        std::error_code ec;
        // symlink_status makes a dangling link under the candidate name count as taken.
        if (fs::exists(fs::symlink_status(target, ec))) {
            continue;
        }
        // Never replaces an existing copy; a file that appears meanwhile
        // under the chosen name makes this try the next one.
        int rc = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            rc = ::rename(file.c_str(), target.c_str());  // a file system without the flag
        }
        if (rc != 0) {
            // A copy appeared under this name after the check above, so the next number is tried.
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        pruneCopies(file.parent_path(), prefix, keep);
        return target;
    }
    // All 100 names for this second are taken; the file stays where it is.
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace orvane::store
