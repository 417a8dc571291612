/*
 * Checks runPowerProgram, which starts a program and waits a limited time for it, and
 * ProgramSystemPower, which runs one program per action. A zero exit is accepted. A non-zero exit
 * or a signal counts as failed, with the captured standard error. A program still running when the
 * wait ends is stillRunning. A program that cannot start gives an error.
 */
#include "platform/SystemPower.h"

#include <gtest/gtest.h>

using namespace orvane::platform;
using Kind = SystemPowerResult::Kind;

namespace {

// Runs a script through /bin/sh -c, so each case can set its exit code, output and signals in one
// line.
std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

}  // namespace

TEST(ProgramSystemPowerTest, OutcomesOfTheRequestProgram)
{
    struct Case {
        const char* name;
        std::string script;
        Kind kind;
        int exitStatus;
        std::string errorOutput;
    };
    // A signal death is reported as 128 plus the signal number, so kill -9 gives 137. Standard
    // error is kept only on failure: the accepted run that writes a note expects empty output.
    // exec makes sleep replace the shell, so the process itself outlives the 500 ms wait.
    const std::vector<Case> cases = {
        {"accepted", "exit 0", Kind::accepted, 0, ""},
        {"accepted with chatter", "echo note >&2; exit 0", Kind::accepted, 0, ""},
        {"refused", "echo 'Failed to hibernate' >&2; exit 3", Kind::failed, 3, "Failed to hibernate\n"},
        {"only standard error is kept", "echo out; printf err >&2; exit 1", Kind::failed, 1, "err"},
        {"ended by a signal", "kill -9 $$", Kind::failed, 128 + 9, ""},
        {"still running at the end of the wait", "exec sleep 2", Kind::stillRunning, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = runPowerProgram(shell(c.script), std::chrono::milliseconds(500));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, (SystemPowerResult{c.kind, c.exitStatus, c.errorOutput}));
    }
}

TEST(ProgramSystemPowerTest, EachActionRunsItsOwnProgram)
{
    ProgramSystemPower power(shell("echo shutdown >&2; exit 1"), shell("echo hibernate >&2; exit 1"));
    EXPECT_EQ(power.request(SystemPowerAction::shutdown)->errorOutput, "shutdown\n");
    EXPECT_EQ(power.request(SystemPowerAction::hibernate)->errorOutput, "hibernate\n");
}

TEST(ProgramSystemPowerTest, MissingProgramIsAStartError)
{
    const auto outcome = runPowerProgram({"/nonexistent/power-request"}, std::chrono::milliseconds(500));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(outcome.error().description().find("/nonexistent/power-request"), std::string::npos);
    // An empty argument list also counts as a start error.
    EXPECT_FALSE(runPowerProgram({}, std::chrono::milliseconds(500)).has_value());
}
