#include "controller/MonitorSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane;
using namespace orvane::controller;
using Kind = SnapshotDecodeError::Kind;

namespace {

// Every field away from its default, texts with bytes of every kind.
MonitorSnapshot fullSnapshot()
{
    MonitorSnapshot s;
    s.sequence = 0x0102030405060708ull;
    s.time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1767607200123456789ll));
    s.connectionState = protocol::UpsConnectionState::connected;
    s.connectionLabel = "USB HID (VID_0665&PID_5161)";
    s.message = std::string("電池電壓過低\n\0\xff", 22);
    protocol::UpsStatus st;
    st.inputVoltage = 0.0;
    st.inputFaultVoltage = -1.5;
    st.outputVoltage = 230.4;
    st.outputCurrentPercent = -7;
    st.batteryVoltage = 27.3;
    st.temperature = std::nextafter(25.0, 30.0);
    st.utilityFailImmediate = true;
    st.upsTypeStandby = true;
    st.beeperOn = true;
    st.rawResponse = "(000.0 -1.5 230.4 -07 @ 27.3 25.0 10001001";
    s.status = st;
    s.warnings = {.loadHigh = true, .frequencyHigh = true, .batteryCapacityLow = true};
    s.beeperOn = false;
    s.outputOff = true;
    s.identity = {"LI-1500", "V2.10", 220.0, 6.0, 24.0, std::nullopt, 2.0};
    s.batteryPercent = 57.5;
    s.shutdownWarning = {ShutdownWarningState::Phase::awaitingDecision, 3, "市電已中斷超過 3 分鐘,即將自動關機以保護資料",
                         true, 60};
    return s;
}

}  // namespace

TEST(MonitorSnapshotTest, EncodedSnapshotsReadBackTheSame)
{
    for (const MonitorSnapshot& s : {MonitorSnapshot{}, fullSnapshot()}) {
        SCOPED_TRACE(s.sequence);
        const std::string bytes = SnapshotEncoding::encode(s);
        EXPECT_EQ(bytes.substr(0, 4), std::string("OMS\x01", 4));
        const auto back = SnapshotEncoding::decode(bytes);
        ASSERT_TRUE(back.has_value()) << back.error().description();
        EXPECT_EQ(*back, s);
        EXPECT_EQ(SnapshotEncoding::encode(*back), bytes);
    }
}

TEST(MonitorSnapshotTest, BytesThatAreNotASnapshotOfThisVersionAreRefused)
{
    const std::string good = SnapshotEncoding::encode(fullSnapshot());
    auto changed = [&](size_t at, char value) {
        std::string b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
    };
    // The first field after the sequence and the time: the connection state.
    const size_t stateAt = 4 + 8 + 8;
    const std::vector<Case> cases = {
        {"nothing", "", Kind::notASnapshot},
        {"another mark", changed(0, 'X'), Kind::notASnapshot},
        {"the mark alone", good.substr(0, 3), Kind::notASnapshot},
        {"a later version", changed(3, '\x02'), Kind::otherVersion},
        {"no fields", good.substr(0, 4), Kind::truncated},
        {"a state past the last", changed(stateAt, '\x03'), Kind::badValue},
        {"a text longer than what follows", changed(stateAt + 1, '\x7f'), Kind::truncated},
        {"a flag that is neither 0 nor 1", changed(good.size() - 9, '\x02'), Kind::badValue},
        {"bytes after the last field", good + "x", Kind::extraBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = SnapshotEncoding::decode(c.bytes);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, c.kind);
        EXPECT_FALSE(decoded.error().description().empty());
    }
    EXPECT_EQ(SnapshotEncoding::decode(changed(3, '\x02')).error().version, 2);
    // Every shorter prefix is refused, never read past.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(SnapshotEncoding::decode(std::string_view(good).substr(0, n)).has_value()) << n;
    }
}
