// The simulated libusb-1.0: the nine functions the string-descriptor
// transport resolves, each forwarding to the hooks the simulator installs.
// Built as its own shared library so that tests load it through the same
// dlopen path as the real one. Without hooks it is an empty bus.

#include "sim/SimLibUsbHooks.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

std::atomic<const OrvaneSimLibUsbHooks*> installed{nullptr};

struct SimContext {
    int unused = 0;
};
struct SimHandle {
    int device = 0;
};
struct SimDevice {
    int index = 0;
};

constexpr int errorNoDevice = -4;
constexpr int errorNotFound = -5;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void orvaneSimLibUsbInstall(const OrvaneSimLibUsbHooks* hooks)
{
    installed.store(hooks);
}

__attribute__((visibility("default"))) int libusb_init(void** context)
{
    const auto* hooks = installed.load();
    if (hooks != nullptr) {
        int result = hooks->init(hooks->owner);
        if (result != 0) {
            return result;
        }
    }
    if (context != nullptr) {
        *context = new SimContext;
    }
    return 0;
}

__attribute__((visibility("default"))) void libusb_exit(void* context)
{
    const auto* hooks = installed.load();
    if (hooks != nullptr) {
        hooks->exit(hooks->owner);
    }
    delete static_cast<SimContext*>(context);
}

__attribute__((visibility("default"))) void* libusb_open_device_with_vid_pid(void* /*context*/, uint16_t vendorId,
                                                                             uint16_t productId)
{
    const auto* hooks = installed.load();
    int device = hooks != nullptr ? hooks->open(hooks->owner, vendorId, productId) : 0;
    if (device <= 0) {
        return nullptr;
    }
    return new SimHandle{device};
}

__attribute__((visibility("default"))) void libusb_close(void* handle)
{
    auto* h = static_cast<SimHandle*>(handle);
    const auto* hooks = installed.load();
    if (hooks != nullptr && h != nullptr) {
        hooks->close(hooks->owner, h->device);
    }
    delete h;
}

__attribute__((visibility("default"))) int libusb_control_transfer(void* handle, uint8_t requestType, uint8_t request,
                                                                   uint16_t value, uint16_t index, unsigned char* data,
                                                                   uint16_t length, unsigned int timeoutMs)
{
    const auto* hooks = installed.load();
    auto* h = static_cast<SimHandle*>(handle);
    if (hooks == nullptr || h == nullptr) {
        return errorNoDevice;
    }
    return hooks->controlTransfer(hooks->owner, h->device, requestType, request, value, index, data, length,
                                  timeoutMs);
}

// Unknown codes give null (the real library names them "**UNKNOWN**"), so
// that the caller's fallback text is exercised.
__attribute__((visibility("default"))) const char* libusb_error_name(int code)
{
    switch (code) {
    case 0: return "LIBUSB_SUCCESS";
    case -1: return "LIBUSB_ERROR_IO";
    case -2: return "LIBUSB_ERROR_INVALID_PARAM";
    case -3: return "LIBUSB_ERROR_ACCESS";
    case -4: return "LIBUSB_ERROR_NO_DEVICE";
    case -5: return "LIBUSB_ERROR_NOT_FOUND";
    case -6: return "LIBUSB_ERROR_BUSY";
    case -7: return "LIBUSB_ERROR_TIMEOUT";
    case -8: return "LIBUSB_ERROR_OVERFLOW";
    case -9: return "LIBUSB_ERROR_PIPE";
    case -10: return "LIBUSB_ERROR_INTERRUPTED";
    case -11: return "LIBUSB_ERROR_NO_MEM";
    case -12: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case -99: return "LIBUSB_ERROR_OTHER";
    default: return nullptr;
    }
}

__attribute__((visibility("default"))) ssize_t libusb_get_device_list(void* /*context*/, void*** list)
{
    const auto* hooks = installed.load();
    int count = hooks != nullptr ? hooks->deviceCount(hooks->owner) : 0;
    if (count < 0) {
        return count;
    }
    auto** devices = static_cast<void**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(void*)));
    for (int i = 0; i < count; ++i) {
        devices[i] = new SimDevice{i};
    }
    *list = devices;
    return count;
}

// Devices are released only with the unreference flag, as in libusb: a
// caller that forgets it leaks them, which the leak checker reports.
__attribute__((visibility("default"))) void libusb_free_device_list(void** list, int unreferenceDevices)
{
    if (list == nullptr) {
        return;
    }
    if (unreferenceDevices != 0) {
        for (void** d = list; *d != nullptr; ++d) {
            delete static_cast<SimDevice*>(*d);
        }
    }
    std::free(list);
}

#if !defined(ORVANE_SIM_OMIT_DEVICE_DESCRIPTOR)
// Fills the 18-byte struct libusb_device_descriptor.
__attribute__((visibility("default"))) int libusb_get_device_descriptor(void* device, void* descriptor)
{
    const auto* hooks = installed.load();
    auto* d = static_cast<SimDevice*>(device);
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    if (hooks == nullptr || d == nullptr || hooks->deviceIds(hooks->owner, d->index, &vendorId, &productId) != 0) {
        return errorNotFound;
    }
    unsigned char bytes[18] = {18, 1, 0x00, 0x02};
    std::memcpy(bytes + 8, &vendorId, 2);
    std::memcpy(bytes + 10, &productId, 2);
    bytes[17] = 1;  // one configuration
    std::memcpy(descriptor, bytes, sizeof bytes);
    return 0;
}
#endif

}  // extern "C"
