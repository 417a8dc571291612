#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace orvane::service {

// Asks NUT's upsd at `host`:`port` how many clients are logged in to
// `upsName` ("GET NUMLOGINS", which needs no login). None when upsd does
// not answer within `limit`, refuses, or answers something else. Runs on
// `executor`.
asio::awaitable<std::optional<int>> upsdLoginCount(asio::any_io_executor executor, std::string host, int port,
                                                   std::string upsName, std::chrono::milliseconds limit);

}  // namespace orvane::service
