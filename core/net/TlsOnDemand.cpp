// OpenSSL opened when the first connection needs TLS. This executable is
// linked without libssl and libcrypto: it defines every OpenSSL function
// that it calls (those of Asio's TLS stream and of TlsClient), and each one
// passes its call on to the library that loadTlsLibrary() opened. The
// definitions repeat the declarations of the OpenSSL headers, so the
// compiler refuses any that no longer match. A call that the linker
// reports undefined in such an executable needs its line below.
#include "net/TlsLibrary.h"

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace orvane::net {
namespace {

#define ORVANE_TLS_TEXT(x) #x
#define ORVANE_TLS_SONAME(major) "libssl.so." ORVANE_TLS_TEXT(major)

struct Library {
    void* handle = nullptr;
    std::string failure;
};

// Opened on the first call, never closed; it outlives every static object,
// since Asio's own ends its use at exit (CONF_modules_unload below).
std::atomic<const Library*> opened{nullptr};

const Library& library()
{
    // libssl brings libcrypto as its own dependency; a look-up through
    // libssl's handle finds the functions of both.
    static const Library* const once = [] {
        auto* lib = new Library;
        lib->handle = dlopen(ORVANE_TLS_SONAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!lib->handle) {
            const char* why = dlerror();
            lib->failure = why ? why : "the TLS library could not be opened";
        }
        opened.store(lib, std::memory_order_release);
        return lib;
    }();
    return *once;
}

// The library's function `name`. Only a connection whose TLS context was
// made gets here, and making one opened the library; a function missing
// from the library that the headers promised is a broken installation.
template <class Function>
Function resolve(const char* name)
{
    void* symbol = library().handle ? dlsym(library().handle, name) : nullptr;
    if (!symbol) {
        std::fprintf(stderr, "TLS library: no function %s (%s)\n", name, library().failure.c_str());
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

std::expected<void, std::string> loadTlsLibrary()
{
    if (!library().handle) {
        return std::unexpected(library().failure);
    }
    return {};
}

}  // namespace orvane::net

// One forwarding definition: `params` as the header declares them, `args`
// the same names in a call.
#define ORVANE_TLS_FORWARD(ret, name, params, args)                                                       \
    extern "C" ret name params                                                                            \
    {                                                                                                      \
        static const auto target = orvane::net::resolve<decltype(&::name)>(#name);                         \
        return target args;                                                                                \
    }

// Asio calls this at exit in every program that could make a TLS context,
// whether or not one was made: with the library never opened there is
// nothing to unload, and nothing is opened for it.
extern "C" void CONF_modules_unload(int all)
{
    const orvane::net::Library* lib = orvane::net::opened.load(std::memory_order_acquire);
    if (!lib || !lib->handle) {
        return;
    }
    static const auto target = orvane::net::resolve<decltype(&::CONF_modules_unload)>("CONF_modules_unload");
    target(all);
}

ORVANE_TLS_FORWARD(long, BIO_ctrl, (BIO * bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))
ORVANE_TLS_FORWARD(size_t, BIO_ctrl_pending, (BIO * b), (b))
ORVANE_TLS_FORWARD(int, BIO_free, (BIO * a), (a))
ORVANE_TLS_FORWARD(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
                   (bio1, writebuf1, bio2, writebuf2))
ORVANE_TLS_FORWARD(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
ORVANE_TLS_FORWARD(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
ORVANE_TLS_FORWARD(void, ERR_clear_error, (void), ())
ORVANE_TLS_FORWARD(unsigned long, ERR_get_error, (void), ())
ORVANE_TLS_FORWARD(const char*, ERR_lib_error_string, (unsigned long e), (e))
ORVANE_TLS_FORWARD(const char*, ERR_reason_error_string, (unsigned long e), (e))
ORVANE_TLS_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
ORVANE_TLS_FORWARD(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
ORVANE_TLS_FORWARD(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))
ORVANE_TLS_FORWARD(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx))
ORVANE_TLS_FORWARD(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))
ORVANE_TLS_FORWARD(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* CAfile, const char* CApath),
                   (ctx, CAfile, CApath))
ORVANE_TLS_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
ORVANE_TLS_FORWARD(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))
ORVANE_TLS_FORWARD(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
ORVANE_TLS_FORWARD(int, SSL_CTX_set_ex_data, (SSL_CTX * ssl, int idx, void* data), (ssl, idx, data))
ORVANE_TLS_FORWARD(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
ORVANE_TLS_FORWARD(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
ORVANE_TLS_FORWARD(int, SSL_accept, (SSL * ssl), (ssl))
ORVANE_TLS_FORWARD(int, SSL_connect, (SSL * ssl), (ssl))
ORVANE_TLS_FORWARD(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
ORVANE_TLS_FORWARD(void, SSL_free, (SSL * ssl), (ssl))
ORVANE_TLS_FORWARD(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
ORVANE_TLS_FORWARD(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
ORVANE_TLS_FORWARD(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
ORVANE_TLS_FORWARD(int, SSL_get_shutdown, (const SSL* ssl), (ssl))
ORVANE_TLS_FORWARD(long, SSL_get_verify_result, (const SSL* ssl), (ssl))
ORVANE_TLS_FORWARD(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
ORVANE_TLS_FORWARD(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
ORVANE_TLS_FORWARD(int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
ORVANE_TLS_FORWARD(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
ORVANE_TLS_FORWARD(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))
ORVANE_TLS_FORWARD(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
ORVANE_TLS_FORWARD(const SSL_METHOD*, TLS_client_method, (void), ())
ORVANE_TLS_FORWARD(const SSL_METHOD*, TLS_method, (void), ())
ORVANE_TLS_FORWARD(const SSL_METHOD*, TLS_server_method, (void), ())
ORVANE_TLS_FORWARD(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc), (param, ipasc))
ORVANE_TLS_FORWARD(const char*, X509_verify_cert_error_string, (long n), (n))
