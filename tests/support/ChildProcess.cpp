/*
 * Starts a helper program with fork and execve, with pipes on its stdin and stdout, then lets a
 * test write input, read output line by line within a deadline, and stop it. The child's
 * environment is the test's own, with each extra NAME=value replacing any entry of that name.
 * `stop` closes stdin, then sends SIGTERM and later SIGKILL; it shares the `reaped_` flag and
 * `status_` with `running`, so the child is waited for at most once.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env)
{
    int in[2];
    int out[2];
    // With close-on-exec, the pipe ends do not reach the program; the `dup2` copies on fds 0 and 1
    // have the flag cleared, so only they survive execve.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    for (const std::string& extra : env) {
        // The name keeps its '=', so "HOME=/x" removes "HOME=…" but not "HOMEDIR=…". Without '=',
        // `npos + 1` is 0 and the empty name matches every inherited entry.
        std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(environment, [&](const std::string& v) { return v.starts_with(name); });
        environment.push_back(extra);
    }
    // Argument and environment arrays are built before fork and point into `argv` and
    // `environment`, which outlive the execve call.
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // `parent` was read before fork; if the test died before `prctl` took effect, the child is
        // already orphaned and exits at once.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // `args[0]` is used as a path without a PATH search; execve returns only on failure, which
        // gives exit code 127.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent closes the child's ends so that a read returns end of output once the child
    // exits.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Bytes after a line break stay in `pending_` for the next call. The deadline covers the
        // whole call and is recomputed on each pass; a partial line stays buffered when time runs
        // out or output ends.
        size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stdoutFd_ < 0) {
            return std::nullopt;
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
        if (n <= 0) {
            return std::nullopt;
        }
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

void ChildProcess::writeStdin(std::string_view bytes)
{
    // The loop resumes after partial writes and stops without reporting on a write error, or once
    // stdin is closed.
    while (!bytes.empty() && stdinFd_ >= 0) {
        ssize_t n = write(stdinFd_, bytes.data(), bytes.size());
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void ChildProcess::closeStdin()
{
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
}

bool ChildProcess::running()
{
    if (reaped_) {
        return false;
    }
    // WNOHANG polls without blocking and stores the wait status on reaping; an error from
    // `waitpid` counts as still running.
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

int ChildProcess::stop()
{
    // Closing stdin first lets a child that reads until end of input exit on its own. SIGTERM then
    // gets up to 200 × 10 ms = 2 s before SIGKILL.
    closeStdin();
    if (pid_ > 0 && running()) {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
    }
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    }
    // A second call finds the child reaped and returns the same status; a child that was never
    // reaped returns 0.
    return status_;
}

// Returns the raw status from `std::system`, not a decoded exit code.
int runShell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace orvane::testing
