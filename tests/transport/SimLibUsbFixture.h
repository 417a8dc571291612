#pragma once

#include "sim/MegatecUps.h"
#include "sim/SimLibUsb.h"
#include "sim/VirtualClock.h"
#include "transport/LibUsbNative.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvane::transport::testing {

// The simulated libusb, loaded once per test program through the real
// loading code and kept, as the application keeps the real one.
inline const LibUsbNative* simulatedLibUsb()
{
    static std::unique_ptr<LibUsbNative> lib = LibUsbNative::load({sim::SimLibUsb::libraryPath()});
    return lib.get();
}

// A string-descriptor bus with one UPS at 0001:0000, installed into the
// simulated library for the duration of a test.
class SimLibUsbFixture : public ::testing::Test {
protected:
    SimLibUsbFixture()
    {
        bus.attachUps(ups);
        installed = bus.install(sim::SimLibUsb::libraryPath());
    }

    void SetUp() override
    {
        ASSERT_NE(simulatedLibUsb(), nullptr) << sim::SimLibUsb::libraryPath();
        ASSERT_TRUE(installed);
    }

    sim::VirtualClock clock;
    sim::MegatecUps ups{clock};
    sim::SimLibUsb bus{clock};
    bool installed = false;
};

}  // namespace orvane::transport::testing
