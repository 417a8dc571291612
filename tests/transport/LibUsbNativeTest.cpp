#include "transport/LibUsbNative.h"

#include "sim/SimLibUsb.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvane::transport {
namespace {

namespace fs = std::filesystem;

TEST(LibUsbNativeTest, CandidateListOfThisPlatform)
{
    EXPECT_EQ(LibUsbNative::candidatePaths("/opt/orvane/bin"),
              (std::vector<std::string>{"/opt/orvane/bin/libusb-1.0.so.0", "libusb-1.0.so.0"}));
}

TEST(LibUsbNativeTest, LoadsTheFirstCandidateThatExistsAndOpens)
{
    auto simFolder = fs::path(sim::SimLibUsb::libraryPath()).parent_path();
    auto candidates = LibUsbNative::candidatePaths(simFolder);
    // Missing files and a file that is not a library are skipped.
    candidates.insert(candidates.begin(), {"/nonexistent/libusb-1.0.so.0", "/proc/self/status"});
    auto lib = LibUsbNative::load(candidates);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->path(), (simFolder / "libusb-1.0.so.0").string());
    EXPECT_NE(lib->getDeviceDescriptorFn, nullptr);
    EXPECT_EQ(lib->errorName(-4), "LIBUSB_ERROR_NO_DEVICE");
    EXPECT_EQ(lib->errorName(-1234), "error -1234");
}

TEST(LibUsbNativeTest, MissingOrIncompleteLibraryGivesNothing)
{
    EXPECT_EQ(LibUsbNative::load({}), nullptr);
    EXPECT_EQ(LibUsbNative::load({"/nonexistent/libusb-1.0.so.0", "libusb-orvane-test-absent.so.0"}), nullptr);
    // A library without one of the nine functions is not used, and the
    // search does not go on to the complete one after it.
    EXPECT_EQ(LibUsbNative::load({sim::SimLibUsb::incompleteLibraryPath(), sim::SimLibUsb::libraryPath()}), nullptr);
}

}  // namespace
}  // namespace orvane::transport
