// The user's programs as real processes: what they are given, how they are
// ended, what is kept of their output.

#include "actions/ActionProgram.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::actions;
using namespace std::chrono_literals;
using orvane::test::TempDir;

namespace {

// A start failure is recorded as a test failure, and an empty outcome is returned so the test can
// carry on.
ProgramOutcome runOk(const ProgramRun& run)
{
    auto outcome = runProgram(run);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
    return outcome ? *outcome : ProgramOutcome{};
}

// Whether process `pid` is gone (or only a zombie left for its new parent).
bool processGone(pid_t pid)
{
    // The first three fields of /proc/<pid>/stat are the pid, the name and the state. An
    // unreadable file means the process has left the table.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return !(stat >> pidText >> name >> state) || state == "Z";
}

// A killed process may take a moment to be gone from the process table.
bool goneWithinTwoSeconds(pid_t pid)
{
    // Checks up to 100 times, 20 ms apart, which gives about two seconds.
    for (int i = 0; i < 100 && !processGone(pid); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    return processGone(pid);
}

pid_t readPid(const std::filesystem::path& file)
{
    // Polls for up to about two seconds while the shell writes its child's pid, and gives 0 if no
    // valid pid appears.
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

TEST(ActionProgram, HostileValuesReachTheProgramIntactAndAreNeverRun)
{
    TempDir dir;
    const std::string marker = (dir.path() / "ran").string();
    // The value holds quotes, command substitutions, a semicolon, a newline, a variable and a
    // glob. If any shell interpreted it, the marker file would be created.
    const std::string hostile = "UPS \"1\" 'a' $(touch " + marker + ") `touch " + marker + "`; touch " + marker +
                                "\nsecond line $HOME *";
    ProgramRun run{.command = {"/usr/bin/printenv", "UPS_NAME"},
                   .environment = {{"UPS_NAME", hostile}, {"UPS_EVENT", "utilityFailure"}}};
    const ProgramOutcome outcome = runOk(run);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.outputTail, hostile + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));

    // An argument is passed as it is, not read by a shell either.
    run.command = {"/bin/echo", "$(touch " + marker + ")"};
    EXPECT_EQ(runOk(run).outputTail, "$(touch " + marker + ")\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ActionProgram, InheritsNoneOfTheMonitorsOpenFiles)
{
    // A descriptor duplicated with F_DUPFD lacks FD_CLOEXEC, so it stays open across exec unless
    // runProgram closes it.
    const int fd = ::fcntl(STDERR_FILENO, F_DUPFD, 50);  // open across exec, as a socket may be
    ASSERT_GE(fd, 50);
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fd) + " && echo open || echo closed";
    const ProgramOutcome outcome = runOk({.command = {"/bin/sh", "-c", probe}});
    ::close(fd);
    EXPECT_EQ(outcome.outputTail, "closed\n");
}

TEST(ActionProgram, ReplacesAnInheritedVariableOfTheSameName)
{
    ::setenv("UPS_CHARGE", "stale", 1);
    const ProgramOutcome outcome =
        runOk({.command = {"/usr/bin/printenv", "UPS_CHARGE"}, .environment = {{"UPS_CHARGE", "42"}}});
    ::unsetenv("UPS_CHARGE");
    EXPECT_EQ(outcome.outputTail, "42\n");
}

TEST(ActionProgram, HowItEnded)
{
    const struct {
        const char* name;
        std::vector<std::string> command;
        ProgramOutcome::Kind kind;
        int exitStatus;
        int signal;
        std::string output;
    } cases[] = {
        {"success", {"/bin/sh", "-c", "echo done"}, ProgramOutcome::Kind::exited, 0, 0, "done\n"},
        {"exit status", {"/bin/sh", "-c", "echo oops >&2; exit 3"}, ProgramOutcome::Kind::exited, 3, 0, "oops\n"},
        {"killed by itself", {"/bin/sh", "-c", "kill -KILL $$"}, ProgramOutcome::Kind::signalled, 0, SIGKILL, ""},
        {"reads nothing from stdin", {"/bin/cat"}, ProgramOutcome::Kind::exited, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "exit status" case shows that stderr lands in the same tail. The cat case shows that
        // stdin is at end of file, because otherwise cat would wait until the 5 s limit.
        const ProgramOutcome outcome = runOk({.command = c.command, .timeLimit = 5s});
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.exitStatus, c.exitStatus);
        EXPECT_EQ(outcome.signal, c.signal);
        EXPECT_EQ(outcome.outputTail, c.output);
    }
}

TEST(ActionProgram, KeepsTheLastFourKilobytesOfItsOutput)
{
    // 3000 lines of "line N": the tail ends with the last one.
    const ProgramOutcome outcome =
        runOk({.command = {"/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do i=$((i+1)); echo line $i; done"}});
    // The output is 9×7 + 90×8 + 900×9 + 2001×10 = 28893 bytes, well over the tail size, so only
    // the end is kept.
    ASSERT_EQ(outcome.outputTail.size(), outputTailBytes);
    EXPECT_TRUE(outcome.outputTail.ends_with("line 2999\nline 3000\n"));
}

TEST(ActionProgram, AHungProgramAndItsChildrenEndAtTheLimit)
{
    TempDir dir;
    const std::string pidFile = (dir.path() / "child").string();
    // The limit ends the shell while its background sleep still runs. The test then requires that
    // child to be gone as well, and the output written before the limit is still kept.
    const ProgramOutcome outcome =
        runOk({.command = {"/bin/sh", "-c", "sleep 60 & echo $! > " + pidFile + "; echo waiting; wait"},
               .timeLimit = 300ms,
               .killGrace = 2s});
    EXPECT_EQ(outcome.kind, ProgramOutcome::Kind::timedOut);
    EXPECT_EQ(outcome.outputTail, "waiting\n");
    const pid_t child = readPid(pidFile);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(goneWithinTwoSeconds(child));
}

TEST(ActionProgram, AProgramThatIgnoresTheRequestIsKilledAfterTheGrace)
{
    TempDir dir;
    const std::string pidFile = (dir.path() / "child").string();
    // The trap makes the shell ignore SIGTERM, and the ignored disposition is inherited by the
    // sleep. Only the kill sent after the 300 ms grace can end either of them.
    const ProgramOutcome outcome = runOk(
        {.command = {"/bin/sh", "-c", "trap '' TERM; sleep 60 & echo $! > " + pidFile + "; while :; do sleep 1; done"},
         .timeLimit = 200ms,
         .killGrace = 300ms});
    EXPECT_EQ(outcome.kind, ProgramOutcome::Kind::timedOut);
    const pid_t child = readPid(pidFile);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(goneWithinTwoSeconds(child));
}

TEST(ActionProgram, WhatItLeavesInTheBackgroundDoesNotHoldItUp)
{
    // Its output would come seconds later, through the same pipe.
    const ProgramOutcome outcome =
        runOk({.command = {"/bin/sh", "-c", "(sleep 2; echo late) & echo now"}, .timeLimit = 10s});
    // The background subshell holds the output pipe open for 2 s. The run still ends when the
    // shell exits, and "late" is not captured.
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.outputTail, "now\n");
}

TEST(ActionProgram, StartFailuresAndProgramProblems)
{
    TempDir dir;
    const auto script = dir.path() / "script";
    // Mode 0644 leaves the script without an execute bit, so running it fails with Permission
    // denied.
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    ::chmod(script.c_str(), 0644);

    auto missing = runProgram({.command = {(dir.path() / "absent").string()}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos) << missing.error().message;
    auto notExecutable = runProgram({.command = {script.string()}});
    ASSERT_FALSE(notExecutable);
    EXPECT_NE(notExecutable.error().message.find("Permission denied"), std::string::npos);

    // A relative or empty path is not absolute, a directory is not a file, and /bin/sh has no
    // problem.
    const struct {
        std::string path;
        std::optional<ProgramProblem> problem;
    } cases[] = {
        {"stop-vms", ProgramProblem::notAbsolute},
        {"", ProgramProblem::notAbsolute},
        {(dir.path() / "absent").string(), ProgramProblem::missing},
        {dir.path().string(), ProgramProblem::notAFile},
        {script.string(), ProgramProblem::notExecutable},
        {"/bin/sh", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(programProblem(c.path), c.problem);
    }
}

}  // namespace
