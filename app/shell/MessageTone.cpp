#include "shell/MessageTone.h"

namespace orvane::app {

MessageTone messageTone(std::string_view stored)
{
    // "已送出…指令" (a command on its way), "指令已送出(…)" (sent, not
    // acknowledged as such commands never are), and a schedule that fired.
    for (std::string_view good : {"已送出", "指令已送出", "排程開關機觸發", "排程自我測試觸發"}) {
        if (stored.starts_with(good)) {
            return MessageTone::success;
        }
    }
    if (stored.starts_with("使用者已取消")) {
        return MessageTone::notice;
    }
    return MessageTone::warning;
}

}  // namespace orvane::app
