#pragma once

// Awaits an Asio operation as a tuple of its error and results instead of
// throwing on error: the program's sockets and timers report failure as a
// value, which the caller decides on.

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace orvane::net {

inline constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace orvane::net
