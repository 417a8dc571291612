#pragma once

#include "platform/SystemPower.h"

#include <functional>
#include <string>

namespace orvane::platform {

// Stands in for the computer's power requests in the simulator demo: nothing
// is executed; each request is handed to `record` (which writes it to the
// history) and reported as accepted, so the rest of the shutdown sequence
// runs as it would for real.
//
// Threads: as SystemPower; `record` is called on the requesting thread.
class LoggedSystemPower final : public SystemPower {
public:
    using Recorder = std::function<void(SystemPowerAction action, const std::string& message)>;

    explicit LoggedSystemPower(Recorder record);

    SystemPowerOutcome request(SystemPowerAction action) override;
    bool isSimulated() const override { return true; }

    // The history text of a request that was not executed.
    static std::string messageFor(SystemPowerAction action);

private:
    Recorder record_;
};

}  // namespace orvane::platform
