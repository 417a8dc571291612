#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace orvane::actions {

// Who a program runs as when the monitor may choose (a service run by
// root): the user's ids and its supplementary groups are set in the child
// before the program starts.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string userName;  // for the supplementary groups
};

// One run of a user's program for an event.
struct ProgramRun {
    // The executable's path followed by its arguments, passed as they are:
    // no shell sees them.
    std::vector<std::string> command{};
    // Added to the monitor's own environment, replacing a variable of the
    // same name. Values are passed as bytes, never interpreted.
    std::vector<std::pair<std::string, std::string>> environment{};
    // At this limit the program's whole process group is asked to end
    // (SIGTERM), and `killGrace` later forced to (SIGKILL).
    std::chrono::milliseconds timeLimit{30'000};
    std::chrono::milliseconds killGrace{5'000};
    std::optional<RunAs> runAs{};
};

// How a run ended.
struct ProgramOutcome {
    enum class Kind {
        exited,      // `exitStatus` holds its exit status
        signalled,   // ended by signal `signal`, not by us
        timedOut,    // still running at its limit, ended by us
    };
    Kind kind = Kind::exited;
    int exitStatus = 0;
    int signal = 0;
    std::chrono::milliseconds elapsed{0};
    // The last `outputTailBytes` of its standard output and error together,
    // raw bytes.
    std::string outputTail;

    bool succeeded() const { return kind == Kind::exited && exitStatus == 0; }
};

inline constexpr size_t outputTailBytes = 4096;

// The program could not be started (not found, not executable, the user
// could not be taken on); `message` says why, in English, for the log.
struct ProgramStartError {
    std::string message;
    const std::string& description() const { return message; }
};

// Starts the program in a process group of its own (standard input on
// /dev/null, standard output and error into one pipe) and waits until it
// exits or its limit has passed. Once the program itself has exited, what
// it left running in the background is left alone, and output still to
// come from it is not waited for.
//
// Threads: blocks for at most timeLimit + killGrace and a moment; call it
// from a worker thread, never from the controller's context or the UI.
std::expected<ProgramOutcome, ProgramStartError> runProgram(const ProgramRun& run);

// Why a path cannot be an action's program.
enum class ProgramProblem { notAbsolute, missing, notAFile, notExecutable };

// What stops `path` from being run as an action's program, or nothing when
// it is an absolute path to a regular file this process may execute.
std::optional<ProgramProblem> programProblem(const std::string& path);

}  // namespace orvane::actions
