#include "transport/HidApiBackend.h"

#include <hidapi.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace orvane::transport {

namespace {

// Long enough for any report; the UPS bridges send 8 bytes.
constexpr size_t readBufferSize = 64;
// How long one read waits before the reader looks at its stop flag again.
constexpr int readPollMs = 100;

int32_t negatedErrnoOr(int32_t fallback)
{
    return errno != 0 ? -errno : fallback;
}

class HidApiDevice final : public HidDevice {
public:
    explicit HidApiDevice(hid_device* device) : device_(device) {}

    ~HidApiDevice() override
    {
        stopInputReports();
        hid_close(device_);
    }

    int32_t writeOutputReport(std::span<const uint8_t> data) override
    {
        std::vector<unsigned char> report;
        report.reserve(data.size() + 1);
        report.push_back(0);  // report id 0: the device has no numbered reports
        report.insert(report.end(), data.begin(), data.end());
        errno = 0;
        int written = hid_write(device_, report.data(), report.size());
        if (written < 0) {
            return negatedErrnoOr(-1);
        }
        return 0;
    }

    void startInputReports(HidInputReportHandler handler) override
    {
        stopInputReports();
        stop_ = false;
        reader_ = std::thread([this, handler = std::move(handler)] {
            unsigned char buffer[readBufferSize];
            while (!stop_) {
                int n = hid_read_timeout(device_, buffer, sizeof buffer, readPollMs);
                if (n < 0) {
                    return;  // device gone or broken: the transport times out
                }
                if (n > 0 && !stop_) {
                    handler(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
                }
            }
        });
    }

    void stopInputReports() override
    {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
    }

private:
    hid_device* device_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

int64_t idOrUnknown(unsigned short id) { return id; }

}  // namespace

HidApiBackend::HidApiBackend()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { hid_init(); });
}

std::vector<HidDeviceInfo> HidApiBackend::enumerate()
{
    std::vector<HidDeviceInfo> devices;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info != nullptr; info = info->next) {
        devices.push_back({idOrUnknown(info->vendor_id), idOrUnknown(info->product_id),
                           info->path != nullptr ? info->path : ""});
    }
    hid_free_enumeration(list);
    return devices;
}

std::expected<std::unique_ptr<HidDevice>, int32_t> HidApiBackend::open(const HidDeviceInfo& device)
{
#if defined(__linux__)
    // hidapi reports a failed open without its cause; trying the node first
    // tells "no permission" (-13) from "gone" (-2, -19) for the error text.
    int probe = ::open(device.path.c_str(), O_RDWR | O_CLOEXEC);
    if (probe < 0) {
        return std::unexpected(negatedErrnoOr(-1));
    }
    ::close(probe);
#endif
    errno = 0;
    hid_device* handle = hid_open_path(device.path.c_str());
    if (handle == nullptr) {
        return std::unexpected(negatedErrnoOr(-1));
    }
    return std::make_unique<HidApiDevice>(handle);
}

}  // namespace orvane::transport
