/*
 * Checks that classifyFailure turns each transport, framing, parse and command-building error into
 * one CommandFailure whose kind, flags and description come from the error alone, and that
 * isTimeoutLikeError agrees with its unanswered flag. It then checks the texts built from a
 * classified failure for device-control and connect attempts. Last, it traces the half-second
 * spacing CommandSequencer keeps between the end of one command and the start of the next.
 */
#include "controller/CommandFailure.h"
#include "controller/CommandSequencer.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using transport::CypressUsbHidError;
using transport::IndexedStringUsbError;
using Kind = CommandFailure::Kind;

TEST(CommandFailureTest, ErrorsAreClassifiedOnceByTypeAndByTheirTransportsPhrases)
{
    // Each row gives an error, the kind it must classify as and the three flags expected;
    // unanswered marks the errors where the UPS gave no reply at all.
    struct Case {
        const char* name;
        transport::TransportError error;
        Kind kind;
        bool unanswered;
        bool unsupported;
        bool cableHint;
    };
    const std::vector<Case> cases = {
        {"HID read time-out", CypressUsbHidError::readTimeout(), Kind::readTimeout, true, false, false},
        {"HID reply without its end", CypressUsbHidError::noResponseTerminator("(230"), Kind::missingTerminator, false,
         false, false},
        {"HID device not found", CypressUsbHidError::deviceNotFound(0x0665, 0x5161), Kind::other, false, false, true},
        {"HID write failed", CypressUsbHidError::writeFailed(-5), Kind::other, false, false, false},
        // "UPS No Ack" six times over: the string-descriptor transport's time-out.
        {"string-descriptor time-out", IndexedStringUsbError::timedOut(6), Kind::noAck, true, false, false},
        // Gone, and asking for the cable: gone comes first.
        {"string-descriptor device gone", IndexedStringUsbError::deviceDisconnected(), Kind::deviceGone, false, false,
         true},
        {"string-descriptor device not found", IndexedStringUsbError::deviceNotFound(1, 0), Kind::other, false, false,
         true},
        {"a command the string descriptors cannot carry",
         transport::IndexedStringFramingError::unsupportedCommand("S.2R9999"), Kind::other, false, true, false},
        {"a reply that does not parse", protocol::UpsStatus::ParseError::emptyReply(), Kind::other, false, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandFailure f = classifyFailure(c.error);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.unanswered, c.unanswered);
        // isTimeoutLikeError is checked against the same column as unanswered, so the two
        // classifications cannot drift apart.
        EXPECT_EQ(isTimeoutLikeError(c.error), c.unanswered);
        EXPECT_EQ(f.unsupported, c.unsupported);
        EXPECT_EQ(f.cableHint, c.cableHint);
        // The description is taken from the error unchanged, so the texts built later can append
        // it as it stands.
        EXPECT_EQ(f.description, c.error.description());
    }
}

TEST(CommandFailureTest, FailureTexts)
{
    const CommandFailure writeFailed = classifyFailure(CypressUsbHidError::writeFailed(-5));
    // An ordinary failure keeps the caller's prefix and appends the error's own description.
    EXPECT_EQ(deviceControlFailureMessage("切換蜂鳴器失敗: ", writeFailed), "切換蜂鳴器失敗: " + writeFailed.description);
    // An unsupported command drops the prefix for a fixed not-yet-supported text, even when the
    // raw error is passed instead of a classified failure.
    EXPECT_EQ(deviceControlFailureMessage("切換蜂鳴器失敗: ",
                                          transport::IndexedStringFramingError::unsupportedCommand("Q")),
              "設備控制指令送出失敗,此功能目前還未支援");
    // A command that could not be built is a failure of its own text.
    EXPECT_EQ(deviceControlFailureMessage("指令送出失敗: ", classifyFailure(protocol::MegatecCommandError{"範圍須為 1~99"})),
              "指令送出失敗: 範圍須為 1~99");

    // With a cable hint the connect text asks to check the USB cable and leaves out the error
    // description.
    EXPECT_EQ(connectFailureMessage(classifyFailure(CypressUsbHidError::deviceNotFound(0x0665, 0x5161))),
              "連線失敗(請確認 UPS 的 USB 排線已正確插好)");
    const auto noLibrary = IndexedStringUsbError::libraryUnavailable();
    // Without a cable hint the connect text is a fixed prefix followed by the description.
    EXPECT_EQ(connectFailureMessage(classifyFailure(noLibrary)), "連線失敗: " + noLibrary.description());
}

TEST(CommandSequencerTest, CommandsStartHalfASecondAfterTheLastOneEnded)
{
    using std::chrono::milliseconds;
    const SteadyTimePoint t0 = SteadyTimePoint{} + std::chrono::hours(1);
    CommandSequencer sequencer;
    EXPECT_EQ(sequencer.waitBefore(t0), Duration::zero());  // nothing sent yet
    sequencer.commandEnded(t0);
    struct Case {
        int afterMs;
        int waitMs;
    };
    // Last command ended at t0 with 500 ms spacing: asking 1 ms later waits 499 ms, at 499 ms
    // waits 1 ms, and at 500 ms or any later time it waits nothing, never a negative amount.
    for (const Case& c : {Case{0, 500}, Case{1, 499}, Case{499, 1}, Case{500, 0}, Case{3000, 0}}) {
        SCOPED_TRACE(c.afterMs);
        EXPECT_EQ(sequencer.waitBefore(t0 + milliseconds(c.afterMs)), milliseconds(c.waitMs));
    }
    // Two commands that waited together: once the first has gone out and
    // ended, the second waits again.
    sequencer.commandEnded(t0 + milliseconds(800));
    // The later end time replaces the earlier one: asked at 800 ms, just as the second command
    // ended, the wait is the full 500 ms again.
    EXPECT_EQ(sequencer.waitBefore(t0 + milliseconds(800)), milliseconds(500));
}
