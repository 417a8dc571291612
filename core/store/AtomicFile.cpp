#include "store/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::store {

namespace fs = std::filesystem;

namespace {

constexpr int maxLinksFollowed = 40;
// mkstemp's replacement for the six X of the template.
constexpr size_t temporarySuffixLength = 6;

std::error_code lastError() { return {errno, std::generic_category()}; }

std::string temporaryPrefix(const fs::path& file) { return "." + file.filename().string() + "."; }

}  // namespace

std::error_code createPrivateDirectories(const fs::path& dir)
{
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) {
        return {};
    }
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
        if (auto failed = createPrivateDirectories(parent)) {
            return failed;
        }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return lastError();
    }
    return {};
}

fs::path resolveLinks(const fs::path& path)
{
    fs::path current = path;
    for (int i = 0; i < maxLinksFollowed; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(current, ec)) {
            return current;
        }
        fs::path target = fs::read_symlink(current, ec);
        if (ec) {
            return current;
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

WriteResult writeFileAtomically(const fs::path& requested, std::string_view bytes, fs::perms mode)
{
    const fs::path path = resolveLinks(requested);
    const fs::path dir = path.parent_path();
    if (auto ec = createPrivateDirectories(dir)) {
        return std::unexpected(ec);
    }

    std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/" + temporaryPrefix(path) + "XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        return std::unexpected(lastError());
    }
    ::fchmod(fd, static_cast<mode_t>(mode));

    std::error_code failure;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = lastError();
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (!failure && ::fsync(fd) != 0) {
        failure = lastError();
    }
    if (::close(fd) != 0 && !failure) {
        failure = lastError();
    }
    if (!failure && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        failure = lastError();
    }
    if (failure) {
        ::unlink(tmpl.c_str());
        return std::unexpected(failure);
    }
    // Make the rename itself durable.
    if (!dir.empty()) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return {};
}

int removeLeftoverTemporaryFiles(const fs::path& file)
{
    const fs::path path = resolveLinks(file);
    const std::string prefix = temporaryPrefix(path);
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + temporarySuffixLength && name.starts_with(prefix)
            && entry.is_regular_file(ec) && fs::remove(entry.path(), ec)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace orvane::store
