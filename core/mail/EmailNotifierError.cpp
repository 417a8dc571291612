/*
 * Builds the text shown to the user for each error kind: fixed sentences for the kinds without a
 * payload, the payload set inside a sentence for the address and connection kinds, and the payload
 * alone for smtpError.
 */
#include "mail/EmailNotifierError.h"

namespace orvane::mail {

std::string EmailNotifierError::description() const
{
    switch (kind_) {
    case Kind::invalidFromAddress:
        return "SMTP 使用者 Email 格式不正確: \"" + payload_
               + "\"——這一欄必須是完整的 email 地址(例如 name@example.com)。";
    case Kind::invalidToAddress:
        return "收件者 Email 格式不正確: \"" + payload_
               + "\"——多個收件人請用半形逗號分隔,每一個都必須是完整的 email 地址。";
    case Kind::connectionFailed:
        return "連線到 SMTP 伺服器失敗: " + payload_;
    case Kind::smtpError:
        return payload_;
    case Kind::missingHost:
        return "尚未填寫 SMTP 伺服器位址。";
    case Kind::missingRecipient:
        return "尚未填寫收件者 Email。";
    case Kind::missingUsername:
        return "尚未填寫 SMTP 使用者 Email。";
    case Kind::timedOut:
        return "連線逾時,請確認伺服器位址/連接埠是否正確。";
    case Kind::startTlsUnavailable:
        return "SMTP 伺服器沒有提供 STARTTLS 加密,無法建立加密連線。請確認連接埠,或改用 465 埠(連線時即為 TLS)。";
    case Kind::insecureLoginRefused:
        return "SMTP 伺服器沒有提供加密連線,為保護密碼已停止登入。請開啟「使用 SSL/TLS」,或改用支援 STARTTLS 的伺服器。";
    }
    // Reached only when kind_ holds a value outside the listed enumerators; the payload is then
    // the only text left.
    return payload_;
}

}  // namespace orvane::mail
