#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

class QLabel;
class QMessageBox;
class QPushButton;

namespace orvane::app {

class AppViewModel;
class IntStepperField;
class RadioGroupItem;

// The self-test choices, in the order shown.
enum class TestMode { tenSeconds, minutes, untilBatteryLow, cancel };

// The device control page: starts or cancels a UPS self-test, switches the
// beeper and the UPS output. It holds no device logic: each button sends one
// controller command and only shows a busy state while a switch runs; the
// controller reports outcomes through its message line. Built afresh each
// time the page is selected, with the ten-second test chosen, 10 minutes,
// nothing busy.
//
// UI thread only. A command started here is not cancelled when the page
// goes; its result is then dropped.
class DeviceControlPageView : public QWidget {
    Q_OBJECT
public:
    // `viewModel` must outlive the page.
    explicit DeviceControlPageView(AppViewModel& viewModel, QWidget* parent = nullptr);
    ~DeviceControlPageView() override;

    TestMode testMode() const { return testMode_; }
    int testMinutes() const;
    bool beeperBusy() const { return beeperBusy_; }
    bool powerBusy() const { return powerBusy_; }
    bool testBusy() const { return testBusy_; }

    // Parts read and pressed by tests.
    RadioGroupItem* radioItem(TestMode mode) const { return radioItems_[size_t(mode)]; }
    IntStepperField* minutesField() const { return minutes_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* beeperButton() const { return beeper_; }
    QPushButton* powerButton() const { return power_; }
    QLabel* beeperFailureLabel() const { return beeperFailure_; }
    // Why the selected test, or the beeper or power switch, cannot be
    // started on this connection; hidden while everything can.
    QLabel* testUnavailableLabel() const { return testUnavailable_; }
    QLabel* switchUnavailableLabel() const { return switchUnavailable_; }
    // The switch-off confirmation while it is shown.
    QMessageBox* presentedPowerOffConfirm() const;

    // The power button's green while the output is off: switching it on is
    // the way back to normal, and a grey button would look disabled.
    static const QColor colorTurnOn;

    void applyTest();
    void toggleBeeper();
    void requestTogglePower();
    void performTogglePower();

private:
    void setTestMode(TestMode mode);
    void retranslate();
    void refreshButtons();
    void fitSwitchButtons();
    void presentPowerOffConfirm();
    // Why the operation cannot be started now; empty when it can.
    QString testUnavailableReason(TestMode mode) const;
    QString powerUnavailableReason() const;

    AppViewModel& viewModel_;
    TestMode testMode_ = TestMode::tenSeconds;
    bool beeperBusy_ = false;
    // A translation key; shown in the current language.
    std::optional<std::string> beeperFailedMessage_;
    bool powerBusy_ = false;
    bool testBusy_ = false;
    int languageToken_ = 0;

    std::array<RadioGroupItem*, 4> radioItems_{};
    IntStepperField* minutes_ = nullptr;
    QLabel* minutesUnit_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* beeper_ = nullptr;
    QPushButton* power_ = nullptr;
    QLabel* beeperFailure_ = nullptr;
    QLabel* testUnavailable_ = nullptr;
    QLabel* switchUnavailable_ = nullptr;
    QLabel* testTitle_ = nullptr;
    QLabel* otherTitle_ = nullptr;
    QPointer<QMessageBox> powerOffConfirm_;
};

}  // namespace orvane::app
