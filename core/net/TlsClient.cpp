/*
 * Builds a connection's client TLS settings and reads back why a handshake failed, through OpenSSL
 * beneath Asio's context. A caller makes the context with makeClientTlsContext and calls
 * preparePeerName on each SSL object before its handshake. After a failure, certificateRejected or
 * handshakeFailureText tells a refused certificate apart from any other failure.
 */
#include "net/TlsClient.h"

#include "net/TlsLibrary.h"

#include <asio/ip/address.hpp>

#include <openssl/x509v3.h>

namespace orvane::net {

std::expected<asio::ssl::context, std::string> makeClientTlsContext(const std::optional<std::filesystem::path>& caFile,
                                                                    bool verifyPeer)
{
    // This is loaded first because constructing asio::ssl::context below already calls into
    // OpenSSL.
    if (auto loaded = loadTlsLibrary(); !loaded) {
        return std::unexpected(loaded.error());
    }
    // Every connection object takes these over from its context when it is
    // created, so they must all be in place before.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    if (!verifyPeer) {
        tls.set_verify_mode(asio::ssl::verify_none);
        return tls;
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    std::error_code ec;
    if (caFile) {
        tls.load_verify_file(caFile->string(), ec);
    } else {
        tls.set_default_verify_paths(ec);
    }
    if (ec) {
        return std::unexpected(ec.message());
    }
    return tls;
}

void preparePeerName(SSL* ssl, const std::string& host, bool verifyPeer)
{
    std::error_code ec;
    // A host that parses as an IP address is matched against the certificate's address entries
    // rather than its DNS names, and it gets no SNI.
    asio::ip::make_address(host, ec);
    const bool addressLiteral = !ec;
    if (!addressLiteral) {
        SSL_set_tlsext_host_name(ssl, host.c_str());  // SNI does not allow address literals
    }
    if (!verifyPeer) {
        return;
    }
    if (addressLiteral) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set1_host(ssl, host.c_str());
    }
}

bool certificateRejected(const SSL* ssl) { return SSL_get_verify_result(ssl) != X509_V_OK; }

std::string handshakeFailureText(const std::error_code& ec, const SSL* ssl)
{
    std::string text = ec.message();
    if (certificateRejected(ssl)) {
        text += " (";
        text += X509_verify_cert_error_string(SSL_get_verify_result(ssl));
        text += ")";
    }
    return text;
}

}  // namespace orvane::net
