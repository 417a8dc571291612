#pragma once

#include <expected>
#include <string>

namespace orvane::net {

// OpenSSL comes into an executable one of two ways, chosen when it is
// linked: linked in like any library (the desktop application, the tests),
// or opened the first time a connection needs TLS (the monitoring service,
// which may never send a mail: a linked libcrypto costs every process about
// 1.5 MB of resident memory before its first use). An executable takes the
// second with the target property ORVANE_TLS_ON_DEMAND.
//
// Makes OpenSSL ready for use: nothing to do when it is linked; otherwise
// opens it once (later calls give the first call's answer). On failure, why,
// in the system's words. Any thread.
std::expected<void, std::string> loadTlsLibrary();

}  // namespace orvane::net
