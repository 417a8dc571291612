/*
 * Puts a file in place so that a crash leaves either the old content or the new.
 * AtomicFileWriter::open follows links, creates missing parent folders owner-only and makes a
 * uniquely named temporary file beside the real target; write appends to it, and commit flushes
 * it, closes it, renames it over the target and then flushes the folder. The writer's fd_,
 * failure_ and committed_ fix the order: once a call fails or a commit succeeds, later writes and
 * commits are refused, and the destructor removes any temporary file that was never committed.
 * writeFileAtomically chains open, one write and commit, and removeLeftoverTemporaryFiles finds
 * temporaries by the same name pattern.
 */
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

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// For "settings.json" this gives ".settings.json."; the six characters from mkstemp follow it, and
// the cleanup matches the same prefix.
std::string temporaryPrefix(const fs::path& file) { return "." + file.filename().string() + "."; }

}  // namespace

std::error_code createPrivateDirectories(const fs::path& dir)
{
    std::error_code ec;
    // An empty path, meaning the current folder, and a folder that already exists need nothing,
    // and an existing folder keeps its mode.
    if (dir.empty() || fs::is_directory(dir, ec)) {
        return {};
    }
    // Parents are made first; the parent != dir check ends the recursion at the root, whose parent
    // is itself.
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
        if (auto failed = createPrivateDirectories(parent)) {
            return failed;
        }
    }
    // EEXIST is accepted because another process may create the folder between the check above and
    // this call.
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
        // A relative target is taken from the link's own folder, so a link "/a/b" to "c" leads to
        // "/a/c".
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

std::expected<std::unique_ptr<AtomicFileWriter>, std::error_code> AtomicFileWriter::open(const fs::path& requested,
                                                                                       fs::perms mode)
{
    // Resolved first so that the temporary file lies in the real target's folder, the rename
    // replaces the target rather than the link, and both stay on one file system.
    fs::path path = resolveLinks(requested);
    const fs::path dir = path.parent_path();
    if (auto ec = createPrivateDirectories(dir)) {
        return std::unexpected(ec);
    }
    // For "/d/settings.json" the template is "/d/.settings.json.XXXXXX"; mkstemp rewrites the X in
    // place, so tmpl then holds the real name used by rename and unlink.
    std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/" + temporaryPrefix(path) + "XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        return std::unexpected(lastError());
    }
    ::fchmod(fd, static_cast<mode_t>(mode));
    return std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter(fd, std::move(tmpl), std::move(path)));
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(temporary_.c_str());
    }
}

WriteResult AtomicFileWriter::write(std::string_view bytes)
{
    if (failure_ || committed_ || fd_ < 0) {
        return std::unexpected(failure_ ? failure_ : std::make_error_code(std::errc::bad_file_descriptor));
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    // A write may take fewer bytes than it is offered, so this loops until every byte is written;
    // EINTR means nothing was written and the call is retried.
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure_ = lastError();
            return std::unexpected(failure_);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

WriteResult AtomicFileWriter::commit()
{
    if (failure_ || committed_ || fd_ < 0) {
        return std::unexpected(failure_ ? failure_ : std::make_error_code(std::errc::bad_file_descriptor));
    }
    // The content is flushed before the rename, so a crash cannot leave the new name pointing at
    // data that is not yet on disk.
    if (::fsync(fd_) != 0) {
        failure_ = lastError();
    }
    if (::close(fd_) != 0 && !failure_) {
        failure_ = lastError();
    }
    // Cleared even when the close fails, so the destructor never closes it again; committed_ stays
    // false, so the destructor still unlinks the temporary file.
    fd_ = -1;
    if (!failure_ && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        failure_ = lastError();
    }
    if (failure_) {
        return std::unexpected(failure_);
    }
    committed_ = true;
    // Make the rename itself durable.
    if (const fs::path dir = path_.parent_path(); !dir.empty()) {
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return {};
}

WriteResult writeFileAtomically(const fs::path& path, std::string_view bytes, fs::perms mode)
{
    auto writer = AtomicFileWriter::open(path, mode);
    if (!writer) {
        return std::unexpected(writer.error());
    }
    // If the write fails, commit is never called, and the writer's destructor removes the
    // temporary file.
    if (auto written = (*writer)->write(bytes); !written) {
        return written;
    }
    return (*writer)->commit();
}

int removeLeftoverTemporaryFiles(const fs::path& file)
{
    const fs::path path = resolveLinks(file);
    const std::string prefix = temporaryPrefix(path);
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // A name must be the prefix plus exactly six characters, as mkstemp makes them; links and
        // folders are skipped. A folder that cannot be listed yields 0.
        if (name.size() == prefix.size() + temporarySuffixLength && name.starts_with(prefix)
            && entry.is_regular_file(ec) && fs::remove(entry.path(), ec)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace orvane::store
