/*
 * Opens a listening Unix stream socket after dealing with any file already at the path. An
 * existing path is probed by connecting to it: an answer means a live server owns it, while no
 * answer means the file is left over and is removed.
 */
#include "net/UnixListener.h"

#include <cerrno>

#include <sys/stat.h>

namespace orvane::net {

using asio::local::stream_protocol;

namespace {

// True when something answers on `path`: its server is alive.
bool answered(asio::any_io_executor executor, const std::filesystem::path& path)
{
    stream_protocol::socket probe(executor);
    std::error_code error;
    probe.connect(stream_protocol::endpoint(path.string()), error);
    return !error;
}

}  // namespace

std::expected<stream_protocol::acceptor, std::error_code> listenUnix(asio::any_io_executor executor,
                                                                    const std::filesystem::path& path, unsigned mode)
{
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        if (answered(executor, path)) {
            return std::unexpected(std::make_error_code(std::errc::address_in_use));
        }
        // The removal's error is not checked; a file that remains makes bind fail with its own
        // error.
        std::filesystem::remove(path, error);
    }
    stream_protocol::acceptor acceptor(executor);
    const stream_protocol::endpoint endpoint(path.string());
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    // The mode is set between bind and listen, so no client connects while the file still has its
    // default permissions.
    if (!error && ::chmod(path.c_str(), mode) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(error);
    }
    return acceptor;
}

}  // namespace orvane::net
