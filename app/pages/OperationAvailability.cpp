/*
 * Turns the offered set into a translated reason an operation can't run, and applies it to a
 * control, which is enabled only with no reason and nothing busy.
 */
#include "pages/OperationAvailability.h"

#include "shell/ShellStyle.h"

#include <QWidget>

namespace orvane::app {

QString unavailableReason(protocol::DeviceOperation operation, protocol::DeviceOperations offered)
{
    if (offered.offers(operation)) {
        return {};
    }
    if (operation == protocol::DeviceOperation::timedTest) {
        return tr8("NUT 沒有指定分鐘數的自我測試指令,無法經由 NUT 伺服器執行。");
    }
    return tr8("NUT 伺服器沒有提供這項操作的指令,無法執行。");
}

void applyAvailability(QWidget* control, const QString& reason, bool busy)
{
    control->setEnabled(reason.isEmpty() && !busy);
    control->setToolTip(reason);
}

}  // namespace orvane::app
