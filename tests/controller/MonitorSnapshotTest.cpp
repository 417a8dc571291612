#include "controller/MonitorSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane;
using namespace orvane::controller;
using DecodeKind = SnapshotDecodeError::Kind;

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
    s.identity = {"ORVANE SIM", "LI-1500", "V2.10", 220.0, 6.0, 24.0, std::nullopt, 2.0};
    s.batteryPercent = 57.5;
    s.shutdownWarning = {ShutdownWarningState::Phase::awaitingDecision, 3, "市電已中斷超過 3 分鐘,即將自動關機以保護資料",
                         true, 60};
    s.remainingRuntime = battery::RuntimeEstimate{660.5, 840.0, 1020.25, battery::RuntimeBasis::learned};
    s.batteryHealth = BatteryHealth{0.72, s.time - std::chrono::hours(24 * 400), s.time - std::chrono::hours(3), 4};
    s.reportedBatteryPercent = 87;
    s.reportedRuntimeSeconds = 1260;
    s.operations = protocol::DeviceOperations::of({protocol::DeviceOperation::quickTest,
                                                   protocol::DeviceOperation::toggleBeeper});
    s.runtimeOnMains = battery::RuntimeEstimate{1500.0, 1800.0, 2100.5, battery::RuntimeBasis::calibrated};
    s.identity.reportedByServer = true;
    return s;
}

// The layout of version 4: all but the runtime on the mains (its absent-flag)
// and whether a server reported the identity.
std::string versionFourBytesOf(const MonitorSnapshot& s)
{
    MonitorSnapshot older = s;
    older.runtimeOnMains.reset();
    older.identity.reportedByServer = false;
    std::string bytes = SnapshotEncoding::encode(older);
    bytes.resize(bytes.size() - 2);
    bytes[3] = '\x04';
    return bytes;
}

// The fields of version 4 at their defaults, as older bytes read.
MonitorSnapshot withoutVersionFour(MonitorSnapshot s)
{
    s.reportedBatteryPercent.reset();
    s.reportedRuntimeSeconds.reset();
    s.operations = protocol::DeviceOperations::all();
    return s;
}

// The fields of version 4 when absent: two absent-flags and the operations' eight bytes.
constexpr size_t versionFourBytes = 2 + 8;

// The layout of version 3: all but the reported battery and the operations.
std::string versionThreeBytes(const MonitorSnapshot& s)
{
    std::string bytes = versionFourBytesOf(withoutVersionFour(s));
    bytes.resize(bytes.size() - versionFourBytes);
    bytes[3] = '\x03';
    return bytes;
}

// The layout of version 2: without the maker's name, the last field of
// version 3 (an empty text is its four length bytes).
std::string versionTwoBytes(const MonitorSnapshot& s)
{
    MonitorSnapshot older = s;
    older.identity.upsCompany.clear();
    std::string bytes = versionThreeBytes(older);
    bytes.resize(bytes.size() - 4);
    bytes[3] = '\x02';
    return bytes;
}

// The layout of version 1: the snapshot up to the shutdown warning.
std::string versionOneBytes(const MonitorSnapshot& s)
{
    MonitorSnapshot older = s;
    older.remainingRuntime.reset();
    older.batteryHealth.reset();
    std::string bytes = versionTwoBytes(older);
    bytes.resize(bytes.size() - 2);  // the two absent-flags of version 2
    bytes[3] = '\x01';
    return bytes;
}

}  // namespace

TEST(MonitorSnapshotTest, EncodedSnapshotsReadBackTheSame)
{
    for (const MonitorSnapshot& s : {MonitorSnapshot{}, fullSnapshot()}) {
        SCOPED_TRACE(s.sequence);
        const std::string bytes = SnapshotEncoding::encode(s);
        EXPECT_EQ(bytes.substr(0, 4), std::string("OMS\x05", 4));
        const auto back = SnapshotEncoding::decode(bytes);
        ASSERT_TRUE(back.has_value()) << back.error().description();
        EXPECT_EQ(*back, s);
        EXPECT_EQ(SnapshotEncoding::encode(*back), bytes);
    }
}

// A peer still writing an older version is read, without the fields it
// lacks; the fields of a later version after its own are extra bytes.
TEST(MonitorSnapshotTest, OlderVersionsReadWithoutTheFieldsTheyLack)
{
    MonitorSnapshot expected = fullSnapshot();
    expected.runtimeOnMains.reset();
    expected.identity.reportedByServer = false;
    auto back = SnapshotEncoding::decode(versionFourBytesOf(fullSnapshot()));
    ASSERT_TRUE(back.has_value()) << back.error().description();
    EXPECT_EQ(*back, expected);

    expected = withoutVersionFour(expected);
    back = SnapshotEncoding::decode(versionThreeBytes(fullSnapshot()));
    ASSERT_TRUE(back.has_value()) << back.error().description();
    EXPECT_EQ(*back, expected);

    expected.identity.upsCompany.clear();
    back = SnapshotEncoding::decode(versionTwoBytes(fullSnapshot()));
    ASSERT_TRUE(back.has_value()) << back.error().description();
    EXPECT_EQ(*back, expected);

    expected.remainingRuntime.reset();
    expected.batteryHealth.reset();
    back = SnapshotEncoding::decode(versionOneBytes(fullSnapshot()));
    ASSERT_TRUE(back.has_value()) << back.error().description();
    EXPECT_EQ(*back, expected);

    for (char older : {'\x01', '\x02', '\x03', '\x04'}) {
        std::string withMore = SnapshotEncoding::encode(fullSnapshot());
        withMore[3] = older;
        EXPECT_EQ(SnapshotEncoding::decode(withMore).error().kind, DecodeKind::extraBytes) << int(older);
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
        DecodeKind kind;
    };
    // The first field after the sequence and the time: the connection state.
    const size_t stateAt = 4 + 8 + 8;
    // Version 5's fields: the runtime on the mains (a flag, the range and
    // the basis) and the identity's source flag.
    const size_t versionFiveBytes = 1 + 3 * 8 + 1 + 1;
    // Version 2's fields end before the maker's name.
    const size_t versionTwoEnd =
        good.size() - versionFiveBytes - versionFourBytes - 16 - 4 - fullSnapshot().identity.upsCompany.size();
    const std::vector<Case> cases = {
        {"nothing", "", DecodeKind::notASnapshot},
        {"another mark", changed(0, 'X'), DecodeKind::notASnapshot},
        {"the mark alone", good.substr(0, 3), DecodeKind::notASnapshot},
        {"a later version", changed(3, '\x06'), DecodeKind::otherVersion},
        {"an operation this program does not know", changed(good.size() - versionFiveBytes - 8, '\x80'),
         DecodeKind::badValue},
        {"a runtime on the mains with a basis past the last", changed(good.size() - 2, '\x03'), DecodeKind::badValue},
        {"version 0", changed(3, '\x00'), DecodeKind::otherVersion},
        {"a runtime basis past the last", changed(versionTwoEnd - 34, '\x03'), DecodeKind::badValue},
        {"no fields", good.substr(0, 4), DecodeKind::truncated},
        {"a state past the last", changed(stateAt, '\x03'), DecodeKind::badValue},
        {"a text longer than what follows", changed(stateAt + 1, '\x7f'), DecodeKind::truncated},
        {"a flag that is neither 0 nor 1", changed(versionTwoEnd - 33, '\x02'), DecodeKind::badValue},
        {"bytes after the last field", good + "x", DecodeKind::extraBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = SnapshotEncoding::decode(c.bytes);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, c.kind);
        EXPECT_FALSE(decoded.error().description().empty());
    }
    EXPECT_EQ(SnapshotEncoding::decode(changed(3, '\x06')).error().version, 6);
    // Every shorter prefix is refused, never read past.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(SnapshotEncoding::decode(std::string_view(good).substr(0, n)).has_value()) << n;
    }
}
