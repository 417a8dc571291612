#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace orvane::testing {

// A helper program started by a test: stdin and stdout are pipes, stderr is
// the test's own. The child gets SIGTERM when the test process dies, and
// the destructor stops it (SIGTERM, then SIGKILL) and reaps it, so nothing
// outlives the test.
class ChildProcess {
public:
    // `env`: extra "NAME=value" entries on top of the test's environment.
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of the child's stdout without its line break; none on
    // time-out or end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void writeStdin(std::string_view bytes);
    void closeStdin();
    // Stops and reaps the child; returns its wait status. Idempotent.
    int stop();
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string pending_;
    bool reaped_ = false;
    int status_ = 0;
};

// Runs a command through /bin/sh and returns its exit status.
int runShell(const std::string& command);

}  // namespace orvane::testing
