#pragma once

#include "shell/ShutdownCountdown.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvane::app {

class AppViewModel;

// The card laid over the whole main window while an automatic shutdown or
// hibernation warning is pending: reason, live countdown and a cancel
// button. When the countdown runs out it tells the controller to proceed;
// the warning is decided once, by whichever comes first.
//
// Cover its parent entirely; it hides itself while no warning is pending.
// While it shows, it holds the keyboard: everything else in its parent is
// disabled (out of the Tab chain, unusable by mouse and by assistive
// technology), focus rests on Cancel, Escape cancels, and the card is an
// alert to screen readers. The focus returns where it was afterwards.
class ShutdownWarningOverlayView : public QWidget {
    Q_OBJECT
public:
    ShutdownWarningOverlayView(AppViewModel& viewModel, QWidget* parent);

    // One countdown step; the one-second timer calls it, tests call it to
    // step in virtual time.
    void tick();
    // Decides the shown warning (true proceeds, false cancels) and dismisses
    // the card; does nothing once decided.
    void resolve(bool proceed);

    int remainingSeconds() const { return countdown_.remainingSeconds(); }
    QTimer& timer() { return timer_; }
    QString titleText() const;
    QString countdownText() const;
    QString cancelText() const;
    // Rebuilds the card's texts in the current language.
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncWithViewModel();
    // Disables what lies behind the card, or gives back what it disabled.
    void holdWhatIsBehind(bool hold);

    AppViewModel& viewModel_;
    ShutdownCountdown countdown_;
    QTimer timer_;
    bool timerResting_ = false;  // stopped by a tick that found no warning
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* reason_ = nullptr;
    QLabel* charge_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* countCaption_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool holding_ = false;
    QList<QPointer<QWidget>> heldBehind_;
    QPointer<QWidget> focusBefore_;
};

}  // namespace orvane::app
