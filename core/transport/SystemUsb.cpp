#include "transport/SystemUsb.h"

#include "transport/HidApiBackend.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace orvane::transport {

namespace {

// The running executable's folder. /proc/self/exe names the file itself,
// whatever the program was started as; a bare command name in argv[0]
// would point the first candidate at the current or root folder.
std::filesystem::path executableDirectory()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    return exe.parent_path();
}

}  // namespace

const LibUsbNative* systemLibUsb()
{
    static std::once_flag loaded;
    static std::unique_ptr<LibUsbNative> shared;
    std::call_once(loaded, [] {
        auto folder = executableDirectory();
        auto candidates = LibUsbNative::candidatePaths(folder);
        if (folder.empty()) {
            candidates.erase(candidates.begin());
        }
        shared = LibUsbNative::load(candidates);
    });
    return shared.get();
}

UsbAccess systemUsbAccess()
{
    static HidApiBackend* backend = new HidApiBackend;
    return UsbAccess{backend, systemLibUsb(), &systemTransportClock()};
}

}  // namespace orvane::transport
