#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::transport {

// A run-time binding to libusb-1.0 (dlopen), so that the application runs,
// with the HID carriage only, where libusb is not installed. Holds the nine
// functions the string-descriptor transport uses; read-only once loaded,
// safe to share between threads. Destroying it closes the library.
//
// The process-wide instance from the system's library locations lives in
// the system USB library (SystemUsb.h); tests load the simulator's library
// through load() with their own path.
class LibUsbNative {
public:
    // Opaque libusb types; only pointers to them pass through.
    struct Context;
    struct DeviceHandle;
    struct Device;

    using InitFn = int (*)(Context** context);
    using ExitFn = void (*)(Context* context);
    using OpenWithVidPidFn = DeviceHandle* (*)(Context* context, uint16_t vendorId, uint16_t productId);
    using CloseFn = void (*)(DeviceHandle* handle);
    using ControlTransferFn = int (*)(DeviceHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                                      uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs);
    using ErrorNameFn = const char* (*)(int code);
    using GetDeviceListFn = long (*)(Context* context, Device*** list);  // ssize_t in libusb.h
    using FreeDeviceListFn = void (*)(Device** list, int unreferenceDevices);
    // Fills a struct libusb_device_descriptor (18 bytes; callers pass a
    // larger zero-filled area).
    using GetDeviceDescriptorFn = int (*)(Device* device, void* descriptor);

    // Walks `candidates` in order: an absolute or relative path that names a
    // file is opened with immediate binding; a bare file name is left to the
    // loader's search path. The first library that opens wins; it must have
    // all nine symbols, else it is closed and the result is null (no retry
    // with a later candidate).
    static std::unique_ptr<LibUsbNative> load(const std::vector<std::string>& candidates);

    // The platform's candidate list for a program whose executable lives in
    // `executableDirectory`: on Linux that folder's "libusb-1.0.so.0", then
    // "libusb-1.0.so.0" through the loader's search path.
    static std::vector<std::string> candidatePaths(const std::filesystem::path& executableDirectory);

    ~LibUsbNative();
    LibUsbNative(const LibUsbNative&) = delete;
    LibUsbNative& operator=(const LibUsbNative&) = delete;

    // libusb's name for an error code, or "error <code>" without one.
    std::string errorName(int code) const;

    // The path the library was opened from.
    const std::string& path() const { return path_; }

    InitFn initFn = nullptr;
    ExitFn exitFn = nullptr;
    OpenWithVidPidFn openWithVidPidFn = nullptr;
    CloseFn closeFn = nullptr;
    ControlTransferFn controlTransferFn = nullptr;
    ErrorNameFn errorNameFn = nullptr;
    GetDeviceListFn getDeviceListFn = nullptr;
    FreeDeviceListFn freeDeviceListFn = nullptr;
    GetDeviceDescriptorFn getDeviceDescriptorFn = nullptr;

private:
    LibUsbNative(void* handle, std::string path);

    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace orvane::transport
