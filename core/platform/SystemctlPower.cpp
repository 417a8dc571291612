/*
 * Builds the real power backend, which runs "systemctl poweroff" or "systemctl hibernate" through
 * /usr/bin/env with the default wait.
 */
#include "platform/SystemctlPower.h"

namespace orvane::platform {

std::unique_ptr<SystemPower> makeSystemctlPower()
{
    return std::make_unique<ProgramSystemPower>(std::vector<std::string>{"/usr/bin/env", "systemctl", "poweroff"},
                                                std::vector<std::string>{"/usr/bin/env", "systemctl", "hibernate"});
}

}  // namespace orvane::platform
