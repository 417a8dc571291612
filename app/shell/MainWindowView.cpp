/*
 * Assembles the monitor's main content: a header with wordmark, hero card and connection panel,
 * then a message line, a sidebar and one page at a time. The view model, created here and parented
 * to the view, drives everything through its signals. Each signal leads to a refresh method that
 * rebuilds its part from the view model's current values. Header refreshes also push the tray
 * status, and are put off while the window is hidden until showEvent catches up. Notices, alerts
 * and shutdown warnings reach the desktop through the delegate only when the window is hidden or
 * minimized. Alert and close-question boxes are tracked by QPointer, so at most one of each is
 * open.
 */
#include "shell/MainWindowView.h"

#include "brand/AppBrand.h"
#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "pages/AlertThresholdsPageView.h"
#include "pages/BasicInfoPageView.h"
#include "pages/CurrentStatusPageView.h"
#include "pages/DeviceControlPageView.h"
#include "pages/EmailSettingsPageView.h"
#include "pages/HistoryPageView.h"
#include "pages/SchedulePageView.h"
#include "pages/ShutdownSettingsPageView.h"
#include "shell/AccessibleRoles.h"
#include "shell/AppDelegate.h"
#include "shell/AppViewModel.h"
#include "shell/EditionArt.h"
#include "shell/ElidedLabel.h"
#include "shell/HeaderColors.h"
#include "shell/HeroCardView.h"
#include "shell/MessageTone.h"
#include "shell/ShellStyle.h"
#include "shell/ShutdownWarningOverlayView.h"
#include "shell/SidebarRow.h"
#include "shell/TitledMessageBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane::app {

using protocol::UpsConnectionState;

// A fixed 10 × 10 dot whose colour shows the connection state; setColor repaints only when the
// colour actually changes.
class StatusDotView : public QWidget {
public:
    explicit StatusDotView(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }
    void setColor(const QColor& c)
    {
        if (c != color_) {
            color_ = c;
            update();
        }
    }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        // The ellipse fills the whole rect, so the fixed size alone sets the dot's diameter.
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_ = HeaderColors::colorGray;
};

namespace {

QColor accent() { return Theme::accentColor(); }
QColor danger() { return Theme::dangerColor(); }

// The style sheet uses four values: %1 the tint, %2 the tint darkened by 20 percent for the
// pressed state, %3 white text and %4 the focus ring colour. The focus rule trades 2 px of padding
// for its 2 px border, so 4px 12px becomes 2px 10px.
QString tintedButtonStyle(const QColor& tint)
{
    // The keyboard's focus is a dark ring inside the button, its size unchanged.
    return QString("QPushButton { background: %1; color: %3; border: none; border-radius: 6px;"
                   " padding: 4px 12px; font-weight: 600; }"
                   "QPushButton:pressed { background: %2; }"
                   "QPushButton:focus { border: 2px solid %4; padding: 2px 10px; }")
        .arg(tint.name(), tint.darker(120).name(), Theme::css(Theme::white), Theme::css(Theme::textPrimary));
}

}  // namespace

// The view model must exist before createPage runs, since pages are built from it. The overlay is
// created after every other child, so it is stacked above them.
MainWindowView::MainWindowView(MonitorPort& controller, AppDelegate& delegate, QWidget* parent)
    : QWidget(parent), delegate_(delegate)
{
    initShellResources();
    installAccessibleRoles();
    setObjectName("mainWindowView");
    setMinimumSize(960, 640);
    viewModel_ = new AppViewModel(controller, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    auto* accentLine = new QWidget(this);
    accentLine->setFixedHeight(3);
    accentLine->setAutoFillBackground(true);
    QPalette lp = accentLine->palette();
    lp.setColor(QPalette::Window, accent());
    accentLine->setPalette(lp);
    column->addWidget(accentLine);

    // Its place is kept while it is empty, so that a message coming or
    // going never moves the page; a message longer than the line is
    // shortened, and the tool tip holds it whole.
    messageLine_ = new ElidedLabel(this);
    messageLine_->setObjectName("messageLine");
    messageLine_->setFont(shellFont(13, QFont::DemiBold));
    messageLine_->setContentsMargins(22, 10, 22, 0);
    // The height is the 10 px top margin, one line of the font and 2 px more; a 17 px line gives
    // 10 + 17 + 2 = 29.
    messageLine_->setFixedHeight(10 + messageLine_->fontMetrics().height() + 2);
    column->addWidget(messageLine_);

    auto* body = new QWidget(this);
    body_ = new QHBoxLayout(body);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    body_->addWidget(buildSidebar());
    auto* divider = new QWidget(body);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, HeaderColors::colorDivider);
    divider->setPalette(dp);
    body_->addWidget(divider);
    // The first page shown is the default selection, currentStatus; select() swaps it later.
    page_ = createPage(selectedItem_);
    // Stretch 1 gives the page all the width left after the 190 px sidebar and the 1 px divider.
    body_->addWidget(page_, 1);
    column->addWidget(body, 1);

    overlay_ = new ShutdownWarningOverlayView(*viewModel_, this);

    // Each of these four signals recomputes the whole header from the view model, so the order
    // they arrive in does not matter.
    connect(viewModel_, &AppViewModel::connectionChanged, this, &MainWindowView::refreshHeader);
    connect(viewModel_, &AppViewModel::statusChanged, this, &MainWindowView::refreshHeader);
    connect(viewModel_, &AppViewModel::liveFlagsChanged, this, &MainWindowView::refreshHeader);
    connect(viewModel_, &AppViewModel::infoChanged, this, &MainWindowView::refreshHeader);
    // notices_ is fed every change whether the window is visible or not; only the showing of the
    // notices it returns depends on the window being hidden.
    connect(viewModel_, &AppViewModel::connectionChanged, this,
            [this] { tellIfHidden(notices_.connectionChanged(viewModel_->connectionState())); });
    connect(viewModel_, &AppViewModel::statusChanged, this, [this] {
        // A status signal with no status present yields no notice.
        if (const auto& status = viewModel_->latestStatus()) {
            tellIfHidden(notices_.statusChanged(*status));
        }
    });
    connect(viewModel_, &AppViewModel::messageChanged, this, &MainWindowView::refreshMessage);
    connect(viewModel_, &AppViewModel::eventLogChanged, this, &MainWindowView::refreshEventLog);
    connect(viewModel_, &AppViewModel::pendingAlertChanged, this, &MainWindowView::presentAlert);
    connect(&delegate_, &AppDelegate::pendingCloseChoiceChanged, this, &MainWindowView::presentCloseQuestion);
    // A shutdown warning in a window hidden in the tray would count down
    // unseen, leaving the user no chance to cancel: bring the window back.
    connect(viewModel_, &AppViewModel::pendingShutdownWarningChanged, this, [this] {
        QWidget* top = window();
        const auto& warning = viewModel_->pendingShutdownWarning();
        // This applies only when the view sits inside another window and that window is hidden or
        // minimized. A cleared warning does nothing here.
        if (warning && top != this && (!top->isVisible() || top->isMinimized())) {
            // Told as well: the window may come back behind others or on
            // another workspace.
            delegate_.notify(tr8(warning->hibernate ? "Orvane UPS 自動休眠警告" : "Orvane UPS 自動關機警告"),
                             qs(l10n::shownText(warning->reason.toStdString())), NoticeUrgency::critical);
            delegate_.restoreFromTray();
        }
    });

    // The observer may be called after the view is gone, or from another thread. The QPointer
    // turns a late call into nothing, and invokeMethod runs retranslate on the view's own thread.
    QPointer<MainWindowView> self(this);
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        if (self) {
            QMetaObject::invokeMethod(self.data(), &MainWindowView::retranslate);
        }
    });
    // The builders leave most texts unset, and this first call fills them.
    retranslate();
}

// Unregisters so Loc no longer calls back into a destroyed view.
MainWindowView::~MainWindowView() { l10n::Loc::shared().removeObserver(languageToken_); }

QWidget* MainWindowView::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName("header");
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, Theme::white);
    header->setPalette(hp);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(22, 14, 22, 14);
    row->setSpacing(24);

    auto* wordmark = new QLabel(header);
    wordmark->setObjectName("wordmark");
    wordmark->setFixedWidth(140);
    wordmark->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Falls back to the brand name, in the accent colour, when no wordmark image can be drawn at
    // 140 × 76 for this screen's pixel ratio.
    if (const QPixmap image = wordmarkPixmap(QSize(140, 76), devicePixelRatioF()); !image.isNull()) {
        wordmark->setPixmap(image);
    } else {
        wordmark->setText(qs(brand::AppBrand::current().displayName()));
        wordmark->setWordWrap(true);
        wordmark->setFont(shellFont(17, QFont::Black));
        QPalette wp = wordmark->palette();
        wp.setColor(QPalette::WindowText, accent());
        wordmark->setPalette(wp);
    }
    row->addWidget(wordmark, 0, Qt::AlignVCenter);

    heroCard_ = new HeroCardView(header);
    row->addWidget(heroCard_, 1, Qt::AlignVCenter);
    // The wordmark (140) and panel (300) are fixed, while the hero card takes stretch 1. In a 960
    // px header that leaves it 960 − 44 margin − 48 spacing − 440 = 428 px.
    row->addWidget(buildConnectionPanel(), 0, Qt::AlignVCenter);
    return header;
}

QWidget* MainWindowView::buildConnectionPanel()
{
    auto* panel = new QWidget(this);
    panel->setFixedWidth(300);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    statusDot_ = new StatusDotView(panel);
    row->addWidget(statusDot_);
    connectionLabel_ = new ElidedLabel(panel);
    connectionLabel_->setObjectName("connectionLabel");
    connectionLabel_->setFont(shellFont(13, QFont::DemiBold));
    row->addWidget(connectionLabel_, 1);
    connectButton_ = new QPushButton(panel);
    connectButton_->setObjectName("connectButton");
    // The view model decides whether this connects or disconnects; the button's text follows once
    // refreshHeader sees the new state.
    connect(connectButton_, &QPushButton::clicked, this, [this] { viewModel_->toggleConnection(); });
    row->addWidget(connectButton_);

    languageButton_ = new QToolButton(panel);
    languageButton_->setObjectName("languageButton");
    languageButton_->setPopupMode(QToolButton::InstantPopup);
    languageButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    languageButton_->setAutoRaise(true);
    languageButton_->setIcon(QIcon(":/shell/globe.svg"));
    languageButton_->setIconSize(QSize(12, 12));
    languageButton_->setFont(shellFont(11, QFont::DemiBold));
    auto* menu = new QMenu(languageButton_);
    // Each action stores its language as an int, so refreshHeader can tick the current one.
    // Choosing an action only sets the shared language, and the observer added in the constructor
    // then retranslates.
    for (l10n::AppLanguage language : l10n::allLanguages()) {
        QAction* action = menu->addAction(qs(l10n::displayName(language)));
        action->setCheckable(true);
        action->setData(int(language));
        connect(action, &QAction::triggered, this, [language] { l10n::Loc::shared().setLanguage(language); });
    }
    languageButton_->setMenu(menu);
    row->addWidget(languageButton_);
    column->addLayout(row);

    eventLog_ = new QPlainTextEdit(panel);
    eventLog_->setObjectName("eventLog");
    eventLog_->setReadOnly(true);
    // Read, not edited: the mouse may select in it, Tab passes it by.
    eventLog_->setFocusPolicy(Qt::ClickFocus);
    // A fixed height keeps the header band steady however many lines the log holds; the vertical
    // scroll bar appears for the rest.
    eventLog_->setFixedHeight(76);
    eventLog_->setFont(shellMonospaceFont(10.5));
    // Every event is read whole: long ones wrap.
    eventLog_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    eventLog_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    eventLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eventLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    eventLog_->setStyleSheet(QString("QPlainTextEdit { background: %1; border: 1px solid %2;"
                                     " border-radius: 6px; padding: 2px; }")
                                 .arg(Theme::css(Theme::logFill), Theme::css(Theme::logLine)));
    eventLog_->document()->setDocumentMargin(4);
    column->addWidget(eventLog_);
    return panel;
}

QWidget* MainWindowView::buildSidebar()
{
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("sidebar");
    scroll->setFixedWidth(190);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // a passive container: Tab passes it by
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* inner = new QWidget(scroll);
    inner->setAutoFillBackground(true);
    QPalette ip = inner->palette();
    ip.setColor(QPalette::Window, HeaderColors::colorPageBackground);
    inner->setPalette(ip);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(2);
    // One row per sidebar item, kept in sidebarRows_ by item; rows have no text until
    // refreshSidebar runs.
    for (SidebarItem item : allSidebarItems()) {
        auto* row = new SidebarRow(inner);
        row->setObjectName(QString("sidebar_") + qs(sidebarItemId(item)));
        connect(row, &QAbstractButton::clicked, this, [this, item] { select(item); });
        column->addWidget(row);
        sidebarRows_[item] = row;
    }
    column->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

QWidget* MainWindowView::createPage(SidebarItem item)
{
    // No default: a new page must say here what it shows.
    QWidget* page = nullptr;
    switch (item) {
    case SidebarItem::currentStatus:
        page = new CurrentStatusPageView(*viewModel_, this);
        break;
    case SidebarItem::deviceControl:
        page = new DeviceControlPageView(*viewModel_, this);
        break;
    case SidebarItem::alertThresholds:
        page = new AlertThresholdsPageView(viewModel_->controller(), this);
        break;
    case SidebarItem::schedule: {
        auto* schedules = new SchedulePageView(viewModel_->controller(), this);
        schedules->setOfferedOperations(viewModel_->operations());
        // Offered operations follow the live flags. With the page as context, the connection ends
        // when the page is deleted.
        connect(viewModel_, &AppViewModel::liveFlagsChanged, schedules,
                [schedules, viewModel = viewModel_] { schedules->setOfferedOperations(viewModel->operations()); });
        page = schedules;
        break;
    }
    case SidebarItem::shutdownSettings:
        // The delegate is captured by reference, so it must outlive the page.
        page = new ShutdownSettingsPageView(
            viewModel_->controller(), [&delegate = delegate_](bool enabled) { delegate.setLoginItemEnabled(enabled); },
            this);
        break;
    case SidebarItem::emailSettings:
        page = new EmailSettingsPageView(viewModel_->controller(), this);
        break;
    case SidebarItem::history:
        page = new HistoryPageView(*viewModel_, this);
        break;
    case SidebarItem::basicInfo:
        page = new BasicInfoPageView(*viewModel_, this, &delegate_);
        break;
    }
    if (page == nullptr) {  // a value outside the enumeration
        page = new QWidget(this);
    }
    page->setObjectName(QString("page_") + qs(sidebarItemId(item)));
    // Filled so the page background matches the sidebar's.
    page->setAutoFillBackground(true);
    QPalette pp = page->palette();
    pp.setColor(QPalette::Window, HeaderColors::colorPageBackground);
    page->setPalette(pp);
    return page;
}

void MainWindowView::select(SidebarItem item)
{
    // Choosing the current item rebuilds nothing, so the page keeps its state.
    if (item == selectedItem_) {
        return;
    }
    selectedItem_ = item;
    QWidget* next = createPage(item);
    // replaceWidget returns the layout item that held the old page; deleting that item does not
    // delete the widget itself. deleteLater removes the old page only once control returns to the
    // event loop, so a click handler still running inside it is not cut short.
    delete body_->replaceWidget(page_, next);
    page_->deleteLater();
    page_ = next;
    // A widget added to a parent that is already visible stays hidden until shown.
    page_->show();
    refreshSidebar();
}

HeroState MainWindowView::currentHeroState() const { return heroCard_->state(); }

QMessageBox* MainWindowView::presentedAlert() const { return alertBox_.data(); }

QMessageBox* MainWindowView::presentedCloseQuestion() const { return closeBox_.data(); }

QColor MainWindowView::statusDotColor() const { return statusDot_->color(); }

// Every refresh runs, so texts computed in them also follow the language. An open alert has its
// message re-rendered, but its title stays as given.
void MainWindowView::retranslate()
{
    eventLog_->setAccessibleName(tr8("事件記錄"));
    refreshHeader();
    refreshMessage();
    refreshEventLog();
    refreshSidebar();
    overlay_->retranslate();
    if (alertBox_ && viewModel_->pendingAlert()) {
        alertBox_->setInformativeText(qs(l10n::shownText(viewModel_->pendingAlert()->message.toStdString())));
    }
}

void MainWindowView::refreshHeader()
{
    const UpsConnectionState state = viewModel_->connectionState();
    const l10n::AppLanguage language = l10n::Loc::shared().language();
    // The hero state combines connection, latest status, language and battery, threshold and
    // runtime readings.
    const HeroState hero = heroState(state, viewModel_->latestStatus(), language, danger(),
                                     {viewModel_->batteryPercent(), viewModel_->latestThresholdWarnings(),
                                      viewModel_->remainingRuntime()});
    heroCard_->setState(hero);
    // The tray status is pushed on every refresh, hidden or not, and reuses the hero's title and
    // runtime so tray and header agree.
    delegate_.showTrayStatus(glance::trayStatus(state, viewModel_->latestStatus(), viewModel_->batteryPercent(),
                                                hero.title, brand::AppBrand::current().displayName(), hero.runtime));
    // The tray is seen while the window sits in it; the header is brought
    // up to date when the window is shown again.
    if (!isVisible()) {
        headerStale_ = true;
        return;
    }
    headerStale_ = false;

    // Green when connected, amber while connecting, gray in every other state.
    statusDot_->setColor(state == UpsConnectionState::connected    ? HeaderColors::colorGreen
                         : state == UpsConnectionState::connecting ? HeaderColors::colorAmber
                                                                   : HeaderColors::colorGray);
    connectionLabel_->setFullText(qs(l10n::shownText(viewModel_->connectionLabel().toStdString())));
    const bool disconnected = state == UpsConnectionState::disconnected;
    connectButton_->setText(tr8(disconnected ? "連線" : "斷線"));
    // A style sheet is parsed and the button re-polished on every set: only
    // a change of tint sets it.
    const QColor tint = disconnected ? danger() : HeaderColors::colorSecondaryButton;
    // The last tint is kept as a dynamic property. An unset property reads as an invalid QColor,
    // so the first refresh always sets the sheet.
    if (connectButton_->property("tint").value<QColor>() != tint) {
        connectButton_->setStyleSheet(tintedButtonStyle(tint));
        connectButton_->setProperty("tint", tint);
    }

    languageButton_->setText(qs(l10n::shortLabel(language)));
    // Exactly one action is ticked: the one whose stored int equals the current language.
    for (QAction* action : languageButton_->menu()->actions()) {
        action->setChecked(action->data().toInt() == int(language));
    }
}

void MainWindowView::refreshMessage()
{
    const std::string stored = viewModel_->messageText().toStdString();
    messageLine_->setFullText(qs(l10n::shownText(stored)));
    // The tone is read from the stored text before translation, since messageTone matches its
    // prefixes; the label shows the translated text.
    const MessageTone tone = messageTone(stored);
    QPalette palette = messageLine_->palette();
    // Success is green, notice uses the sidebar text colour, and anything else is a warning in the
    // message colour.
    palette.setColor(QPalette::WindowText, tone == MessageTone::success ? HeaderColors::colorGreen
                                           : tone == MessageTone::notice ? HeaderColors::colorSidebarText
                                                                          : HeaderColors::colorMessageText);
    messageLine_->setPalette(palette);
}

void MainWindowView::refreshEventLog()
{
    const QString text = viewModel_->eventLogLines().join('\n');
    // Only a real change is set, since replacing the text drops the reader's selection and scroll
    // position.
    if (eventLog_->toPlainText() != text) {
        eventLog_->setPlainText(text);
    }
}

void MainWindowView::refreshSidebar()
{
    for (auto& [item, row] : sidebarRows_) {
        row->setText(tr8(sidebarTitleKey(item)));
        // Titles are translated on every call, so this also serves retranslate.
        row->setSelected(item == selectedItem_);
    }
}

void MainWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catches up on any header refresh skipped while the window was hidden.
    if (headerStale_) {
        refreshHeader();
    }
}

bool MainWindowView::isWindowHidden() const
{
    const QWidget* top = window();
    // Reads the top-level window, not this view, since minimizing applies to the window.
    return !top->isVisible() || top->isMinimized();
}

void MainWindowView::tellIfHidden(const std::vector<glance::Notice>& notices)
{
    // When the window is visible, the notices are dropped.
    if (!isWindowHidden()) {
        return;
    }
    for (const glance::Notice& notice : notices) {
        delegate_.notify(tr8(notice.titleKey), tr8(notice.bodyKey), notice.urgency);
    }
}

void MainWindowView::presentAlert()
{
    const auto& item = viewModel_->pendingAlert();
    if (alertBox_) {
        // The old box is disconnected first, so closing it cannot fire its finished handler and
        // clear the alert replacing it.
        alertBox_->disconnect(this);
        alertBox_->close();
        alertBox_->deleteLater();
        alertBox_.clear();
    }
    // An empty pending alert only closes the old box.
    if (!item) {
        return;
    }
    const QString message = qs(l10n::shownText(item->message.toStdString()));
    // A hidden window also gets a desktop notice; the box is still opened so it waits for the
    // user's return.
    if (isWindowHidden()) {
        delegate_.notify(item->title, message, item->critical ? NoticeUrgency::critical : NoticeUrgency::normal);
    }
    auto* box = titledMessageBox(QMessageBox::Warning, item->title, message, this);
    box->setObjectName("alertBox");
    box->addButton(tr8("確定"), QMessageBox::AcceptRole);
    // The id is copied into the lambda, so the handler compares against this alert even after the
    // pending alert has changed.
    const QUuid id = item->id;
    connect(box, &QMessageBox::finished, this, [this, id] {
        // Only the alert this box shows is cleared; a newer one stays.
        if (viewModel_->pendingAlert() && viewModel_->pendingAlert()->id == id) {
            viewModel_->clearPendingAlert();
        }
    });
    alertBox_ = box;
    // open() shows the box window-modal and returns at once. WA_DeleteOnClose deletes it when
    // closed, after which the QPointer reads null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindowView::presentCloseQuestion()
{
    // Nothing is done when no choice is pending or a question is already open, so repeated signals
    // never stack boxes.
    if (!delegate_.pendingCloseChoice() || closeBox_) {
        return;
    }
    // Without a tray the window is minimized, not hidden: the question says so.
    const bool tray = delegate_.trayShown();
    auto* box = titledMessageBox(QMessageBox::Question, tr8("關閉視窗"),
                                 tr8(tray ? "要直接關閉程式,還是隱藏到系統匣繼續在背景監控?"
                                          : "要直接關閉程式,還是將視窗最小化並繼續在背景監控?"),
                                 this);
    box->setObjectName("closeQuestion");
    QPushButton* hide = box->addButton(tr8(tray ? "隱藏到背景" : "最小化視窗"), QMessageBox::AcceptRole);
    QPushButton* quit = box->addButton(tr8("關閉程式"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr8("取消"), QMessageBox::RejectRole);
    hide->setObjectName("hideToTray");
    quit->setObjectName("closeApp");
    cancel->setObjectName("cancelClose");
    // Enter picks hiding, and Escape picks cancel.
    box->setDefaultButton(hide);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, hide, quit] {
        QAbstractButton* chosen = box->clickedButton();
        // The pending flag is cleared for every answer, so the next close attempt asks again.
        // Cancel, Escape or closing the box does nothing more, and the window stays.
        delegate_.setPendingCloseChoice(false);
        if (chosen == hide) {
            delegate_.minimizeToTray();
        } else if (chosen == quit) {
            delegate_.quit();
        }
    });
    closeBox_ = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace orvane::app
