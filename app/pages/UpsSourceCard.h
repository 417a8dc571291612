#pragma once

#include "store/AppSettings.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane::app {

class IntTextField;
class RadioGroupItem;

// Where the UPS is: the USB bus (found automatically) or a UPS on a NUT
// server, with the server's host, port, UPS name and optional login. The
// choice and the fields take effect together with Apply, after they have
// been checked: a half-typed host never makes the monitor connect, and a
// change of source always connects once. An invalid field is refused with
// a message saying which and why, and nothing is written.
//
// The password is handed over with the rest; it is kept in the desktop's
// secret store, never in the settings file.
//
// While the command line names the UPS for the session (`sessionSource`),
// the card says so; its choice is still saved, for later starts.
//
// UI thread only.
class UpsSourceCard : public QFrame {
    Q_OBJECT
public:
    // `apply` receives a change that sets every source field at once.
    UpsSourceCard(const store::AppSettings& settings,
                  std::function<void(std::function<void(store::AppSettings&)>)> apply,
                  std::optional<std::string> sessionSource = std::nullopt, QWidget* parent = nullptr);

    bool nutServerChosen() const { return nutChosen_; }
    void chooseNutServer(bool nut);
    // Checks the fields and, when they are valid, applies them.
    void applyChoice();
    QLabel* resultLabel() const { return result_; }

private:
    void refreshFields();
    void showResult(const QString& text, bool failure);

    std::function<void(std::function<void(store::AppSettings&)>)> apply_;
    bool sessionOverride_ = false;
    bool nutChosen_ = false;
    RadioGroupItem* usb_ = nullptr;
    RadioGroupItem* nut_ = nullptr;
    QWidget* fields_ = nullptr;
    QLineEdit* host_ = nullptr;
    IntTextField* port_ = nullptr;
    QLineEdit* upsName_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QLabel* result_ = nullptr;
};

}  // namespace orvane::app
