#include "service/SharedHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::service {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code giveToGroup(const std::filesystem::path& path, gid_t group, mode_t mode)
{
    if (::chown(path.c_str(), static_cast<uid_t>(-1), group) != 0 || ::chmod(path.c_str(), mode) != 0) {
        return lastError();
    }
    return {};
}

}  // namespace

std::error_code shareHistory(const std::filesystem::path& dataDirectory, gid_t group)
{
    if (auto error = giveToGroup(dataDirectory, group, 0750)) {
        return error;
    }
    const std::filesystem::path db = dataDirectory / historyFileName;
    // An empty file is a new database to SQLite; O_EXCL leaves an existing
    // one as it is. The mode is set below, whatever the umask took away.
    const int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        return lastError();
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path file = db.string() + suffix;
        std::error_code ignored;
        if (*suffix != '\0' && !std::filesystem::exists(file, ignored)) {
            continue;
        }
        if (auto error = giveToGroup(file, group, 0640)) {
            return error;
        }
    }
    return {};
}

}  // namespace orvane::service
