#include "platform/ProcessProtection.h"

#include <sys/prctl.h>

namespace orvane::platform {

// Clears the process's dumpable flag through prctl; a result of zero means the call succeeded.
bool keepOutOfCoreDumps() { return ::prctl(PR_SET_DUMPABLE, 0) == 0; }

}  // namespace orvane::platform
