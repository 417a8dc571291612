#pragma once

#include "pages/SettingsPage.h"

namespace orvane::app {

// The six threshold warnings: a limit and an on/off switch for each.
// Controls are named after their settings fields (objectName).
class AlertThresholdsPageView : public SettingsPage {
    Q_OBJECT
public:
    explicit AlertThresholdsPageView(MonitorPort& port, QWidget* parent = nullptr);

protected:
    void buildContent(QVBoxLayout* column) override;
};

}  // namespace orvane::app
