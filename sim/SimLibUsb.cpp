#include "sim/SimLibUsb.h"

#include <dlfcn.h>

#include <algorithm>
#include <deque>
#include <utility>

#ifndef ORVANE_SIM_LIBUSB_PATH
#define ORVANE_SIM_LIBUSB_PATH ""
#endif
#ifndef ORVANE_SIM_LIBUSB_INCOMPLETE_PATH
#define ORVANE_SIM_LIBUSB_INCOMPLETE_PATH ""
#endif

namespace orvane::sim {

namespace {

constexpr int errorTimeout = -7;
constexpr int errorNoDevice = -4;
constexpr int errorPipe = -9;

// The MegaTec command a string-descriptor request stands for; the timed
// test's minutes travel as packed BCD in the request length.
std::optional<std::string> commandForRequest(uint16_t value, uint16_t length)
{
    // The low byte of the request value is the string descriptor index, and each index handled
    // here stands for one command.
    switch (value & 0xFF) {
    case 3: return "Q1";
    case 4: return "T";
    case 5: return "TL";
    case 6: {
        // Example: a length of 121 gives bcd 0x15, tens 1 and ones 5, so the command is "T15". A
        // length below 100, or a nibble above 9 such as in 0x1A, gives no command, and the
        // transfer then fails with a pipe error.
        int bcd = length - 100;
        int tens = (bcd >> 4) & 0xF;
        int ones = bcd & 0xF;
        if (bcd < 0 || tens > 9 || ones > 9) {
            return std::nullopt;
        }
        return "T" + std::to_string(tens) + std::to_string(ones);
    }
    case 7: return "Q";
    case 11: return "CT";
    case 12: return "I";
    case 13: return "F";
    default: return std::nullopt;
    }
}

// A query that gets no reply makes the transfer time out. Any other command that gets no reply is
// still acknowledged.
bool isQuery(const std::string& command) { return command == "Q1" || command == "I" || command == "F"; }

// The reply as a string descriptor: length, type 3, UTF-16LE text (the
// replies are ASCII). Truncated to the request length.
int writeDescriptor(std::string text, unsigned char* data, uint16_t length)
{
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    std::vector<unsigned char> bytes{0, 3};
    for (unsigned char c : text) {
        bytes.push_back(c);
        bytes.push_back(0);
    }
    // The length byte holds the full descriptor size, capped at 255, even when the copy below is
    // cut short. For example, the reply "(OK\r" becomes 8 bytes starting 8, 3. With a request
    // length of 4, only 8, 3, '(', 0 are copied and 4 is returned.
    bytes[0] = static_cast<unsigned char>(std::min<size_t>(bytes.size(), 255));
    size_t n = std::min<size_t>(bytes.size(), length);
    std::copy_n(bytes.begin(), n, data);
    return static_cast<int>(n);
}

}  // namespace

struct SimLibUsb::Impl {
    explicit Impl(transport::TransportClock& c) : clock(c) {}

    struct Attached {
        uint16_t vendorId;
        uint16_t productId;
        MegatecUps* ups;  // null: never answers
    };

    transport::TransportClock& clock;
    std::mutex lock;
    std::vector<Attached> devices;
    SimLibUsbFaults faults;
    // The time taken by an answered transfer, and twice the delay before an unplug.
    transport::TransportDuration transferDuration = std::chrono::milliseconds(30);
    // A one-shot flag: the next control transfer clears it, whatever device that transfer targets.
    bool unplugDuringNextTransfer = false;
    // The latest transfers only: a demo runs for months.
    std::deque<Transfer> transfers;
    int opens = 0;
    int closes = 0;
    int inits = 0;
    int exits = 0;
    OrvaneSimLibUsbHooks hooks{};

    static Impl& of(void* owner) { return *static_cast<Impl*>(owner); }

    // A silent device has no model and always counts as present. A UPS counts as present only
    // while it is plugged in.
    static bool present(const Attached& d) { return d.ups == nullptr || d.ups->pluggedIn(); }

    static int init(void* owner)
    {
        auto& self = of(owner);
        std::lock_guard guard(self.lock);
        // An injected init failure is returned on every call and is not counted.
        if (self.faults.initResult != 0) {
            return self.faults.initResult;
        }
        ++self.inits;
        return 0;
    }

    static void exit(void* owner)
    {
        auto& self = of(owner);
        std::lock_guard guard(self.lock);
        ++self.exits;
    }

    static int open(void* owner, uint16_t vendorId, uint16_t productId)
    {
        auto& self = of(owner);
        std::lock_guard guard(self.lock);
        // Returning 0 means "no such device", so the library's open gives a null handle.
        if (self.faults.openFails) {
            return 0;
        }
        for (size_t i = 0; i < self.devices.size(); ++i) {
            const auto& d = self.devices[i];
            if (d.vendorId == vendorId && d.productId == productId && present(d)) {
                ++self.opens;
                // A device number is the attach index plus one, which leaves 0 free to mean none.
                // The first present device with matching ids wins.
                return static_cast<int>(i) + 1;
            }
        }
        return 0;
    }

    static void close(void* owner, int /*device*/)
    {
        auto& self = of(owner);
        std::lock_guard guard(self.lock);
        ++self.closes;
    }

    static int controlTransfer(void* owner, int device, uint8_t requestType, uint8_t request, uint16_t value,
                               uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs)
    {
        auto& self = of(owner);
        Attached target{};
        bool unplugNow = false;
        transport::TransportDuration duration;
        {
            std::lock_guard guard(self.lock);
            // Every transfer is recorded with its start time, including one that fails below. Only
            // the latest kObservationsKept transfers are kept.
            self.transfers.push_back({device, requestType, request, value, index, length, timeoutMs, self.clock.now()});
            if (self.transfers.size() > kObservationsKept) {
                self.transfers.pop_front();
            }
            if (device < 1 || device > static_cast<int>(self.devices.size())) {
                return errorNoDevice;
            }
            // The entry is copied so that the sleeps and the UPS call below run without the bus
            // lock held.
            target = self.devices[static_cast<size_t>(device) - 1];
            unplugNow = std::exchange(self.unplugDuringNextTransfer, false);
            duration = self.transferDuration;
        }
        // Half the transfer time passes, then the UPS is unplugged. For a silent device the flag
        // is used up with no effect.
        if (unplugNow && target.ups != nullptr) {
            self.clock.sleepFor(duration / 2);
            target.ups->unplug();
            return errorNoDevice;
        }
        if (!present(target)) {
            return errorNoDevice;
        }
        auto timeout = std::chrono::milliseconds(timeoutMs);
        // Only a standard device-to-host GET_DESCRIPTOR request (6) for a string descriptor (type
        // 3 in the high byte), in language 0x0409, is understood. Any other request fails with a
        // pipe error after the usual transfer time.
        if (requestType != 0x80 || request != 6 || (value >> 8) != 3 || index != 0x0409) {
            self.clock.sleepFor(duration);
            return errorPipe;
        }
        auto command = commandForRequest(value, length);
        if (!command) {
            self.clock.sleepFor(duration);
            return errorPipe;
        }
        // A device that never answers uses up the caller's whole timeout, not the transfer time.
        if (target.ups == nullptr || target.ups->faults().silent) {
            self.clock.sleepFor(timeout);
            return errorTimeout;
        }
        self.clock.sleepFor(duration);
        auto reply = target.ups->handleCommand(*command);
        // Handling the command can leave the UPS unplugged; in that case its reply is dropped.
        if (!present(target)) {
            return errorNoDevice;
        }
        if (!reply) {
            // Action commands are acknowledged with an empty descriptor.
            if (!isQuery(*command)) {
                return writeDescriptor("", data, length);
            }
            return errorTimeout;
        }
        return writeDescriptor(*reply, data, length);
    }

    static int deviceCount(void* owner)
    {
        auto& self = of(owner);
        std::lock_guard guard(self.lock);
        if (self.faults.deviceListResult < 0) {
            return self.faults.deviceListResult;
        }
        return static_cast<int>(std::count_if(self.devices.begin(), self.devices.end(), present));
    }

    static int deviceIds(void* owner, int i, uint16_t* vendorId, uint16_t* productId)
    {
        auto& self = of(owner);
        std::lock_guard guard(self.lock);
        if (self.faults.descriptorFails) {
            return 1;
        }
        int seen = 0;
        for (const auto& d : self.devices) {
            if (!present(d)) {
                continue;
            }
            // `i` counts present devices only. If device A is unplugged and device B is attached
            // after it, index 0 is B.
            if (seen++ == i) {
                *vendorId = d.vendorId;
                *productId = d.productId;
                return 0;
            }
        }
        return 1;
    }
};

SimLibUsb::SimLibUsb(transport::TransportClock& clock) : impl_(std::make_unique<Impl>(clock))
{
    // Impl lives on the heap, so the owner pointer and the hook table handed to the library stay
    // valid as long as the bus exists.
    impl_->hooks = {impl_.get(), &Impl::init,     &Impl::exit,        &Impl::open,
                    &Impl::close, &Impl::controlTransfer, &Impl::deviceCount, &Impl::deviceIds};
}

// The hooks are removed before Impl is freed, so the library never keeps a pointer into freed
// memory.
SimLibUsb::~SimLibUsb() { uninstall(); }

std::string SimLibUsb::libraryPath() { return ORVANE_SIM_LIBUSB_PATH; }
std::string SimLibUsb::incompleteLibraryPath() { return ORVANE_SIM_LIBUSB_INCOMPLETE_PATH; }

bool SimLibUsb::install(const std::string& path)
{
    uninstall();
    // If the library is already loaded, dlopen returns the same handle with one more reference, so
    // the hooks reach the copy the transport uses.
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        return false;
    }
    auto installFn = reinterpret_cast<OrvaneSimLibUsbInstallFn>(dlsym(handle, "orvaneSimLibUsbInstall"));
    if (installFn == nullptr) {
        dlclose(handle);
        return false;
    }
    // The library keeps this pointer to the table inside Impl.
    installFn(&impl_->hooks);
    libraryHandle_ = handle;
    return true;
}

void SimLibUsb::uninstall()
{
    if (libraryHandle_ == nullptr) {
        return;
    }
    // Null hooks return the library to an empty bus before this bus's reference is dropped.
    auto installFn = reinterpret_cast<OrvaneSimLibUsbInstallFn>(dlsym(libraryHandle_, "orvaneSimLibUsbInstall"));
    if (installFn != nullptr) {
        installFn(nullptr);
    }
    dlclose(libraryHandle_);
    libraryHandle_ = nullptr;
}

void SimLibUsb::attachUps(MegatecUps& ups, int64_t vendorId, int64_t productId)
{
    std::lock_guard guard(impl_->lock);
    // The casts keep the low 16 bits, so 0x10665 becomes 0x0665.
    impl_->devices.push_back({static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId), &ups});
}

void SimLibUsb::attachSilentDevice(int64_t vendorId, int64_t productId)
{
    std::lock_guard guard(impl_->lock);
    impl_->devices.push_back({static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId), nullptr});
}

void SimLibUsb::setFaults(SimLibUsbFaults faults)
{
    std::lock_guard guard(impl_->lock);
    impl_->faults = faults;
}

void SimLibUsb::setTransferDuration(transport::TransportDuration duration)
{
    std::lock_guard guard(impl_->lock);
    impl_->transferDuration = duration;
}

void SimLibUsb::unplugDuringNextTransfer()
{
    std::lock_guard guard(impl_->lock);
    impl_->unplugDuringNextTransfer = true;
}

std::vector<SimLibUsb::Transfer> SimLibUsb::transfers()
{
    std::lock_guard guard(impl_->lock);
    return {impl_->transfers.begin(), impl_->transfers.end()};
}

int SimLibUsb::openCount()
{
    std::lock_guard guard(impl_->lock);
    return impl_->opens;
}

int SimLibUsb::closeCount()
{
    std::lock_guard guard(impl_->lock);
    return impl_->closes;
}

int SimLibUsb::initCount()
{
    std::lock_guard guard(impl_->lock);
    return impl_->inits;
}

int SimLibUsb::exitCount()
{
    std::lock_guard guard(impl_->lock);
    return impl_->exits;
}

}  // namespace orvane::sim
