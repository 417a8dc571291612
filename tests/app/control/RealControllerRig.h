#pragma once

#include "controller/ControllerClock.h"
#include "controller/ControllerContext.h"
#include "controller/UpsPollController.h"
#include "controller/Worker.h"
#include "shell/PollControllerPort.h"
#include "support/TempDir.h"
#include "transport/CypressUsbHidError.h"

#include <memory>

namespace orvane::test {

// The real controller on its own context and real clock, reached through
// the production port, over a data folder of its own. It finds no device,
// so it stays disconnected; no test here runs long enough for more than its
// first connection attempt.
class RealControllerRig {
public:
    RealControllerRig()
    {
        context.runAndWait([this] {
            controller::ControllerEnvironment env;
            env.executor = context.executor();
            env.clock = &clock;
            env.worker = &worker;
            env.discovery = &discovery;
            env.dataDirectory = dataDir.path();
            controllerPtr = std::make_unique<controller::UpsPollController>(env);
        });
        port = std::make_unique<app::PollControllerPort>(*controllerPtr);
    }
    ~RealControllerRig()
    {
        port.reset();
        context.runAndWait([this] { controllerPtr.reset(); });
    }

    // Returns once everything posted to the controller before it has run.
    void drain() { context.runAndWait([] {}); }

    struct NoDevice final : controller::DeviceDiscovery {
        std::expected<transport::DeviceConnection, transport::TransportError> connectToKnownDevice(
            const std::optional<std::string>&, std::optional<int64_t>, std::optional<int64_t>) override
        {
            return std::unexpected(transport::CypressUsbHidError::deviceNotFound(0x0665, 0x5161));
        }
        std::optional<HidIdentity> hidIdentity(const transport::UpsTransport&) override { return {}; }
        bool isDevicePresent(const transport::UpsTransport&) override { return false; }
    };

    TempDir dataDir;
    controller::ControllerContext context;
    controller::SystemControllerClock clock;
    controller::ThreadWorker worker;
    NoDevice discovery;
    std::unique_ptr<controller::UpsPollController> controllerPtr;
    std::unique_ptr<app::PollControllerPort> port;
};

}  // namespace orvane::test
