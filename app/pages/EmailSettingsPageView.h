#pragma once

#include "pages/SettingsPage.h"

#include <QString>

#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace orvane::app {

// The e-mail notification settings, the test message with its progress and
// result, how "Use SSL/TLS" behaves, and where the password is kept.
//
// The password field never shows the stored password: it starts empty, its
// placeholder says whether one is stored, and only a password the user types
// is written. Emptying the field again puts back the password there was
// before (an edit the user abandoned), so a stray keystroke cannot lose it.
class EmailSettingsPageView : public SettingsPage {
    Q_OBJECT
public:
    explicit EmailSettingsPageView(MonitorPort& port, QWidget* parent = nullptr);

    bool isSendingTestEmail() const { return isSendingTestEmail_; }
    // Success flag and message (current language) of the last test; absent
    // before the first one ends and while one is under way.
    std::optional<std::pair<bool, QString>> testEmailResult() const;

    QPushButton* testButton() const { return testButton_; }
    QLabel* testResultLabel() const { return testResult_; }
    QProgressBar* testProgress() const { return testProgress_; }

    // Sends the test message with the page's copy of the settings; does
    // nothing before the settings are loaded or while a test is under way.
    void sendTestEmail();

protected:
    void buildContent(QVBoxLayout* column) override;

private:
    QLineEdit* boundTextField(std::string store::AppSettings::*field, const char* name, QWidget* parent);
    QWidget* labelled(const char* key, QWidget* field, const char* hintKey = nullptr);
    void refreshTestRow();

    bool isSendingTestEmail_ = false;
    std::optional<mail::SendOutcome> testOutcome_;
    // The password when the field was built; what an emptied field goes
    // back to.
    std::string passwordAtBuild_;
    QPushButton* testButton_ = nullptr;
    QProgressBar* testProgress_ = nullptr;
    QLabel* testResult_ = nullptr;
};

}  // namespace orvane::app
