/*
 * Turns any transport error into text by visiting whichever error the variant holds.
 */
#include "transport/UpsTransport.h"

namespace orvane::transport {

std::string TransportError::description() const
{
    return std::visit([](const auto& e) -> std::string { return e.description(); }, error);
}

}  // namespace orvane::transport
