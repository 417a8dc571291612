/*
 * Shows the UPS identity, ratings, battery state and software version as titled cards.
 * basicInfoSections turns the view model's values into plain label/value rows. rebuild compares
 * those rows with the ones last shown and, only when they differ, tears down and recreates every
 * card. A rebuild runs on info, status and language changes. The last card carries a
 * check-for-updates button whose text and enabled state follow the delegate.
 */
#include "pages/BasicInfoPageView.h"

#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "platform/AppVersion.h"
#include "shell/AppDelegate.h"
#include "shell/AppViewModel.h"
#include "shell/RuntimeText.h"
#include "shell/ShellStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// An empty text from the UPS shows as two dashes rather than a blank cell.
QString orPlaceholder(const std::string& text) { return text.empty() ? QStringLiteral("--") : qs(text); }

QString formatted(const std::optional<double>& value, const char* unit)
{
    // One decimal, then the unit: 230 becomes "230.0 Vac"; an absent value shows as dashes.
    return value ? QString::asprintf("%.1f ", *value) + unit : QStringLiteral("--");
}

}  // namespace

std::vector<BasicInfoSection> basicInfoSections(brand::AppBrand brand, const IdentityValues& identity,
                                                const QString& appVersionText, const BatteryFacts& battery)
{
    BasicInfoSection ups{tr8("UPS 基本資訊"), {}};
    // A UPS read through a NUT server may be of any maker: the server names
    // it. Otherwise the edition's own maker (or none).
    const auto manufacturer = brand.manufacturerDisplay();
    // The server-reported maker wins over the edition's; with neither, no maker row is added at
    // all.
    if (identity.reportedByServer) {
        ups.rows.push_back({tr8("UPS 製造商"), orPlaceholder(identity.upsCompany)});
    } else if (manufacturer.kind == brand::ManufacturerDisplay::Kind::fixed) {
        ups.rows.push_back({tr8("UPS 製造商"), qs(manufacturer.text)});
    }
    if (brand.showModelField()) {
        ups.rows.push_back({tr8("UPS 型號"), orPlaceholder(identity.upsModel)});
    }
    ups.rows.push_back({tr8("UPS 版本"), orPlaceholder(identity.upsVersionText)});

    // The rated battery voltage is shown as reported, without the multiplier.
    BasicInfoSection ratings{tr8("UPS 額定資訊"),
                             {{tr8("額定電壓"), formatted(identity.ratedVoltage, "Vac")},
                              {tr8("額定電流"), formatted(identity.ratedCurrent, "A")},
                              {tr8("額定電池電壓"), formatted(identity.ratedBatteryVoltage, "Vdc")},
                              {tr8("額定頻率"), formatted(identity.ratedFrequency, "Hz")}}};

    const l10n::AppLanguage language = l10n::Loc::shared().language();
    // An empty runtime or health text shows as dashes too.
    auto orDashes = [](const QString& text) { return text.isEmpty() ? QStringLiteral("--") : text; };
    BasicInfoSection batterySection{tr8("電池"),
                                    {{tr8("剩餘供電時間"), orDashes(runtimeText(battery.runtime, language))},
                                     {tr8("電池健康度"), orDashes(batteryHealthText(battery.health, language))}}};

    BasicInfoSection software{tr8("軟體資訊"), {{tr8("軟體版本"), appVersionText}}};
    // This order is the order of the cards on the page, and the last card gets the update button.
    return {ups, ratings, batterySection, software};
}

BasicInfoPageView::BasicInfoPageView(AppViewModel& viewModel, QWidget* parent, AppDelegate* delegate)
    : QWidget(parent), viewModel_(viewModel), delegate_(delegate)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // a passive container: Tab passes it by
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroll area, its viewport and the inner widget are all made transparent, so the cards
    // sit on the page's own background.
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* inner = new QWidget(scroll);
    column_ = new QVBoxLayout(inner);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(22);
    column_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(inner);
    outer->addWidget(scroll);

    connect(&viewModel_, &AppViewModel::infoChanged, this, &BasicInfoPageView::rebuild);
    // The battery section follows the statuses; the page is rebuilt only
    // when a shown text changes.
    connect(&viewModel_, &AppViewModel::statusChanged, this, &BasicInfoPageView::rebuild);
    if (delegate_ != nullptr) {
        connect(delegate_, &AppDelegate::checkingForUpdatesChanged, this, &BasicInfoPageView::refreshUpdateButton);
    }
    // The QPointer turns a call that arrives after the page is gone into nothing; the observer is
    // also removed in the destructor.
    QPointer<BasicInfoPageView> self(this);
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        if (self) {
            QMetaObject::invokeMethod(self.data(), &BasicInfoPageView::rebuild);
        }
    });
    // Built once here so the page has content before any signal arrives.
    rebuild();
}

BasicInfoPageView::~BasicInfoPageView() { l10n::Loc::shared().removeObserver(languageToken_); }

void BasicInfoPageView::rebuild()
{
    const brand::AppBrand brand = brand::AppBrand::current();
    auto sections = basicInfoSections(brand, viewModel_.identity(),
                                      qs(platform::appVersionText(platform::installedAppVersion())),
                                      {viewModel_.remainingRuntime(), viewModel_.batteryHealth()});
    // Status changes arrive often; equal sections mean the widgets are left untouched.
    if (sections == shown_) {
        return;
    }
    shown_ = std::move(sections);
    // Deleting each taken item's widget also deletes the card and labels inside it; the trailing
    // stretch has no widget, and deleting a null widget does nothing.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The old button died with its box; clearing the pointer keeps refreshUpdateButton from
    // touching it before a new one is made.
    updateButton_ = nullptr;
    const QColor accent = Theme::accentColor();
    // One label column for all cards: 140 points, or the longest label of
    // the current language.
    int labelWidth = 140;
    for (const auto& section : shown_) {
        for (const auto& row : section.rows) {
            // Measured with this page's font, plus 2: a label 163 wide gives every card a 165-wide
            // column, so the values line up across cards.
            labelWidth = std::max(labelWidth, fontMetrics().horizontalAdvance(row.label) + 2);
        }
    }
    for (const auto& section : shown_) {
        auto* box = new QWidget();
        box->setMaximumWidth(560);
        auto* boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        boxColumn->setSpacing(10);
        auto* title = new QLabel(section.title, box);
        title->setFont(shellFont(15, QFont::Bold));
        boxColumn->addWidget(title);

        auto* card = new QFrame(box);
        card->setObjectName("basicInfoCard");
        card->setStyleSheet(
            QString("#basicInfoCard { border: 1px solid %1; border-radius: 8px; }").arg(Theme::css(Theme::cardLine)));
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(16, 16, 16, 16);
        rows->setSpacing(12);
        for (const auto& row : section.rows) {
            auto* line = new QHBoxLayout();
            auto* label = new QLabel(row.label, card);
            label->setFixedWidth(labelWidth);
            QPalette lp = label->palette();
            QColor dim = lp.color(QPalette::WindowText);
            // Labels use the text colour at 60% opacity; values are bold in the accent colour.
            dim.setAlphaF(0.6f);
            lp.setColor(QPalette::WindowText, dim);
            label->setPalette(lp);
            auto* value = new QLabel(row.value, card);
            // Plain text, so a UPS reply that contains markup shows literally.
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QFont bold = value->font();
            bold.setBold(true);
            value->setFont(bold);
            QPalette vp = value->palette();
            vp.setColor(QPalette::WindowText, accent);
            value->setPalette(vp);
            // A long reply of the UPS wraps within the card.
            value->setWordWrap(true);
            line->addWidget(label, 0, Qt::AlignTop);
            line->addWidget(value, 1);
            rows->addLayout(line);
        }
        boxColumn->addWidget(card);
        // Comparing addresses picks the last section; without a delegate no button is made and
        // updateButton_ stays null.
        if (delegate_ != nullptr && &section == &shown_.back()) {
            updateButton_ = new QPushButton(box);
            updateButton_->setObjectName("checkForUpdates");
            connect(updateButton_, &QPushButton::clicked, delegate_, &AppDelegate::checkForUpdates);
            boxColumn->addWidget(updateButton_, 0, Qt::AlignLeft);
            // Sets the text and enabled state at once, since the new button may be created while a
            // check is already running.
            refreshUpdateButton();
        }
        column_->addWidget(box);
    }
    column_->addStretch(1);
}

void BasicInfoPageView::refreshUpdateButton()
{
    // Null when the signal arrives while no button exists.
    if (updateButton_ == nullptr) {
        return;
    }
    const bool checking = delegate_->isCheckingForUpdates();
    // No trailing ellipsis: the button starts the check at once (and a text
    // ending in one reads as cut short).
    updateButton_->setText(checking ? tr8("檢查更新中...") : tr8("檢查更新"));
    // Disabled during a check, so a second click cannot start another.
    updateButton_->setEnabled(!checking);
}

}  // namespace orvane::app
