#pragma once

#include <string_view>

namespace orvane::app {

// What a message of the controller tells, for the colour of the message
// line: a command sent or a schedule carried out is good news, a choice the
// user made is a plain notice, anything else (a failure, a refusal, an
// alarm) is a warning. Read from the stored (Chinese) text.
enum class MessageTone { warning, success, notice };

MessageTone messageTone(std::string_view stored);

}  // namespace orvane::app
