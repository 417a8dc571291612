/*
 * Builds the UPS source card and keeps the user's choice apart from the stored settings until
 * Apply. Clicking a radio item only changes `nutChosen_` and calls `refreshFields`, which keeps
 * the two radio items and the field grid in step with that flag. `applyChoice` checks the NUT
 * fields with `nut::nutServerFromFields`, hands `apply_` one change that writes every source
 * field, and reports the outcome through `showResult`. The constructor calls `refreshFields` last,
 * so the first painted state already matches the stored source.
 */
#include "pages/UpsSourceCard.h"

#include "drawing/Theme.h"
#include "l10n/ShownText.h"
#include "nut/UpsSource.h"
#include "pages/NumericTextFields.h"
#include "pages/RadioGroupItem.h"
#include "shell/ShellStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace orvane::app {

namespace {

// `{0}` is filled by `l10n::formatted` with the command line's server; the note is added only when
// a session source was passed in.
constexpr const char* sessionSourceText =
    "本次由命令列 --nut-server 指定:{0}。下面的選擇仍會儲存,供之後未指定 --nut-server 的啟動使用。";
// Applied while the command line's UPS holds: nothing connects now.
constexpr const char* savedForLaterText = "已儲存;本次仍使用命令列指定的 UPS。";

// Used for the host, UPS name and user; the byte count is passed explicitly, so the copy does not
// stop at an embedded zero byte.
std::string trimmedUtf8(const QString& text)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Plain text format, so a server's message or a typed name is never read as rich text markup.
QLabel* wrappedLabel(const QString& text, int size, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(shellFont(size));
    return label;
}

// The object name lets the field be found by name with `findChild`.
QLineEdit* textField(const char* name, const std::string& value, QWidget* parent)
{
    auto* edit = new QLineEdit(QString::fromStdString(value), parent);
    edit->setObjectName(name);
    return edit;
}

}  // namespace

// `sessionOverride_` keeps only whether a session source exists; the source text itself is used
// once, for the note, and not stored.
UpsSourceCard::UpsSourceCard(const store::AppSettings& settings,
                             std::function<void(std::function<void(store::AppSettings&)>)> apply,
                             std::optional<std::string> sessionSource, QWidget* parent)
    : QFrame(parent), apply_(std::move(apply)), sessionOverride_(sessionSource.has_value()),
      nutChosen_(settings.usesNutServer())
{
    setObjectName("upsSourceCard");
    setStyleSheet("#upsSourceCard { background: rgb(235,235,235); border-radius: 8px; }");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* heading = new QLabel(tr8("UPS 來源"), this);
    heading->setFont(shellFont(13, QFont::Bold));
    column->addWidget(heading);
    if (sessionSource) {
        QLabel* note = wrappedLabel(qs(l10n::formatted(sessionSourceText, {*sessionSource})), 12, this);
        note->setObjectName("upsSourceSessionNote");
        column->addWidget(note);
    }

    usb_ = new RadioGroupItem(tr8("USB(自動尋找)"), this);
    usb_->setObjectName("upsSourceUsb");
    nut_ = new RadioGroupItem(tr8("NUT 伺服器"), this);
    nut_->setObjectName("upsSourceNut");
    // A click only changes the pending choice and which fields are enabled; nothing is written
    // until Apply.
    connect(usb_, &QAbstractButton::clicked, this, [this] { chooseNutServer(false); });
    connect(nut_, &QAbstractButton::clicked, this, [this] { chooseNutServer(true); });
    column->addWidget(usb_);
    column->addWidget(nut_);

    // The server's fields, labels beside them; each label wraps.
    fields_ = new QWidget(this);
    auto* grid = new QGridLayout(fields_);
    grid->setContentsMargins(24, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    host_ = textField("nutHost", settings.nutHost, fields_);
    // The port field only accepts 1 to 65535.
    port_ = new IntTextField(1, 65535, fields_);
    port_->setObjectName("nutPort");
    port_->setValue(settings.nutPort);
    port_->setFixedWidth(70);
    upsName_ = textField("nutUpsName", settings.nutUpsName, fields_);
    user_ = textField("nutUser", settings.nutUser, fields_);
    // A stored password is never shown; typing replaces it.
    password_ = textField("nutPassword", std::string(), fields_);
    password_->setEchoMode(QLineEdit::Password);
    // The placeholder tells the user that a password is stored without showing it; when none is
    // stored, the field stays blank.
    if (!settings.nutPassword.empty()) {
        password_->setPlaceholderText(tr8("已儲存密碼(輸入新密碼即可取代)"));
    }
    // Label key and field pairs; their order gives grid rows 0 to 4.
    const std::pair<const char*, QWidget*> rows[] = {
        {"主機", host_}, {"連接埠", port_}, {"UPS 名稱", upsName_}, {"使用者(選填)", user_}, {"密碼(選填)", password_},
    };
    int row = 0;
    for (const auto& [key, field] : rows) {
        QLabel* label = wrappedLabel(tr8(key), 12, fields_);
        label->setBuddy(field);  // names the field for assistive technology
        grid->addWidget(label, row, 0);
        // Left alignment keeps the port field at its fixed 70-pixel width instead of stretching it
        // across the column.
        grid->addWidget(field, row, 1, field == port_ ? Qt::Alignment(Qt::AlignLeft) : Qt::Alignment());
        ++row;
    }
    // Only the field column stretches, so the labels keep their width and the text fields take the
    // rest.
    grid->setColumnStretch(1, 1);
    column->addWidget(fields_);
    column->addWidget(wrappedLabel(
        tr8("使用者與密碼只在 NUT 伺服器要求登入時填寫;密碼存放在系統的密碼儲存服務中,不會寫入設定檔。"), 12, this));

    auto* applyRow = new QHBoxLayout();
    // Hidden until the first `showResult`, so the row shows only the Apply button at first.
    result_ = wrappedLabel(QString(), 12, this);
    result_->setObjectName("upsSourceResult");
    result_->setVisible(false);
    applyButton_ = new QPushButton(tr8("套用"), this);
    applyButton_->setObjectName("upsSourceApply");
    connect(applyButton_, &QPushButton::clicked, this, &UpsSourceCard::applyChoice);
    applyRow->addWidget(result_, 1);
    applyRow->addWidget(applyButton_, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(applyRow);
    refreshFields();
}

void UpsSourceCard::chooseNutServer(bool nut)
{
    nutChosen_ = nut;
    refreshFields();
}

void UpsSourceCard::refreshFields()
{
    // Exactly one of the two items is on at any time, so the pair behaves as a radio group.
    usb_->setOn(!nutChosen_);
    nut_->setOn(nutChosen_);
    // Disabling the container disables every field in it but keeps their text, so switching back
    // to NUT restores what was typed.
    fields_->setEnabled(nutChosen_);
}

void UpsSourceCard::applyChoice()
{
    // For USB only `upsSource` is written; the stored NUT host, port, name and login are left as
    // they were.
    if (!nutChosen_) {
        apply_([](store::AppSettings& s) { s.upsSource = store::AppSettings::upsSourceUsb; });
        // While the command line names the UPS, the saved-for-later message replaces the usual
        // one.
        showResult(tr8(sessionOverride_ ? savedForLaterText : "已套用:在 USB 上尋找 UPS。"), false);
        return;
    }
    const std::string host = trimmedUtf8(host_->text());
    const std::string ups = trimmedUtf8(upsName_->text());
    // The trimmed host and UPS name and the port are checked together; a failure returns a
    // `NutServerFieldProblem`, and in that case nothing is applied.
    const auto server = nut::nutServerFromFields(ups, host, port_->intValue());
    if (!server) {
        // Focus moves to the UPS name field for a missing or invalid UPS name, and to the host
        // field for any other problem.
        showResult(tr8(nut::describe(server.error())), true);
        (server.error() == nut::NutServerFieldProblem::upsMissing || server.error() == nut::NutServerFieldProblem::upsInvalid
             ? upsName_
             : host_)
            ->setFocus();
        return;
    }
    // The password is taken as typed: spaces may belong to it. An empty
    // field keeps the stored one; no user means no login and no password.
    const QByteArray typed = password_->text().toUtf8();
    const std::string user = trimmedUtf8(user_->text());
    std::optional<std::string> password;
    // Three cases: an empty user stores an empty password and so clears it; a user with a typed
    // password replaces the stored one; a user with nothing typed leaves `password` empty, so the
    // stored one is kept.
    if (user.empty()) {
        password = std::string();
    } else if (!typed.isEmpty()) {
        password = std::string(typed.constData(), size_t(typed.size()));
    }
    // Everything is captured by value and the port comes from the checked server, not from the raw
    // field.
    apply_([host, ups, port = server->port, user, password](store::AppSettings& s) {
        s.upsSource = store::AppSettings::upsSourceNut;
        s.nutHost = host;
        s.nutPort = port;
        s.nutUpsName = ups;
        s.nutUser = user;
        if (password) {
            s.nutPassword = *password;
        }
    });
    // The typed password is cleared once it has been handed over; the placeholder is shown again
    // whenever a user is set.
    password_->clear();
    password_->setPlaceholderText(user.empty() ? QString() : tr8("已儲存密碼(輸入新密碼即可取代)"));
    showResult(tr8(sessionOverride_ ? savedForLaterText : "已套用:正在連線到 NUT 伺服器。"), false);
}

// The colour is set through the palette's WindowText role: red for a failure, green otherwise; the
// label stays visible from then on.
void UpsSourceCard::showResult(const QString& text, bool failure)
{
    result_->setText(text);
    QPalette palette = result_->palette();
    palette.setColor(QPalette::WindowText, failure ? Theme::failureRed : Theme::successGreen);
    result_->setPalette(palette);
    result_->setVisible(true);
}

}  // namespace orvane::app
