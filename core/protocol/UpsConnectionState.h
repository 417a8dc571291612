#pragma once

namespace orvane::protocol {

// The connection state reported to the interface. A fresh controller is
// disconnected.
enum class UpsConnectionState { disconnected, connecting, connected };

}  // namespace orvane::protocol
