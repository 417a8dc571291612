#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/local/stream_protocol.hpp>

#include <expected>
#include <filesystem>
#include <system_error>

namespace orvane::net {

// A listening Unix stream socket at `path` with the file mode `mode`, set
// before anyone can connect. A socket file left by a server that has gone
// is replaced; one that a live server answers on is not (address in use).
std::expected<asio::local::stream_protocol::acceptor, std::error_code> listenUnix(asio::any_io_executor executor,
                                                                                const std::filesystem::path& path,
                                                                                unsigned mode);

}  // namespace orvane::net
