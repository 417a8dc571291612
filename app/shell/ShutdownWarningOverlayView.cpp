/*
 * Lays a scrim and a centred alert card over its parent while the view model holds a pending
 * shutdown or hibernation warning. syncWithViewModel runs at construction and on every warning
 * change. It passes the warning's id to a ShutdownCountdown, shows or hides the overlay, and
 * disables or restores the parent's other children. A one-second timer drives tick, which
 * refreshes the texts through retranslate until the countdown runs out, then proceeds. Cancel and
 * Escape go through resolve instead. Both paths clear the warning in the view model before calling
 * its onDecision callback, and the countdown lets only one of them decide.
 */
#include "shell/ShutdownWarningOverlayView.h"

#include "drawing/Theme.h"
#include "shell/AccessibleRoles.h"
#include "shell/AppViewModel.h"
#include "shell/HeaderColors.h"
#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "shell/RuntimeText.h"
#include "shell/ShellStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>

namespace orvane::app {

namespace {
const QColor kCountdownRed{221, 0, 14};
}  // namespace

ShutdownWarningOverlayView::ShutdownWarningOverlayView(AppViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel)
{
    setObjectName("shutdownWarningOverlay");
    // The overlay gets no styled background; its dimming comes only from the scrim filled in
    // paintEvent.
    setAttribute(Qt::WA_StyledBackground, false);

    installAccessibleRoles();  // the card is an alert
    card_ = new QWidget(this);
    card_->setObjectName("shutdownWarningCard");
    // The width is fixed here; retranslate sets the height from heightForWidth after each text
    // change.
    card_->setFixedWidth(340);
    card_->setAttribute(Qt::WA_StyledBackground, true);
    card_->setStyleSheet(
        QString("#shutdownWarningCard { background: %1; border-radius: 14px; }").arg(Theme::css(Theme::white)));
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 0);
    shadow->setColor(Theme::cardShadow);
    card_->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    title_ = new QLabel(card_);
    title_->setFont(shellFont(15, QFont::Bold));
    reason_ = new QLabel(card_);
    reason_->setFont(shellFont(13, QFont::DemiBold));
    reason_->setTextFormat(Qt::PlainText);
    // What is left: the battery charge (and the runtime, once the
    // controller knows it).
    charge_ = new QLabel(card_);
    charge_->setObjectName("shutdownWarningCharge");
    charge_->setFont(shellFont(13));
    // The seconds left, large, and what happens then below them.
    count_ = new QLabel(card_);
    count_->setFont(shellFont(28, QFont::Bold));
    countCaption_ = new QLabel(card_);
    countCaption_->setFont(shellFont(13, QFont::DemiBold));
    // The seconds and their caption share the red through their palettes.
    for (QLabel* label : {count_, countCaption_}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, kCountdownRed);
        label->setPalette(p);
    }
    cancel_ = new QPushButton(card_);
    cancel_->setObjectName("cancelShutdownButton");
    // It holds the focus while it shows: a dark ring says so.
    cancel_->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 5px 14px; }"
                                   "QPushButton:focus { border: 2px solid %3; padding: 3px 12px; }")
                               .arg(HeaderColors::colorSecondaryButton.name(), Theme::css(Theme::white),
                                    Theme::css(Theme::textPrimary)));
    for (QLabel* label : {title_, reason_, charge_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    auto* countdown = new QVBoxLayout();
    countdown->setSpacing(0);
    for (QLabel* label : {count_, countCaption_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        countdown->addWidget(label);
    }
    column->addLayout(countdown);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    // Cancel resolves with false; within this view, proceeding comes only from the countdown
    // running out.
    connect(cancel_, &QPushButton::clicked, this, [this] { resolve(false); });

    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &ShutdownWarningOverlayView::tick);
    // The timer starts at once; the first tick that finds no warning stops it, and
    // syncWithViewModel restarts it when one arrives.
    timer_.start();

    // A warning change re-syncs the overlay, and a status change redraws the texts, for example
    // the battery figures.
    connect(&viewModel_, &AppViewModel::pendingShutdownWarningChanged, this,
            &ShutdownWarningOverlayView::syncWithViewModel);
    connect(&viewModel_, &AppViewModel::statusChanged, this, &ShutdownWarningOverlayView::retranslate);
    // Watching the parent lets eventFilter keep the overlay the parent's size; without a parent
    // this is skipped.
    if (parent != nullptr) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    // Applies a warning that may already be pending when the view is built.
    syncWithViewModel();
}

bool ShutdownWarningOverlayView::eventFilter(QObject* watched, QEvent* event)
{
    // The overlay follows the parent's resize; the event is always passed on and never consumed.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

QString ShutdownWarningOverlayView::titleText() const { return title_->text(); }
QString ShutdownWarningOverlayView::countdownText() const { return count_->text() + " " + countCaption_->text(); }
QString ShutdownWarningOverlayView::cancelText() const { return cancel_->text(); }

void ShutdownWarningOverlayView::syncWithViewModel()
{
    const auto& item = viewModel_.pendingShutdownWarning();
    // Without a warning, nullopt clears the countdown's id. The same id arriving again keeps its
    // running count, so repeated change signals do not restart it.
    countdown_.show(item ? std::optional<QUuid>(item->id) : std::nullopt, item ? item->graceSeconds : 0);
    setVisible(item.has_value());
    // holdWhatIsBehind ignores a repeated call with the same value, so calling it on every sync is
    // harmless.
    holdWhatIsBehind(item.has_value());
    // The timer is restarted only if a tick stopped it while no warning was pending.
    if (item && timerResting_) {
        timerResting_ = false;
        timer_.start();
    }
    if (item) {
        // Raising keeps the overlay above siblings created after it; retranslate then fills in the
        // new warning's texts.
        raise();
        retranslate();
    }
}

void ShutdownWarningOverlayView::holdWhatIsBehind(bool hold)
{
    if (hold == holding_) {
        return;
    }
    holding_ = hold;
    QWidget* parent = parentWidget();
    if (hold) {
        QWidget* focused = QApplication::focusWidget();
        // Focus is remembered only when it lies inside the parent. The QPointer becomes null if
        // that widget is destroyed.
        focusBefore_ = focused != nullptr && parent != nullptr && parent->isAncestorOf(focused) ? focused : nullptr;
        if (parent != nullptr) {
            for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Only enabled, non-window siblings are disabled and recorded, so the release
                // re-enables exactly these and leaves already disabled ones as they were.
                if (sibling != this && !sibling->isWindow() && sibling->isEnabled()) {
                    sibling->setEnabled(false);
                    heldBehind_.append(sibling);
                }
            }
        }
        // Focus moves to Cancel after the siblings are disabled, so Enter or Space activates
        // Cancel.
        cancel_->setFocus(Qt::OtherFocusReason);
        // The warning asks for the user now: its window comes forward (or,
        // where the desktop refuses to move the focus, asks for attention).
        window()->activateWindow();
        // Screen readers are told an alert has appeared.
        QAccessibleEvent shown(card_, QAccessible::Alert);
        QAccessible::updateAccessibility(&shown);
        return;
    }
    // Entries for widgets deleted while held are null and are skipped.
    for (const QPointer<QWidget>& widget : std::as_const(heldBehind_)) {
        if (widget) {
            widget->setEnabled(true);
        }
    }
    heldBehind_.clear();
    // Focus goes back only if the earlier widget still exists and is enabled and visible;
    // otherwise it stays where Qt puts it.
    if (focusBefore_ && focusBefore_->isEnabled() && focusBefore_->isVisible()) {
        focusBefore_->setFocus(Qt::OtherFocusReason);
    }
    focusBefore_.clear();
}

void ShutdownWarningOverlayView::keyPressEvent(QKeyEvent* event)
{
    // Escape counts as Cancel only while a warning is pending; any other key goes to the base
    // handler.
    if (event->key() == Qt::Key_Escape && viewModel_.pendingShutdownWarning()) {
        resolve(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ShutdownWarningOverlayView::retranslate()
{
    const auto& item = viewModel_.pendingShutdownWarning();
    if (!item) {
        return;
    }
    title_->setText(tr8(item->hibernate ? "Orvane UPS 自動休眠警告" : "Orvane UPS 自動關機警告"));
    // The controller's reason string is passed through l10n::shownText before display.
    reason_->setText(qs(l10n::shownText(item->reason.toStdString())));
    const auto percent = viewModel_.batteryPercent();
    QStringList left;
    if (percent) {
        // The charge is rounded to a whole percent; for example, 83.6 shows as 84.
        left << qs(l10n::formatted("電池容量 {0}%", {std::to_string(std::lround(*percent))}));
    }
    // The runtime line is added only when runtimeText is non-empty; with neither line, the charge
    // label is hidden.
    if (const QString runtime = runtimeText(viewModel_.remainingRuntime(), l10n::Loc::shared().language());
        !runtime.isEmpty()) {
        left << tr8("剩餘供電時間") + QStringLiteral(" ") + runtime;
    }
    charge_->setText(left.join('\n'));
    charge_->setVisible(!left.isEmpty());
    count_->setText(QString::number(countdown_.remainingSeconds()));
    countCaption_->setText(tr8(item->hibernate ? "秒後休眠" : "秒後關機"));
    cancel_->setText(tr8(item->hibernate ? "取消休眠" : "取消關機"));
    card_->setAccessibleName(title_->text());
    // The countdown goes into the accessible description, so a screen reader reads the seconds
    // with the reason.
    card_->setAccessibleDescription(reason_->text() + '\n' + countdownText());
    // The card's width is fixed; its height follows its wrapped texts.
    card_->layout()->activate();
    // The layout is activated first so heightForWidth reflects the new texts. The card is then
    // centred; for example, an 800×600 overlay and a 340×260 card put it at (230, 170).
    card_->resize(card_->width(), card_->heightForWidth(card_->width()));
    card_->move((width() - card_->width()) / 2, (height() - card_->height()) / 2);
}

void ShutdownWarningOverlayView::tick()
{
    if (!viewModel_.pendingShutdownWarning()) {
        // Nothing to count down: the timer rests until a warning comes, so
        // that a window in the tray is not woken every second all year.
        timer_.stop();
        timerResting_ = true;
        return;
    }
    if (countdown_.tick()) {
        // The countdown decided; hand it on like a button press would.
        auto decision = viewModel_.pendingShutdownWarning()->onDecision;
        viewModel_.clearPendingShutdownWarning();
        if (decision) {
            decision(true);
        }
        return;
    }
    // When not expired, the texts are redrawn so the count shows the new second.
    retranslate();
}

void ShutdownWarningOverlayView::resolve(bool proceed)
{
    // Nothing happens without a pending warning, or when the countdown has already decided, for
    // example on expiry in the same instant.
    if (!viewModel_.pendingShutdownWarning() || !countdown_.resolve()) {
        return;
    }
    auto decision = viewModel_.pendingShutdownWarning()->onDecision;
    viewModel_.clearPendingShutdownWarning();
    if (decision) {
        decision(proceed);
    }
}

void ShutdownWarningOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The scrim covers the whole overlay; the card, a child widget, draws on top of it.
    painter.fillRect(rect(), Theme::scrim);
}

}  // namespace orvane::app
