/*
 * Drives UpsPollController's device-control operations (self-tests, cancel, beeper and output
 * toggles) against scripted UPSes on virtual time through the Rig. It checks what goes out on the
 * transport, the messages shown, the history events logged and the self-test grace kept by the
 * poll failure policy. SwitchableUps answers polls with a status that follows the commands it
 * obeyed, so a toggle can be confirmed or left unconfirmed by later polls. Most action commands go
 * unanswered with a 3 s read time-out, and the controller must still count them as sent.
 */
#include "ControllerRig.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using namespace orvane::controller::testing;

namespace {

// A HID write failure; its description is what the failure texts append.
transport::TransportError writeFailed() { return transport::CypressUsbHidError::writeFailed(-5); }
// The error the string-descriptor framing gives for a command it cannot carry, which the
// controller reports as not yet supported.
transport::TransportError unsupported(std::string command)
{
    return transport::IndexedStringFramingError::unsupportedCommand(std::move(command));
}

// The UPS with its beeper or output state following the commands it gets
// (or not, when `obeys` is false).
struct SwitchableUps {
    bool beeperOn = true;
    bool outputOn = true;
    bool obeys = true;
    // When set, every action command fails after 0.1 s with this error and no state changes.
    std::optional<transport::TransportError> actionError;

    UpsScript script()
    {
        UpsScript s;
        // Output 000.0 reads as output off, and the last flag digit follows beeperOn, so a poll
        // after a toggle shows whether it took effect.
        s.status = [this] {
            const std::string output = outputOn ? "230.0" : "000.0";
            return ScriptedReply{"(230.0 229.0 " + output + " 025 50.0 27.0 30.0 0000000" + (beeperOn ? "1" : "0"), 0.1};
        };
        s.action = [this](std::string_view command) -> ScriptedReply {
            if (actionError) {
                return {std::unexpected(*actionError), 0.1};
            }
            // With obeys false no state ever changes, so a toggle can never be confirmed by a
            // poll.
            if (obeys && command == "Q\r") {
                beeperOn = !beeperOn;
            }
            if (obeys && command == "C\r") {
                outputOn = true;
            }
            // Any command starting with S turns the output off.
            if (obeys && command.starts_with("S")) {
                outputOn = false;
            }
            // Even an obeyed command gets no reply, the same 3 s time-out a default UpsScript
            // gives.
            return {std::unexpected(readTimeout()), 3.0};
        };
        return s;
    }
};

}  // namespace

TEST(DeviceControlTest, NotConnectedTextsAndNothingSent)
{
    Rig rig;
    // With no device found, every operation must refuse with its not-connected text and send
    // nothing.
    rig.detach();
    rig.runFor(1);
    auto& c = *rig.controller;
    ASSERT_TRUE(rig.await(c.triggerSelfTest10SecondsAsync()));
    ASSERT_TRUE(rig.await(c.triggerSelfTestMinutesAsync(5)));
    ASSERT_TRUE(rig.await(c.triggerSelfTestUntilBatteryLowAsync()));
    ASSERT_TRUE(rig.await(c.cancelSelfTestAsync()));
    EXPECT_EQ(rig.result(c.toggleBeeperAsync()), false);
    EXPECT_EQ(rig.result(c.togglePowerAsync()), false);
    // The 10-second and battery-low tests share the self-test text, the beeper toggle has its own,
    // and the timed test, cancel and power toggle use the generic one.
    EXPECT_EQ(rig.texts("message"), (std::vector<std::string>{
                                        "message 尚未連線,無法觸發自我測試。", "message 尚未連線,無法執行這個操作。",
                                        "message 尚未連線,無法觸發自我測試。", "message 尚未連線,無法執行這個操作。",
                                        "message 尚未連線,無法切換蜂鳴器。", "message 尚未連線,無法執行這個操作。"}));
    // Refused operations log no history event.
    EXPECT_TRUE(rig.events().empty());
}

TEST(DeviceControlTest, TenSecondTestOnASilentUpsCountsAsSentAndGivesFifteenSecondsOfGrace)
{
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    ASSERT_TRUE(rig.await(rig.controller->triggerSelfTest10SecondsAsync()));
    const SteadyTimePoint sentAt = rig.harness.clock.steadyNow();
    EXPECT_EQ(rig.commands().back(), "T\r");
    EXPECT_EQ(rig.texts("message 已"), std::vector<std::string>{"message 已送出 10 秒自我測試指令。"});
    EXPECT_EQ(rig.events(), std::vector<std::string>{"自我測試|已觸發 10 秒自我測試"});
    // For the 10-second test the grace runs 15 s past the end of the send; the 5-minute test below
    // gets 315 s.
    EXPECT_EQ(rig.controller->pollFailurePolicy().selfTestGraceUntil(), sentAt + std::chrono::seconds(15));

    // Unreadable replies during the grace are not counted; after it they are.
    rig.transports.back()->setResponder([](std::string_view) { return ScriptedReply{"garbage", 0.1}; });
    // 13 s of unreadable replies stays inside the 15 s grace, so nothing is counted; 6 s more, 19
    // s in all, passes it.
    rig.runFor(13);
    EXPECT_EQ(rig.controller->pollFailurePolicy().countedFailures(), 0);
    rig.runFor(6);
    EXPECT_GT(rig.controller->pollFailurePolicy().countedFailures(), 0);
}

TEST(DeviceControlTest, TimedSelfTestTextsAndGrace)
{
    // A replying and a silent UPS both count as sent; only the shown text differs.
    for (bool replies : {true, false}) {
        SCOPED_TRACE(replies ? "UPS replies" : "UPS silent");
        Rig rig;
        UpsScript ups;
        if (replies) {
            ups.action = [](std::string_view) { return ScriptedReply{"ACK", 0.1}; };
        }
        ASSERT_TRUE(rig.connect(ups));
        ASSERT_TRUE(rig.await(rig.controller->triggerSelfTestMinutesAsync(5)));
        // The minutes are sent as two digits, so 5 becomes T05.
        EXPECT_EQ(rig.commandTimes(*rig.transports.back(), "T05\r").size(), 1u);
        const std::string expected = replies ? "已送出自我測試 5 分鐘指令。"
                                             : "指令已送出(UPS 沒有回覆確認,對這類動作指令而言是正常現象)。";
        EXPECT_EQ(rig.shownMessages(), std::vector<std::string>{expected});
        EXPECT_EQ(rig.events(), std::vector<std::string>{"自我測試|已觸發自我測試 5 分鐘"});
        // 5 minutes is 300 s, and 15 s more gives the 315 s grace.
        EXPECT_EQ(rig.controller->pollFailurePolicy().selfTestGraceUntil(), rig.harness.clock.steadyNow() + std::chrono::seconds(315));
    }
}

TEST(DeviceControlTest, TimedSelfTestOutOfRangeSendsNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    const size_t before = rig.commands().size();
    // Zero lies outside 1 to 99, so the command cannot be built and its text becomes the failure.
    ASSERT_TRUE(rig.await(rig.controller->triggerSelfTestMinutesAsync(0)));
    // Only status polls may follow; no T command goes out.
    for (size_t i = before; i < rig.commands().size(); ++i) {
        EXPECT_EQ(rig.commands()[i], "Q1\r");
    }
    EXPECT_EQ(rig.texts("message 指令"), std::vector<std::string>{"message 指令送出失敗: 範圍須為 1~99"});
    EXPECT_EQ(rig.events(), std::vector<std::string>{"錯誤|指令送出失敗: 範圍須為 1~99"});
    // No grace is set when nothing was sent.
    EXPECT_EQ(rig.controller->pollFailurePolicy().selfTestGraceUntil(), std::nullopt);
}

TEST(DeviceControlTest, BatteryTestAndCancelSetTheTestWindow)
{
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    ASSERT_TRUE(rig.await(rig.controller->triggerSelfTestUntilBatteryLowAsync()));
    EXPECT_EQ(rig.commands().back(), "TL\r");
    // TL opens the battery-test window and CT closes it.
    EXPECT_TRUE(rig.controller->pollFailurePolicy().batteryTestActive());
    ASSERT_TRUE(rig.await(rig.controller->cancelSelfTestAsync()));
    EXPECT_EQ(rig.commands().back(), "CT\r");
    EXPECT_FALSE(rig.controller->pollFailurePolicy().batteryTestActive());
    EXPECT_EQ(rig.events(),
              (std::vector<std::string>{"自我測試|已觸發測試到電池低電壓", "自我測試|已送出取消自測指令"}));
    EXPECT_EQ(rig.texts("message 已"),
              (std::vector<std::string>{"message 已送出自我測試至低電壓指令。", "message 已送出取消自測指令。"}));
}

TEST(DeviceControlTest, FailedCommandsShowAndLogTheirTexts)
{
    Rig rig;
    UpsScript ups;
    std::optional<transport::TransportError> failure = writeFailed();
    // Captured by reference so the test can swap the error between calls.
    ups.action = [&failure](std::string_view) { return ScriptedReply{std::unexpected(*failure), 0.1}; };
    ASSERT_TRUE(rig.connect(ups));
    const std::string detail = writeFailed().description();

    ASSERT_TRUE(rig.await(rig.controller->cancelSelfTestAsync()));
    ASSERT_TRUE(rig.await(rig.controller->triggerSelfTest10SecondsAsync()));
    EXPECT_EQ(rig.result(rig.controller->toggleBeeperAsync()), false);
    // From here on, the power command fails as one the transport cannot carry.
    failure = unsupported("S.2R9999");
    EXPECT_EQ(rig.result(rig.controller->togglePowerAsync()), false);

    // The log keeps each operation's prefix plus the error description, while the cancel shows
    // only a hint and both toggles show a retry text; the unsupported power toggle logs the fixed
    // not-supported text.
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"錯誤|指令送出失敗,請確認UPS與裝置連線狀態: " + detail,
                                                      "錯誤|觸發自我測試失敗: " + detail, "錯誤|切換蜂鳴器失敗: " + detail,
                                                      "錯誤|設備控制指令送出失敗,此功能目前還未支援"}));
    EXPECT_EQ(rig.shownMessages(), (std::vector<std::string>{"指令送出失敗,請確認UPS與裝置連線狀態",
                                                             "觸發自我測試失敗: " + detail, "切換失敗,請再試一次",
                                                             "切換失敗,請再試一次"}));
}

TEST(DeviceControlTest, BeeperToggleIsConfirmedByALaterPoll)
{
    Rig rig;
    SwitchableUps ups;
    ASSERT_TRUE(rig.connect(ups.script()));
    // The result is true only after a later poll shows the beeper flag flipped, so the snapshot
    // already reads off.
    EXPECT_EQ(rig.result(rig.controller->toggleBeeperAsync()), true);
    EXPECT_EQ(rig.commandTimes(*rig.transports.back(), "Q\r").size(), 1u);
    EXPECT_EQ(rig.controller->snapshot().beeperOn, false);
    EXPECT_EQ(rig.events(), std::vector<std::string>{"手動操作|已送出切換蜂鳴器指令,等待確認"});
}

TEST(DeviceControlTest, UnconfirmedBeeperToggleFailsAfterSevenSecondsAndASecondToggleIsRefused)
{
    Rig rig;
    SwitchableUps ups;
    ups.obeys = false;
    ASSERT_TRUE(rig.connect(ups.script()));
    auto first = std::make_shared<std::optional<bool>>();
    auto firstDone = [first](std::exception_ptr, bool v) { *first = v; };
    asio::co_spawn(rig.harness.context, rig.controller->toggleBeeperAsync(), firstDone);
    rig.runFor(4);  // the 3 s time-out is over; waiting for confirmation
    // The 3 s time-out ends three seconds after the Q command was sent.
    const double timedOutAt = rig.commandTimes(*rig.transports.back(), "Q\r").at(0) + 3.0;
    const size_t messagesBefore = rig.matching("message 切").size();
    // A second toggle while the first waits for confirmation is refused at once, within 0.01 s,
    // and shows no message.
    EXPECT_EQ(rig.result(rig.controller->toggleBeeperAsync(), 0.01), false);
    EXPECT_EQ(rig.matching("message 切").size(), messagesBefore);

    ASSERT_TRUE(rig.harness.runUntil([first] { return first->has_value(); }, seconds(20)));
    EXPECT_EQ(**first, false);
    const auto failed = rig.matching("message 切換失敗,請再試一次");
    ASSERT_EQ(failed.size(), 1u);
    // The confirmation wait gives up 7 s after the time-out, allowing 0.21 s for the polls in
    // between.
    EXPECT_NEAR(failed[0].at - timedOutAt, 7.0, 0.21);
    // The refused toggle sent nothing, so only one Q went out.
    EXPECT_EQ(rig.commandTimes(*rig.transports.back(), "Q\r").size(), 1u);
}

TEST(DeviceControlTest, PowerToggleDirection)
{
    struct Case {
        const char* name;
        std::string status;  // "" = no parsable status yet
        std::string command;
    };
    // Only output at 0.0 selects C; no status, an unreported output or a low non-zero output such
    // as 5.0 all send S.2R9999.
    const std::vector<Case> cases = {
        {"no status yet", "", "S.2R9999\r"},
        {"output on", "(230.0 229.0 230.0 025 50.0 27.0 30.0 00000001", "S.2R9999\r"},
        {"output not reported", "(230.0 229.0 @ 025 50.0 27.0 30.0 00000001", "S.2R9999\r"},
        {"output at 5.0", "(230.0 229.0 5.0 025 50.0 27.0 30.0 00000001", "S.2R9999\r"},
        {"output off", "(230.0 229.0 0.0 025 50.0 27.0 30.0 00000001", "C\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        UpsScript ups;
        // Garbage never parses, so the controller has no status when the toggle runs.
        ups.status = [&c] { return ScriptedReply{c.status.empty() ? std::string("garbage") : c.status, 0.1}; };
        rig.attach(ups);
        rig.runFor(8);  // connected (or still reading), first status seen when there is one
        ASSERT_FALSE(rig.transports.empty());
        // The result is ignored; only which command went out is checked, and 60 s covers the
        // unanswered send.
        rig.result(rig.controller->togglePowerAsync(), 60);
        EXPECT_EQ(rig.commandTimes(*rig.transports.back(), c.command).size(), 1u);
    }
}

TEST(DeviceControlTest, PowerToggleOnIsConfirmedByOutputVoltage)
{
    // Turning the output on is confirmed by a poll whose output is 230 V or not reported at all;
    // only 0.0 still reads as off.
    for (bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "output 230 V" : "output not reported");
        Rig rig;
        bool on = false;
        UpsScript ups;
        ups.status = [&] {
            const std::string output = on ? (reported ? "230.0" : "@") : "0.0";
            return ScriptedReply{"(230.0 229.0 " + output + " 025 50.0 27.0 30.0 00000001", 0.1};
        };
        ups.action = [&](std::string_view command) {
            if (command == "C\r") {
                on = true;
            }
            return ScriptedReply{std::unexpected(readTimeout()), 3.0};
        };
        ASSERT_TRUE(rig.connect(ups));
        // Output starts at 0.0, so the toggle sends C.
        ASSERT_TRUE(rig.controller->snapshot().outputOff);
        EXPECT_EQ(rig.result(rig.controller->togglePowerAsync()), true);
        EXPECT_EQ(rig.events(), std::vector<std::string>{"手動操作|已送出開啟 UPS 指令"});
        EXPECT_FALSE(rig.controller->snapshot().outputOff);
    }
}

// A self-test and a cancel pressed together both wait out the spacing after
// the same poll; the one that goes second must wait again after the first.
TEST(DeviceControlTest, CommandsWaitingAtOnceKeepTheSpacing)
{
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    // Pressed just after a poll: both have the spacing to wait out.
    const size_t statuses = rig.matching("status").size();
    // Waiting for a fresh status puts both commands inside the spacing after that poll.
    ASSERT_TRUE(rig.harness.runUntil([&] { return rig.matching("status").size() > statuses; }, seconds(5)));
    auto& c = *rig.controller;
    asio::co_spawn(rig.harness.context, c.triggerSelfTest10SecondsAsync(), asio::detached);
    asio::co_spawn(rig.harness.context, c.cancelSelfTestAsync(), asio::detached);
    // 20 s covers both 3 s time-outs, the spacing between them and the polls in between.
    rig.runFor(20);

    const auto& sent = rig.transports.back()->sent;
    ASSERT_GE(sent.size(), 4u);
    std::vector<std::string> actions;
    for (size_t i = 1; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i - 1].command + " then " + sent[i].command);
        // Every command, polls included, starts at least 0.5 s after the previous one ended; 1e-9
        // allows for floating-point rounding.
        EXPECT_GE(sent[i].at - sent[i - 1].endedAt, 0.5 - 1e-9);
    }
    for (const auto& s : sent) {
        if (s.command != "Q1\r" && s.command != "F\r" && s.command != "I\r") {
            actions.push_back(s.command);
        }
    }
    // Each action goes out once, in the order the two were spawned.
    EXPECT_EQ(actions, (std::vector<std::string>{"T\r", "CT\r"}));
}
