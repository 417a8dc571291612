// The controller against the simulated UPS, through the real HID transport
// and discovery code, on virtual time.

#include "RecordedCallbacks.h"
#include "VirtualHarness.h"
#include "support/TempDir.h"
#include "controller/UpsPollController.h"
#include "sim/MegatecUps.h"
#include "sim/SimHidBackend.h"
#include "sim/SimLibUsb.h"
#include "transport/SimLibUsbFixture.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using namespace orvane::controller::testing;
using protocol::UpsConnectionState;

namespace {

// Text the state reports carry once discovery matches the simulated UPS's HID table entry. The
// remembered-device label checked after a replug has a different form, so the two are not
// interchangeable.
constexpr const char* tableLabel = "Cypress USB-to-Serial (VID_0665&PID_5161)";

// A computer with the simulated HID bus and, when asked for, the simulated
// libusb with its string-descriptor bus.
class SimRig {
public:
    // Builds discovery over the simulated HID bus, over libusb when it is available, and over the
    // simulated clock. It then gives the controller the harness executor, clocks, worker,
    // discovery and the temporary data folder, and finally records every callback.
    explicit SimRig(bool withLibUsb = false)
    {
        // Stays null unless asked for, so discovery then sees only the HID bus.
        const transport::LibUsbNative* libusb = nullptr;
        if (withLibUsb) {
            libusb = transport::testing::simulatedLibUsb();
            // True only when the simulated libusb is available and the string-descriptor bus
            // installs at its library path; the string-descriptor test asserts this before relying
            // on it.
            libUsbInstalled = libusb != nullptr && sdBus.install(sim::SimLibUsb::libraryPath());
        }
        discovery = std::make_unique<UsbDeviceDiscovery>(transport::UsbAccess{&hidBus, libusb, &harness.simClock});
        controller = std::make_unique<UpsPollController>(ControllerEnvironment{
            harness.context.get_executor(), &harness.clock, &harness.worker, discovery.get(), dir.path(), nullptr});
        // Each recorded entry is stamped with the harness's elapsed virtual seconds, which is what
        // the `at` values compared in the tests are.
        recorded.install(*controller, [this] { return harness.elapsed(); });
    }
    // Drops the controller explicitly while the recorder, data folder, discovery and buses it was
    // built on still exist.
    ~SimRig() { controller.reset(); }

    std::vector<RecordedCallbacks::Entry> matching(std::string_view prefix) const { return recorded.matching(prefix); }
    // Runs virtual time until the snapshot shows state `s` or `limit` seconds pass, and returns
    // whether the state was reached.
    bool runUntilState(UpsConnectionState s, double limit)
    {
        return harness.runUntil([&] { return controller->snapshot().connectionState == s; }, seconds(limit));
    }
    // Declared first so its clocks exist before the UPS and the buses are built on `simClock`.
    VirtualHarness harness;
    sim::MegatecUps ups{harness.simClock};
    sim::SimHidBackend hidBus{harness.simClock};
    sim::SimLibUsb sdBus{harness.simClock};
    bool libUsbInstalled = false;
    std::unique_ptr<UsbDeviceDiscovery> discovery;
    // The controller's data folder; tests read `settings.json` from it to see what was remembered.
    orvane::test::TempDir dir;
    RecordedCallbacks recorded;
    // Declared last and built last in the constructor body, after everything it is handed.
    std::unique_ptr<UpsPollController> controller;
};

}  // namespace

TEST(UpsPollControllerSimTest, NothingAttachedFailsSilentlyAndRetriesEveryThreeSeconds)
{
    // No UPS on either bus: each search finds nothing at once on virtual time, so a new one starts
    // every 3 s, at 3, 6 and 9; a fourth would fall at 12, after the 10 s run.
    SimRig rig;
    rig.harness.runFor(seconds(10));
    const auto searches = rig.matching("state connecting 連線中...");
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_DOUBLE_EQ(searches[0].at, 3.0);
    EXPECT_DOUBLE_EQ(searches[1].at, 6.0);
    EXPECT_DOUBLE_EQ(searches[2].at, 9.0);
    // Automatic searches that fail raise no message line.
    EXPECT_TRUE(rig.matching("message").empty());
}

TEST(UpsPollControllerSimTest, ConnectsToTheSimulatedUpsAndPolls)
{
    SimRig rig;
    rig.hidBus.attachUps(rig.ups);
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 10));
    rig.harness.runFor(seconds(30));

    // The first three state reports give the order: searching, reading the found device,
    // connected.
    const auto states = rig.matching("state");
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0].what, "state connecting 連線中...");
    EXPECT_EQ(states[1].what, std::string("state connecting ") + tableLabel + "(讀取中...)");
    EXPECT_EQ(states[2].what, std::string("state connected ") + tableLabel);

    // These identity values come from the simulated UPS's replies.
    EXPECT_EQ(rig.controller->snapshot().identity.upsCompany, "ORVANE SIM");
    EXPECT_EQ(rig.controller->snapshot().identity.upsModel, "LI-1500");
    EXPECT_EQ(rig.controller->snapshot().identity.upsVersionText, "V2.10");
    EXPECT_EQ(rig.controller->snapshot().identity.ratedBatteryVoltage, 24.0);
    EXPECT_EQ(rig.controller->snapshot().identity.ratedBatteryVoltageMultiplier, 2.0);

    // Every poll of the loop comes 2 s after the previous one ended, so the
    // statuses are evenly spaced by 2 s plus one poll's duration (the HID
    // reply ends with 0.9 s of silence).
    const auto statuses = rig.matching("status");
    // At least eight statuses are needed; the spacing is measured only from the third-to-fourth
    // gap on, and every later gap must match it.
    ASSERT_GE(statuses.size(), 8u);
    const double period = statuses[3].at - statuses[2].at;
    EXPECT_GT(period, 2.9);
    EXPECT_LT(period, 3.1);
    for (size_t i = 3; i < statuses.size(); ++i) {
        EXPECT_NEAR(statuses[i].at - statuses[i - 1].at, period, 1e-6);
    }
    // One clearing message on connecting, plus one after each status.
    EXPECT_EQ(rig.matching("message").size(), statuses.size() + 1);

    // A HID connection is remembered in the settings file by kind and by vendor and product id.
    const auto saved = store::AppSettings::load(rig.dir.path() / "settings.json");
    EXPECT_EQ(saved.lastConnectedKind, "hid");
    EXPECT_EQ(saved.lastConnectedVendorId, 0x0665);
    EXPECT_EQ(saved.lastConnectedProductId, 0x5161);
}

TEST(UpsPollControllerSimTest, UnpluggedUpsDisconnectsWithTheCableMessageThenIsFoundAgain)
{
    SimRig rig;
    rig.hidBus.attachUps(rig.ups);
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 10));
    // 70 s of polling first, so the failures come after the 60 s grace that follows a connect.
    rig.harness.runFor(seconds(70));
    rig.ups.unplug();
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::disconnected, 10));
    // The prefix picks out the connection-failure messages; exactly one is expected for the
    // unplug.
    const auto messages = rig.matching("message 連");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].what, "message 連線失敗(請確認 UPS 的 USB 排線已正確插好)");

    // With nothing to find, the controller stays disconnected through the 10 s that follow.
    rig.harness.runFor(seconds(10));
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::disconnected);
    rig.ups.replug();
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 10));
    // The remembered device is tried first and found again.
    EXPECT_EQ(rig.controller->snapshot().connectionLabel, "USB HID (VID_0665&PID_5161)");
}

// After the grace a UPS that stops answering makes the reads time out; the disconnect must come
// within 20 s and raise the one time-out message.
TEST(UpsPollControllerSimTest, SilentUpsDisconnectsAfterReadTimeoutsThreeSecondsApart)
{
    SimRig rig;
    rig.hidBus.attachUps(rig.ups);
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 10));
    rig.harness.runFor(seconds(70));
    auto faults = rig.ups.faults();
    faults.silent = true;
    rig.ups.setFaults(faults);
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::disconnected, 20));
    const auto messages = rig.matching("message 讀");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].what, "message 讀取逾時,請重新連接USB數據線。");
}

TEST(UpsPollControllerSimTest, StringDescriptorUpsIsNotRememberedAndItsUnplugDisconnects)
{
    // Runs twice: the cable pulled while a transfer is in progress, and pulled between polls. Both
    // must end the same way.
    for (bool midTransfer : {true, false}) {
        SCOPED_TRACE(midTransfer ? "unplugged during a transfer" : "unplugged between polls");
        SimRig rig(/*withLibUsb=*/true);
        // Without the simulated libusb the string-descriptor bus is never reached, so the test
        // stops here.
        ASSERT_TRUE(rig.libUsbInstalled);
        rig.sdBus.attachUps(rig.ups);
        ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 30));
        // Found through libusb, not the HID table; the 30 s limit leaves room for that slower
        // search.
        EXPECT_EQ(rig.controller->snapshot().connectionLabel, "USB String Descriptor (VID_0001&PID_0000)");
        // A string-descriptor connection leaves the remembered device unset.
        EXPECT_EQ(rig.controller->settings().lastConnectedKind, std::nullopt);
        rig.harness.runFor(seconds(70));
        ASSERT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::connected);

        if (midTransfer) {
            // The next transfer loses the device partway through; the other case unplugs the UPS
            // while no transfer is running.
            rig.sdBus.unplugDuringNextTransfer();
        } else {
            rig.ups.unplug();
        }
        ASSERT_TRUE(rig.runUntilState(UpsConnectionState::disconnected, 30));
        const auto messages = rig.matching("message 連");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].what, "message 連線失敗(請確認 UPS 的 USB 排線已正確插好)");
    }
}
