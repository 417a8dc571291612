#include "net/TlsLibrary.h"

namespace orvane::net {

// OpenSSL is linked into this executable: the loader has opened it already.
std::expected<void, std::string> loadTlsLibrary() { return {}; }

}  // namespace orvane::net
