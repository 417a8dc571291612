/*
 * Runs a power program as a child process and judges how it ended within a wait limit.
 * runPowerProgram spawns the command with standard input and output on /dev/null and standard
 * error on a pipe. It then alternates between a WNOHANG waitpid and 20 ms reads of that pipe until
 * the child exits or the deadline passes. A child still running at the deadline is reported
 * stillRunning and reaped by a detached thread. A non-zero exit or a signal gives failed, with the
 * exit status and up to 64 KiB of captured error text. ProgramSystemPower only picks the command
 * for the action.
 */
#include "platform/SystemPower.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so the child gets this process's environment.
extern char** environ;

namespace orvane::platform {

namespace {

// Enough for any error text a power request prints; more is dropped.
constexpr size_t errorOutputCap = 64 * 1024;

SystemPowerStartError startError(const char* what, int error)
{
    return {std::string(what) + ": " + std::strerror(error)};
}

}  // namespace

ProgramSystemPower::ProgramSystemPower(std::vector<std::string> shutdownCommand,
                                       std::vector<std::string> hibernateCommand,
                                       std::chrono::milliseconds waitLimit)
    : shutdownCommand_(std::move(shutdownCommand)),
      hibernateCommand_(std::move(hibernateCommand)),
      waitLimit_(waitLimit)
{
}

SystemPowerOutcome ProgramSystemPower::request(SystemPowerAction action)
{
    // Any action other than hibernate runs the shutdown command.
    return runPowerProgram(action == SystemPowerAction::hibernate ? hibernateCommand_ : shutdownCommand_, waitLimit_);
}

SystemPowerOutcome runPowerProgram(const std::vector<std::string>& command, std::chrono::milliseconds waitLimit)
{
    if (command.empty()) {
        return std::unexpected(SystemPowerStartError{"no program given"});
    }
    int pipeEnds[2];
    // Both ends are close-on-exec, so the child receives the pipe only through the dup2 onto
    // descriptor 2.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return std::unexpected(startError("pipe", errno));
    }
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // dup2 clears close-on-exec on the copy, so only standard error stays.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);

    std::vector<char*> argv;
    for (const auto& part : command) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path, such as "/usr/bin/env". It
    // reports failure through its return value, not errno.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected(startError(argv[0], spawned));
    }
    // The parent gives up its write end here. End of file on readEnd (n == 0 below) can come only
    // when no process still holds a write end.
    writeEnd.reset();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + waitLimit;
    std::string errorOutput;
    bool errorOutputOpen = true;
    int status = 0;
    bool exited = false;
    while (true) {
        // WNOHANG lets the loop go on reading standard error between checks for the exit.
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            exited = true;
            break;
        }
        if (waited < 0 && errno != EINTR) {
            // Not ours to wait for any more; nothing to judge.
            return SystemPowerResult{SystemPowerResult::Kind::stillRunning, 0, {}};
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            break;
        }
        if (errorOutputOpen) {
            pollfd watch{readEnd.get(), POLLIN, 0};
            // Short slices: the exit itself is only seen by waitpid.
            const int ready = ::poll(&watch, 1, static_cast<int>(std::min<int64_t>(left.count(), 20)));
            if (ready > 0) {
                char buffer[4096];
                const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
                if (n > 0) {
                    // Past the cap, bytes are still read but dropped, so a talkative child does
                    // not stall on a full pipe. With 65000 bytes kept and 4096 read, only 536 are
                    // appended.
                    if (errorOutput.size() < errorOutputCap) {
                        errorOutput.append(buffer, std::min<size_t>(static_cast<size_t>(n),
                                                                    errorOutputCap - errorOutput.size()));
                    }
                } else if (n == 0) {
                    // The child closed standard error. From here the loop sleeps in short slices
                    // instead of polling.
                    errorOutputOpen = false;
                }
            }
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(20)));
        }
    }

    if (!exited) {
        // Reap it whenever it ends, so that it never lingers as a zombie.
        std::thread([pid] {
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return SystemPowerResult{SystemPowerResult::Kind::stillRunning, 0, {}};
    }
    // Exit status 0 is accepted, and any error text read is discarded.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return SystemPowerResult{SystemPowerResult::Kind::accepted, 0, {}};
    }
    // Read what is left; a descendant still holding the pipe cannot keep
    // us past the deadline.
    while (errorOutputOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watch{readEnd.get(), POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        if (errorOutput.size() < errorOutputCap) {
            errorOutput.append(buffer, std::min<size_t>(static_cast<size_t>(n), errorOutputCap - errorOutput.size()));
        }
    }
    // A death by signal is reported shell-style as 128 plus the signal number: SIGTERM (15) gives
    // 143.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return SystemPowerResult{SystemPowerResult::Kind::failed, exitStatus, std::move(errorOutput)};
}

}  // namespace orvane::platform
