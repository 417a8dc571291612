/*
 * The shared base of the settings pages. The constructor shows a busy bar and asks the port for
 * the settings. The reply reaches applyLoaded on the UI thread, which keeps the copy, replaces the
 * bar with content and emits loaded. Content comes from the subclass's buildContent, run by
 * rebuild after loading and after each language change. The bound helpers show the copy's value
 * and write later edits back one field at a time.
 */
#include "pages/SettingsPage.h"

#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "pages/NumericTextFields.h"
#include "pages/PageStyle.h"
#include "pages/UiThread.h"
#include "shell/ShellStyle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane::app {

SettingsPage::SettingsPage(MonitorPort& port, int spacing, int maximumWidth, QWidget* parent)
    : QWidget(parent), port_(port), spacing_(spacing), maximumWidth_(maximumWidth)
{
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(24, 24, 24, 24);
    loading_ = new QProgressBar(this);
    loading_->setObjectName("settingsLoading");
    // A range of 0 to 0 makes the bar a busy indicator.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setMaximumWidth(160);
    outer_->addWidget(loading_, 1, Qt::AlignCenter);

    // The callbacks capture a QPointer to the page, not this, and pass it to runOnUiThread
    // together with the work.
    QPointer<SettingsPage> self(this);
    port_.readSettings([self](store::AppSettings settings, mail::PasswordLocation location) {
        runOnUiThread(self, [settings = std::move(settings), location](SettingsPage& page) mutable {
            page.applyLoaded(std::move(settings), location);
        });
    });
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        runOnUiThread(self, [](SettingsPage& page) {
            // There is nothing to build from before the settings arrive, so a language change then
            // is ignored.
            if (page.isLoaded()) {
                page.rebuild();
            }
        });
    });
}

SettingsPage::~SettingsPage() { l10n::Loc::shared().removeObserver(languageToken_); }

void SettingsPage::applyLoaded(store::AppSettings settings, mail::PasswordLocation location)
{
    // A second reply is ignored, so a copy already being edited is never replaced.
    if (settings_) {
        return;
    }
    // Set before rebuild, because the bound helpers read it with value(), which throws
    // std::bad_optional_access on an empty optional.
    settings_ = std::move(settings);
    passwordLocation_ = location;
    delete loading_;
    loading_ = nullptr;
    outer_->setContentsMargins(0, 0, 0, 0);
    rebuild();
    emit loaded();
}

void SettingsPage::rebuild()
{
    // Deleting the old body deletes every control built in it.
    if (body_ != nullptr) {
        outer_->removeWidget(body_);
        delete body_;
    }
    // The column fills the page's width up to its maximum, so that every
    // wrapping text is given the width it is measured at.
    body_ = new QWidget(this);
    buildContent(PageStyle::scrollingColumn(body_, spacing_, maximumWidth_));
    outer_->addWidget(body_);
}

QLabel* SettingsPage::titleLabel(const char* key) const
{
    auto* label = new QLabel(tr8(key));
    label->setFont(shellFont(15, QFont::Bold));
    return label;
}

QLabel* SettingsPage::noteLabel(const QString& text, int size) const
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(shellFont(size));
    return label;
}

QFrame* SettingsPage::card() const
{
    auto* frame = new QFrame();
    frame->setObjectName("settingsCard");
    // The object-name selector keeps the fill and rounding on the frame itself, off the widgets
    // inside it.
    frame->setStyleSheet(QString("#settingsCard { background: %1; border-radius: 8px; }").arg(Theme::css(Theme::cardFill)));
    return frame;
}

QCheckBox* SettingsPage::boundSwitch(const char* key, bool store::AppSettings::*field, QWidget* parent)
{
    auto* box = new QCheckBox(tr8(key), parent);
    // Set before the toggled connection exists, so showing the stored value writes nothing back;
    // the same order holds in the two field helpers.
    box->setChecked(settings_.value().*field);
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) { write(field, on); });
    return box;
}

IntTextField* SettingsPage::boundIntField(int64_t store::AppSettings::*field, int64_t minimum, int64_t maximum,
                                          int width, QWidget* parent)
{
    auto* edit = new IntTextField(minimum, maximum, parent);
    edit->setFixedWidth(width);
    edit->setValue(settings_.value().*field);
    connect(edit, &NumberTextField::numberEdited, this,
            [this, field, edit] { write(field, edit->intValue()); });
    return edit;
}

DoubleTextField* SettingsPage::boundDoubleField(double store::AppSettings::*field, double minimum, double maximum,
                                                int fractionDigits, int width, QWidget* parent)
{
    auto* edit = new DoubleTextField(minimum, maximum, fractionDigits, parent);
    edit->setFixedWidth(width);
    edit->setValue(settings_.value().*field);
    connect(edit, &NumberTextField::numberEdited, this, [this, field](double value) { write(field, value); });
    return edit;
}

}  // namespace orvane::app
