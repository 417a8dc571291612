#pragma once

#include <asio/error.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/error.hpp>

#include <openssl/ssl.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orvane::net {

// The peer ended the connection: the end of a plain stream, or a TLS peer
// that closed without saying so (which a line protocol or a response with
// its length known can take as the end).
inline bool isPeerClose(const std::error_code& ec)
{
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// The parts of a TLS client that every connection of this program shares:
// TLS 1.2 or newer, the peer's certificate verified against the trust
// anchors, and the certificate required to name the host that was asked for.

// A client context trusting the system's certificate store, or only the
// certificates in the PEM file `caFile` when one is given (how tests trust
// their own authority). Reading the system store is the costly part of a
// connection, so make the context when connecting, not before. Without
// `verifyPeer` the connection is encrypted but the server not
// authenticated. On failure, the system's text.
std::expected<asio::ssl::context, std::string> makeClientTlsContext(const std::optional<std::filesystem::path>& caFile,
                                                                    bool verifyPeer = true);

// Before the handshake of `ssl`: a host name is sent as SNI so that servers
// with several names pick the right certificate, and with `verifyPeer` the
// certificate must name `host` (an address literal is matched as an
// address).
void preparePeerName(SSL* ssl, const std::string& host, bool verifyPeer = true);

// Whether the handshake failed because the peer's certificate was refused.
bool certificateRejected(const SSL* ssl);

// The text of a failed handshake, with the reason the certificate was
// refused when it was.
std::string handshakeFailureText(const std::error_code& ec, const SSL* ssl);

}  // namespace orvane::net
