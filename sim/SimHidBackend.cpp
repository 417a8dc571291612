/*
 * Simulates HID bridges holding MegaTec UPSes: attach adds devices to shared state, enumerate and
 * open list and open the present ones, and each opened device collects zero-padded output reports
 * into commands ending in a carriage return. A complete command goes to the UPS, and its reply is
 * cut into 8-byte input reports that are scheduled on the injected Scheduler, shaped by the
 * delivery faults, and handed to the handler that startInputReports set. Shared lives on while
 * devices hold it; it counts opens and keeps the latest written reports for tests.
 */
#include "sim/SimHidBackend.h"

#include "transport/CypressHidFraming.h"

#include <algorithm>
#include <deque>
#include <iterator>

namespace orvane::sim {

using transport::HidDeviceInfo;

namespace {

// Negated errno values, as the real backend reports them.
constexpr int32_t noSuchFile = -2;
constexpr int32_t noSuchDevice = -19;
constexpr int32_t invalidArgument = -22;

}  // namespace

struct SimHidBackend::Shared {
    struct Attached {
        HidDeviceInfo info;
        MegatecUps* ups = nullptr;  // null: a device that never answers
    };

    explicit Shared(Scheduler& s) : scheduler(s) {}

    // A silent device has no UPS to unplug, so it is always present.
    bool presentLocked(const Attached& device) const { return device.ups == nullptr || device.ups->pluggedIn(); }

    Scheduler& scheduler;
    std::mutex lock;
    std::vector<Attached> devices;
    SimHidDeliveryFaults faults;
    int opens = 0;
    int openNow = 0;
    // The latest reports only: a demo runs for months.
    std::deque<std::vector<uint8_t>> written;
};

namespace {

// Where scheduled reports go. Shared with the scheduled events, which may
// outlive the device; they deliver only while delivery is active.
struct Delivery {
    std::mutex lock;
    transport::HidInputReportHandler handler;
    bool active = false;
};

class SimHidDevice final : public transport::HidDevice {
public:
    SimHidDevice(std::shared_ptr<SimHidBackend::Shared> shared, MegatecUps* ups)
        : shared_(std::move(shared)), ups_(ups), delivery_(std::make_shared<Delivery>())
    {
    }

    ~SimHidDevice() override
    {
        // Deactivating delivery first makes reply events still queued for this device drop their
        // reports.
        stopInputReports();
        std::lock_guard lock(shared_->lock);
        --shared_->openNow;
    }

    int32_t writeOutputReport(std::span<const uint8_t> data) override
    {
        SimHidDeliveryFaults faults;
        {
            std::lock_guard lock(shared_->lock);
            // A copy of the faults, so the reply below is shaped by those in force at write time
            // even if they change meanwhile.
            faults = shared_->faults;
            if (ups_ != nullptr && !ups_->pluggedIn()) {
                return noSuchDevice;
            }
            if (faults.writeStatus != 0) {
                return faults.writeStatus;
            }
            // The bridge takes whole reports only, as field drivers send them.
            if (data.size() != transport::CypressHidFraming::protocolChunkSize) {
                return invalidArgument;
            }
            // Only writes that pass every check are kept; beyond kObservationsKept the oldest one
            // is dropped.
            shared_->written.emplace_back(data.begin(), data.end());
            if (shared_->written.size() > kObservationsKept) {
                shared_->written.pop_front();
            }
        }
        // The UPS reads up to the carriage return; the padding is not part
        // of any command.
        std::copy_if(data.begin(), data.end(), std::back_inserter(pendingCommand_), [](uint8_t b) { return b != 0; });
        // Only the first command per write is answered; text after its carriage return waits in
        // pendingCommand_ for the next write.
        auto cr = pendingCommand_.find('\r');
        if (cr == std::string::npos) {
            return 0;
        }
        std::string command = pendingCommand_.substr(0, cr);
        pendingCommand_.erase(0, cr + 1);
        // A silent device takes the command and never replies.
        if (ups_ == nullptr) {
            return 0;
        }
        // This runs outside shared_->lock: the scheduler may run the delivery at once on this
        // thread, as RealTimeScheduler does, and the UPS takes its own lock.
        if (auto reply = ups_->handleCommand(command)) {
            scheduleReply(*reply, faults);
        }
        return 0;
    }

    void startInputReports(transport::HidInputReportHandler handler) override
    {
        std::lock_guard lock(delivery_->lock);
        delivery_->handler = std::move(handler);
        delivery_->active = true;
    }

    void stopInputReports() override
    {
        std::lock_guard lock(delivery_->lock);
        delivery_->active = false;
        delivery_->handler = nullptr;
    }

private:
    // Reports due at the same moment go out as one event: the scheduler's
    // thread then wakes once for them, not once per report.
    void scheduleReply(const std::string& reply, const SimHidDeliveryFaults& faults)
    {
        auto& scheduler = shared_->scheduler;
        // The latency shifts the first report; the gaps below shift the rest.
        auto at = scheduler.clock().now() + faults.replyLatency;
        // Zero-padded 8-byte reports, as the bridge sends them.
        std::vector<std::vector<uint8_t>> reports = transport::CypressHidFraming::chunkCommand(reply);
        for (int i = 0; i < faults.extraReports; ++i) {
            reports.emplace_back(transport::CypressHidFraming::protocolChunkSize, 0);
        }
        std::vector<std::vector<uint8_t>> batch;
        auto flush = [&] {
            if (batch.empty()) {
                return;
            }
            // The event holds delivery_ by shared pointer, so it may run after the device is gone;
            // unplugging after the write also drops the reply.
            scheduler.schedule(at, [delivery = delivery_, ups = ups_, batch = std::move(batch)] {
                if (!ups->pluggedIn()) {
                    return;
                }
                std::lock_guard lock(delivery->lock);
                for (const auto& report : batch) {
                    // Stopping delivery mid-batch drops the rest of that batch.
                    if (!delivery->active || !delivery->handler) {
                        return;
                    }
                    delivery->handler(report);
                }
            });
            // Resets the moved-from vector so the next batch starts empty.
            batch = {};
        };
        for (size_t i = 0; i < reports.size(); ++i) {
            if (i > 0) {
                auto gap = faults.reportInterval;
                // Example: zero reportInterval, pauseAfterReports 2, pause 1 s, four reports:
                // reports 0 and 1 go at the reply time as one event, and reports 2 and 3 go one
                // second later as another.
                if (faults.pauseAfterReports > 0 && i == static_cast<size_t>(faults.pauseAfterReports)) {
                    gap += faults.pause;
                }
                if (gap > transport::TransportDuration::zero()) {
                    flush();
                    at += gap;
                }
            }
            batch.push_back(std::move(reports[i]));
        }
        flush();
    }

    std::shared_ptr<SimHidBackend::Shared> shared_;
    MegatecUps* ups_;
    std::shared_ptr<Delivery> delivery_;
    std::string pendingCommand_;
};

}  // namespace

SimHidBackend::SimHidBackend(Scheduler& scheduler) : shared_(std::make_shared<Shared>(scheduler)) {}

SimHidBackend::~SimHidBackend() = default;

void SimHidBackend::attachUps(MegatecUps& ups, int64_t vendorId, int64_t productId)
{
    std::lock_guard lock(shared_->lock);
    // Paths come from the position in devices, which only grows, so each path stays unique.
    auto path = "sim-hid-" + std::to_string(shared_->devices.size());
    shared_->devices.push_back({{vendorId, productId, path}, &ups});
}

void SimHidBackend::attachSilentDevice(int64_t vendorId, int64_t productId)
{
    std::lock_guard lock(shared_->lock);
    auto path = "sim-hid-" + std::to_string(shared_->devices.size());
    shared_->devices.push_back({{vendorId, productId, path}, nullptr});
}

void SimHidBackend::setDeliveryFaults(SimHidDeliveryFaults faults)
{
    std::lock_guard lock(shared_->lock);
    shared_->faults = faults;
}

std::vector<HidDeviceInfo> SimHidBackend::enumerate()
{
    std::lock_guard lock(shared_->lock);
    std::vector<HidDeviceInfo> list;
    for (const auto& device : shared_->devices) {
        if (shared_->presentLocked(device)) {
            list.push_back(device.info);
        }
    }
    return list;
}

std::expected<std::unique_ptr<transport::HidDevice>, int32_t> SimHidBackend::open(const HidDeviceInfo& device)
{
    std::lock_guard lock(shared_->lock);
    auto found = std::find_if(shared_->devices.begin(), shared_->devices.end(),
                              [&](const Shared::Attached& d) { return d.info.path == device.path; });
    // An unplugged or unknown device reads as a missing file, before any open fault applies.
    if (found == shared_->devices.end() || !shared_->presentLocked(*found)) {
        return std::unexpected(noSuchFile);
    }
    if (shared_->faults.openStatus != 0) {
        return std::unexpected(shared_->faults.openStatus);
    }
    // opens counts every successful open; openNow counts only those not yet destroyed.
    ++shared_->opens;
    ++shared_->openNow;
    return std::make_unique<SimHidDevice>(shared_, found->ups);
}

int SimHidBackend::openCount()
{
    std::lock_guard lock(shared_->lock);
    return shared_->opens;
}

int SimHidBackend::openDeviceCount()
{
    std::lock_guard lock(shared_->lock);
    return shared_->openNow;
}

std::vector<std::vector<uint8_t>> SimHidBackend::writtenReports()
{
    std::lock_guard lock(shared_->lock);
    // A copy, oldest first.
    return {shared_->written.begin(), shared_->written.end()};
}

}  // namespace orvane::sim
