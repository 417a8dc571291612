/*
 * Runs a user's program as a child process in its own process group and waits for it until it
 * exits or its time limit passes. runProgram prepares everything the child needs before fork:
 * argument and environment pointer arrays and the supplementary groups. This is because the child
 * may only make async-signal-safe calls. Two close-on-exec pipes connect the processes: one
 * carries the program's combined output, and the other carries an errno if setup or exec fails in
 * becomeProgram. The parent then polls the output in short slices while checking the leader with
 * waitpid, and on timeout sends SIGTERM and then SIGKILL to the group. programProblem is a
 * separate check of a program path.
 */
#include "actions/ActionProgram.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::actions {

namespace {

using Clock = std::chrono::steady_clock;

ProgramStartError startError(const std::string& what, int error)
{
    // Gives messages such as "fork: " followed by the system's text for the errno.
    return {what + ": " + std::strerror(error)};
}

// The monitor's environment with `extra` put in place of any variable of
// the same name, as "NAME=value" strings.
std::vector<std::string> environmentFor(const std::vector<std::pair<std::string, std::string>>& extra)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        // The name is everything before the first '='; an entry without '=' is compared whole.
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& v) { return v.first == name; });
        if (!replaced) {
            out.emplace_back(entry);
        }
    }
    // Added after all inherited entries; a name given twice in `extra` appears twice.
    for (const auto& [name, value] : extra) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers point into `strings`' buffers, so they stay valid only while `strings` is alive and
// unchanged; the trailing null is the terminator execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Keeps the last outputTailBytes of what is appended.
void keepTail(std::string& tail, const char* data, size_t n)
{
    tail.append(data, n);
    // For example, a 4000-byte tail plus 200 new bytes is 4200, so the first 104 bytes are
    // dropped.
    if (tail.size() > outputTailBytes) {
        tail.erase(0, tail.size() - outputTailBytes);
    }
}

// Reads what the pipe holds now, or waits for it at most `wait`. False once
// the pipe is closed (every writer gone).
bool readOutput(int fd, std::string& tail, std::chrono::milliseconds wait)
{
    pollfd watch{fd, POLLIN, 0};
    // A negative wait would make poll block indefinitely, so an overdue wait becomes 0; a timeout
    // or a poll error counts as still open.
    const int ready = ::poll(&watch, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    if (ready <= 0) {
        return true;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        keepTail(tail, buffer, static_cast<size_t>(n));
        return true;
    }
    // A read of 0 is end of file; EINTR and EAGAIN keep the pipe open, and any other read error is
    // treated as closed.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Signal 0 sends nothing and only probes the group; ESRCH means no process is left in it.
bool groupGone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// Tells the parent why the program could not be started, and ends the child.
[[noreturn]] void failChild(int statusFd, int error)
{
    // _exit skips the atexit handlers and stdio buffers copied from the parent; 127 is the exit
    // status seen if the parent never reads the errno.
    [[maybe_unused]] ssize_t ignored = ::write(statusFd, &error, sizeof error);
    ::_exit(127);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeProgram(const ProgramRun& run, char* const* argv, char* const* envp, int outputFd,
                                int statusFd, const std::vector<gid_t>& groups)
{
    // As group leader, the child lets kill(-pid) reach everything it starts too.
    if (::setpgid(0, 0) != 0) {
        failChild(statusFd, errno);
    }
    // If the /dev/null descriptor lands above 2, the close_range below closes it at exec as well.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(outputFd, 1) < 0 || ::dup2(outputFd, 2) < 0) {
        failChild(statusFd, errno);
    }
    // Nothing else of the monitor's reaches the program (its sockets, its
    // files): closed at exec, the status pipe with them.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The monitor's blocked and ignored signals are not the program's.
    sigset_t none;
    // Ignored dispositions survive exec while caught ones reset, so the loop below matters most
    // for signals the monitor ignores, such as SIGPIPE.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD}) {
        ::sigaction(sig, &fallback, nullptr);
    }
    if (run.runAs) {
        // The order is required: after setuid the process no longer has the privilege to change
        // its groups or gid.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(run.runAs->gid) != 0 ||
            ::setuid(run.runAs->uid) != 0) {
            failChild(statusFd, errno);
        }
    }
    ::execve(argv[0], argv, envp);
    // execve returns only on failure.
    failChild(statusFd, errno);
}

}  // namespace

std::expected<ProgramOutcome, ProgramStartError> runProgram(const ProgramRun& run)
{
    if (run.command.empty()) {
        return std::unexpected(ProgramStartError{"no program given"});
    }
    // The run is const, so arguments are copied so that data() gives the writable char* that
    // execve's argv takes.
    std::vector<std::string> arguments = run.command;
    std::vector<std::string> environment = environmentFor(run.environment);
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(environment);
    std::vector<gid_t> groups;
    if (run.runAs) {
        int count = 32;
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(run.runAs->userName.c_str(), run.runAs->gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            ::getgrouplist(run.runAs->userName.c_str(), run.runAs->gid, groups.data(), &count);
        }
        groups.resize(static_cast<size_t>(std::max(count, 0)));
    }

    int outputEnds[2];
    // The child's dup2 copies on 1 and 2 do not carry close-on-exec, so they alone survive exec,
    // while the originals close.
    if (::pipe2(outputEnds, O_CLOEXEC) != 0) {
        return std::unexpected(startError("pipe", errno));
    }
    platform::FileDescriptor outputRead(outputEnds[0]);
    platform::FileDescriptor outputWrite(outputEnds[1]);
    int statusEnds[2];
    if (::pipe2(statusEnds, O_CLOEXEC) != 0) {
        return std::unexpected(startError("pipe", errno));
    }
    platform::FileDescriptor statusRead(statusEnds[0]);
    platform::FileDescriptor statusWrite(statusEnds[1]);

    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(startError("fork", errno));
    }
    if (pid == 0) {
        becomeProgram(run, argv.data(), envp.data(), outputWrite.get(), statusWrite.get(), groups);
    }
    // The group exists from here on, whichever of parent and child gets there first.
    ::setpgid(pid, pid);
    // The parent must release its write ends here; otherwise the status read below would never see
    // end of file after a successful exec, and the output pipe would never close.
    outputWrite.reset();
    statusWrite.reset();

    int childError = 0;
    ssize_t got;
    do {
        // A full int means the child reported a failed setup or exec; 0 bytes means the write end
        // closed at a successful exec.
        got = ::read(statusRead.get(), &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int ignored = 0;
        // The failed child is reaped here so that it does not remain a zombie.
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(startError(run.command.front(), childError));
    }

    ProgramOutcome outcome;
    const int fd = outputRead.get();
    bool outputOpen = true;
    int status = 0;
    // ECHILD means the leader was already reaped by an earlier call, so it still counts as exited;
    // `status` is filled only on the call that reaps it.
    auto leaderExited = [&] {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        return waited == pid || (waited < 0 && errno == ECHILD);
    };
    // Short slices: the exit itself is only seen by waitpid.
    auto pause = [&](Clock::time_point until) {
        // For example, 7 ms left gives a 7 ms slice, 500 ms left gives 20 ms, and an overdue
        // deadline gives 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        const auto slice = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(20));
        if (outputOpen) {
            outputOpen = readOutput(fd, outcome.outputTail, slice);
        } else {
            std::this_thread::sleep_for(slice);
        }
    };

    const auto deadline = started + run.timeLimit;
    bool exited = false;
    while (!(exited = leaderExited()) && Clock::now() < deadline) {
        pause(deadline);
    }
    if (!exited) {
        // The timedOut kind is kept below even if the status shows a signal, since that signal was
        // ours.
        outcome.kind = ProgramOutcome::Kind::timedOut;
        ::kill(-pid, SIGTERM);
        const auto graceEnd = Clock::now() + run.killGrace;
        bool leaderGone = false;
        while (Clock::now() < graceEnd) {
            // Once the leader is reaped, later waitpid calls give ECHILD, which still counts as
            // exited; the loop ends early only when the whole group is gone.
            leaderGone = leaderGone || leaderExited();
            if (leaderGone && groupGone(pid)) {
                break;
            }
            pause(graceEnd);
        }
        ::kill(-pid, SIGKILL);
        if (!leaderGone) {
            // This blocking wait cannot last long: the leader has just been sent SIGKILL.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // What is already in the pipe; a background process still holding it
    // cannot keep us here.
    for (int reads = 0; outputOpen && reads < 256; ++reads) {
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, 0) <= 0) {
            break;
        }
        outputOpen = readOutput(fd, outcome.outputTail, std::chrono::milliseconds(0));
    }
    if (outcome.kind != ProgramOutcome::Kind::timedOut) {
        if (WIFEXITED(status)) {
            outcome.kind = ProgramOutcome::Kind::exited;
            outcome.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.kind = ProgramOutcome::Kind::signalled;
            outcome.signal = WTERMSIG(status);
        }
    }
    return outcome;
}

// The checks run in order, so the first failing one is reported. stat follows symbolic links, and
// access checks against the real user and group ids.
std::optional<ProgramProblem> programProblem(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        return ProgramProblem::notAbsolute;
    }
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        return ProgramProblem::missing;
    }
    if (!S_ISREG(info.st_mode)) {
        return ProgramProblem::notAFile;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        return ProgramProblem::notExecutable;
    }
    return std::nullopt;
}

}  // namespace orvane::actions
