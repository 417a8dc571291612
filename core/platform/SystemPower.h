#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace orvane::platform {

enum class SystemPowerAction { shutdown, hibernate };

// How a power request ended within its wait.
struct SystemPowerResult {
    enum class Kind {
        accepted,     // the program exited with status 0
        stillRunning, // still running when the wait ended; taken as accepted
        failed,       // exited with another status, or ended by a signal
    };
    Kind kind = Kind::accepted;
    int exitStatus = 0;
    // The program's standard error, raw bytes, only for `failed`.
    std::string errorOutput;

    bool operator==(const SystemPowerResult&) const = default;
};

// The request program could not be started.
struct SystemPowerStartError {
    std::string message;
    const std::string& description() const { return message; }
    bool operator==(const SystemPowerStartError&) const = default;
};

using SystemPowerOutcome = std::expected<SystemPowerResult, SystemPowerStartError>;

// Asks the operating system to shut the computer down or hibernate it.
// The one way the application reaches the machine's power state, so that
// tests and the simulated mode put a recording fake in its place.
//
// Threads: `request` blocks (for at most the implementation's wait) and is
// called from a worker thread, one request at a time.
class SystemPower {
public:
    virtual ~SystemPower() = default;
    virtual SystemPowerOutcome request(SystemPowerAction action) = 0;
    // True when requests are only recorded, never carried out (the
    // simulator demo): what is written about them must say so.
    virtual bool isSimulated() const { return false; }
};

// Starts one program per action as a separate process (standard input and
// output on /dev/null, standard error captured) and waits for it at most
// `waitLimit`. A program still running then is left to finish on its own
// and reaped in the background.
class ProgramSystemPower final : public SystemPower {
public:
    // Each command is the program path followed by its arguments.
    ProgramSystemPower(std::vector<std::string> shutdownCommand, std::vector<std::string> hibernateCommand,
                       std::chrono::milliseconds waitLimit = std::chrono::seconds(3));

    SystemPowerOutcome request(SystemPowerAction action) override;

private:
    std::vector<std::string> shutdownCommand_;
    std::vector<std::string> hibernateCommand_;
    std::chrono::milliseconds waitLimit_;
};

// Runs `command` as described for ProgramSystemPower.
SystemPowerOutcome runPowerProgram(const std::vector<std::string>& command, std::chrono::milliseconds waitLimit);

}  // namespace orvane::platform
