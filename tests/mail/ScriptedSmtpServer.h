#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

// A misbehaving SMTP server for one connection on 127.0.0.1: it follows a
// script of sends, expected client lines, pauses and hang-ups, and records
// what the client sent.
class ScriptedSmtpServer {
public:
    struct Step {
        enum class Kind { say, expect, quiet, pause, hangUp, readData } kind;
        std::string text;
        int milliseconds = 0;
    };
    // Sends bytes as one segment.
    static Step say(std::string bytes) { return {Step::Kind::say, std::move(bytes), 0}; }
    // Reads one CRLF line, which must start with `prefix`.
    static Step expect(std::string prefix) { return {Step::Kind::expect, std::move(prefix), 0}; }
    // The client must stay silent for this long.
    static Step quiet(int ms) { return {Step::Kind::quiet, {}, ms}; }
    static Step pause(int ms) { return {Step::Kind::pause, {}, ms}; }
    // Closes the connection at once.
    static Step hangUp() { return {Step::Kind::hangUp, {}, 0}; }
    // Reads message data up to and including CRLF "." CRLF.
    static Step readData() { return {Step::Kind::readData, {}, 0}; }

    struct Report {
        std::vector<std::string> lines;  // every command line the client sent, in order
        std::string data;                // the message data, end-of-data sequence included
        std::vector<std::string> failures;
        bool clientClosed = false;  // the client closed its side after the script
    };

    explicit ScriptedSmtpServer(std::vector<Step> script);
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    uint16_t port() const { return port_; }
    // Waits until the script has taken `count` lines from the client.
    bool waitForLines(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the script has run and the client has closed (or a few
    // seconds have passed), then reports.
    Report finish();

private:
    void run();
    bool readLine(int fd, std::string& line, int timeoutMs);

    std::vector<Step> script_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::string buffer_;
    Report report_;
    std::atomic<size_t> linesTaken_ = 0;
    std::thread thread_;
};

}  // namespace orvane::testing
