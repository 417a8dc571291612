#pragma once

#include "l10n/AppLanguage.h"
#include "pages/SettingsPage.h"

#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace orvane::app {

class NumberTextField;

// The worked example under the delay: the whole minutes of the delay
// (fraction dropped), the grace seconds and the action, in `language`.
QString shutdownExampleText(l10n::AppLanguage language, double delayMinutes, int64_t graceSeconds,
                            bool hibernate);

// The automatic-shutdown settings: delay, action, grace period, the
// battery-percentage and remaining-runtime triggers, switching the UPS output off, and starting
// at login. Controls are named after their settings fields (objectName).
class ShutdownSettingsPageView : public SettingsPage {
    Q_OBJECT
public:
    // `setLoginItem` registers (true) or unregisters (false) the login item;
    // called at once whenever the start-at-login switch is flipped. None:
    // only the setting is written.
    ShutdownSettingsPageView(MonitorPort& port, std::function<void(bool)> setLoginItem,
                             QWidget* parent = nullptr);

    QLabel* exampleLabel() const { return example_; }

protected:
    void buildContent(QVBoxLayout* column) override;

private:
    QWidget* buildDelayCard();
    struct RuleCard {
        bool store::AppSettings::*enabled;
        const char* switchName;
        int64_t store::AppSettings::*threshold;
        const char* fieldName;
        int64_t minimum;
        int64_t maximum;
        const char* leadKey;
        const char* tailKey;
        const char* noteKey;  // none: no note
    };
    QWidget* buildRuleCard(const RuleCard& rule);
    QWidget* buildOutputCard();
    QWidget* buildStartupCard();
    // Adds `field` (named `name`) and a stepper over the same setting
    // (named `name` + "Stepper") to `row`; each follows the other, and
    // `writeField` writes a step.
    // The field with its stepper beside it, kept together on one line;
    // `lead` and `tail`, the sentence around it, name it for assistive
    // technology.
    QWidget* withStepper(NumberTextField* field, const char* name, const QString& lead, const QString& tail,
                         std::function<void(NumberTextField*)> writeField);
    void refreshExample();

    std::function<void(bool)> setLoginItem_;
    QLabel* example_ = nullptr;
};

}  // namespace orvane::app
