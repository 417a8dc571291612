#pragma once

#include "protocol/DeviceOperations.h"

#include <QString>

class QWidget;

namespace orvane::app {

// Why `operation` cannot be started on the present connection, in the
// current language; empty when it can. Only a NUT server leaves operations
// out: the ones whose instant commands it does not list, and always the
// timed self-test, for which NUT has no instant command.
QString unavailableReason(protocol::DeviceOperation operation, protocol::DeviceOperations offered);

// Enables `control` when `reason` is empty; otherwise disables it and puts
// the reason in its tooltip.
void applyAvailability(QWidget* control, const QString& reason, bool busy = false);

}  // namespace orvane::app
