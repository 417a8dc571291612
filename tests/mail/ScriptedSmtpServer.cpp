/*
 * Implements the one-connection scripted SMTP server with plain POSIX sockets. The constructor
 * binds a loopback listener on a port the kernel chooses, then starts a thread that accepts one
 * client, walks the script and records into report_. finish and the destructor join that thread,
 * so report_ is read only once the thread has finished. linesTaken_ is atomic because waitForLines
 * polls it from the test thread while the script is running.
 */
#include "mail/ScriptedSmtpServer.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::testing {

namespace {

// Upper bound for every wait on the client, the wait for accept included.
constexpr int kWaitMs = 5000;

// Retries poll when a signal interrupts it, and returns false on timeout or error. Readable can
// also mean the peer closed, which the following recv reports as 0.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    while (true) {
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return r > 0;
    }
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<Step> script) : script_(std::move(script))
{
    // Port 0 lets the kernel pick a free port, which getsockname reads back; backlog 1 suits the
    // single client.
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || listen(listenFd_, 1) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, so port_ and the listener are ready before the client can be pointed at them.
    thread_ = std::thread([this] { run(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer()
{
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
}

ScriptedSmtpServer::Report ScriptedSmtpServer::finish()
{
    if (thread_.joinable()) {
        thread_.join();
    }
    return report_;
}

// Polls the atomic counter every 5 ms until the script has read enough lines or the deadline
// passes.
bool ScriptedSmtpServer::waitForLines(size_t count, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (linesTaken_ < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Bytes after the first CR LF stay in buffer_ for the next call or for a readData step. Returns
// false on timeout, close or error, leaving any partial line in buffer_.
bool ScriptedSmtpServer::readLine(int fd, std::string& line, int timeoutMs)
{
    while (true) {
        size_t end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return true;
        }
        if (!waitReadable(fd, timeoutMs)) {
            return false;
        }
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

void ScriptedSmtpServer::run()
{
    if (!waitReadable(listenFd_, kWaitMs)) {
        report_.failures.push_back("no connection");
        return;
    }
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        report_.failures.push_back("accept failed");
        return;
    }
    bool hungUp = false;
    for (const Step& step : script_) {
        bool ok = true;
        switch (step.kind) {
        case Step::Kind::say:
            // A short send counts as a failed step.
            ok = send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(step.text.size());
            break;
        case Step::Kind::expect: {
            std::string line;
            ok = readLine(fd, line, kWaitMs);
            if (ok) {
                report_.lines.push_back(line);
                ++linesTaken_;
                // Lines are matched by prefix, and each line is recorded even when it does not
                // match.
                if (!line.starts_with(step.text)) {
                    report_.failures.push_back("expected \"" + step.text + "\", got \"" + line + "\"");
                    ok = false;
                }
            } else {
                report_.failures.push_back("no line for \"" + step.text + "\"");
            }
            break;
        }
        case Step::Kind::quiet:
            // Bytes already buffered count as speech too, since an earlier recv may have read past
            // the last expected line.
            if (buffer_.empty() == false || waitReadable(fd, step.milliseconds)) {
                report_.failures.push_back("the client spoke before the reply was complete");
                ok = false;
            }
            break;
        case Step::Kind::pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
            break;
        case Step::Kind::hangUp:
            close(fd);
            fd = -1;
            hungUp = true;
            break;
        case Step::Kind::readData:
            while (true) {
                // The recorded data includes the terminator, and any bytes after it stay in
                // buffer_.
                size_t end = buffer_.find("\r\n.\r\n");
                if (end != std::string::npos) {
                    report_.data = buffer_.substr(0, end + 5);
                    buffer_.erase(0, end + 5);
                    break;
                }
                char chunk[4096];
                // A timeout is treated like a close: both end the step as incomplete data.
                ssize_t n = waitReadable(fd, kWaitMs) ? recv(fd, chunk, sizeof chunk, 0) : -1;
                if (n <= 0) {
                    report_.failures.push_back("message data incomplete");
                    ok = false;
                    break;
                }
                buffer_.append(chunk, static_cast<size_t>(n));
            }
            break;
        }
        // The script stops at the first failed step or at a hang-up.
        if (!ok || hungUp) {
            break;
        }
    }
    if (fd < 0) {
        return;
    }
    // Whatever the client still says (QUIT), then its close.
    std::string line;
    // Collects the lines the client sends after the script until a timeout or close.
    while (readLine(fd, line, kWaitMs)) {
        report_.lines.push_back(line);
    }
    char probe;
    // True only if the socket is readable right now and recv returns 0 or an error; a client that
    // is still connected gives false.
    report_.clientClosed = waitReadable(fd, 0) && recv(fd, &probe, 1, 0) <= 0;
    close(fd);
}

}  // namespace orvane::testing
