/*
 * Loads libusb-1.0 at run time with dlopen and fills the binding's function pointers from the
 * library's exported symbols. load() walks the candidate paths, keeps the first library that
 * opens, and returns null unless every symbol resolves. The LibUsbNative object owns the dlopen
 * handle and closes it when destroyed.
 */
#include "transport/LibUsbNative.h"

#include <dlfcn.h>

#include <array>
#include <system_error>

namespace orvane::transport {

namespace {

// A path with a folder part must name an existing file; a bare file name is
// looked up by the dynamic loader.
bool worthOpening(const std::string& candidate)
{
    // No slash means a bare name, left to the loader's search; the error_code overload keeps a
    // missing or unreadable path from throwing.
    if (candidate.find('/') == std::string::npos) {
        return true;
    }
    std::error_code ec;
    return std::filesystem::is_regular_file(candidate, ec);
}

template <class Fn>
bool resolve(void* handle, const char* name, Fn& target)
{
    void* symbol = dlsym(handle, name);
    // On a missing symbol the target keeps its null default.
    if (symbol == nullptr) {
        return false;
    }
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

LibUsbNative::LibUsbNative(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

LibUsbNative::~LibUsbNative()
{
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

std::vector<std::string> LibUsbNative::candidatePaths(const std::filesystem::path& executableDirectory)
{
#if defined(__APPLE__)
    // Apple builds try the executable's folder first, then two system library folders, each with
    // the versioned and the unversioned name.
    return {
        executableDirectory.string() + "/libusb-1.0.0.dylib",
        "/opt/homebrew/lib/libusb-1.0.0.dylib",
        "/opt/homebrew/lib/libusb-1.0.dylib",
        "/usr/local/lib/libusb-1.0.0.dylib",
        "/usr/local/lib/libusb-1.0.dylib",
    };
#else
    return {executableDirectory.string() + "/libusb-1.0.so.0", "libusb-1.0.so.0"};
#endif
}

std::unique_ptr<LibUsbNative> LibUsbNative::load(const std::vector<std::string>& candidates)
{
    void* handle = nullptr;
    std::string openedPath;
    for (const auto& candidate : candidates) {
        if (!worthOpening(candidate)) {
            continue;
        }
        // RTLD_NOW binds the library's undefined symbols at open, so a broken library fails here
        // rather than at a later call.
        handle = dlopen(candidate.c_str(), RTLD_NOW);
        if (handle != nullptr) {
            openedPath = candidate;
            break;
        }
    }
    if (handle == nullptr) {
        return nullptr;
    }
    // The object takes the handle before the symbols are resolved, so an incomplete library is
    // closed when lib goes out of scope.
    std::unique_ptr<LibUsbNative> lib(new LibUsbNative(handle, openedPath));
    bool complete = resolve(handle, "libusb_init", lib->initFn) && resolve(handle, "libusb_exit", lib->exitFn) &&
                    resolve(handle, "libusb_open_device_with_vid_pid", lib->openWithVidPidFn) &&
                    resolve(handle, "libusb_close", lib->closeFn) &&
                    resolve(handle, "libusb_control_transfer", lib->controlTransferFn) &&
                    resolve(handle, "libusb_error_name", lib->errorNameFn) &&
                    resolve(handle, "libusb_get_device_list", lib->getDeviceListFn) &&
                    resolve(handle, "libusb_free_device_list", lib->freeDeviceListFn) &&
                    resolve(handle, "libusb_get_device_descriptor", lib->getDeviceDescriptorFn);
    if (!complete) {
        return nullptr;  // the destructor closes the library
    }
    return lib;
}

std::string LibUsbNative::errorName(int code) const
{
    const char* name = errorNameFn != nullptr ? errorNameFn(code) : nullptr;
    if (name == nullptr) {
        // For example, a code with no name, such as -7, gives "error -7".
        return "error " + std::to_string(code);
    }
    return name;
}

}  // namespace orvane::transport
