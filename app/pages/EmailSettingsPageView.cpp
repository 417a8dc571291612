/*
 * Builds the email notification settings page on SettingsPage: a card of fields bound to
 * AppSettings members, a note on encryption, and a row for sending a test email. Text fields write
 * through `write` with a pointer-to-member on every user edit, so the settings change as the user
 * types without any save step. The password field starts empty, and when emptied it writes back
 * the password that was stored when the content was built. The test row sends the current settings
 * through the port and shows the outcome on the UI thread. refreshTestRow derives the button, the
 * spinner and the result line from isSendingTestEmail_ and testOutcome_.
 */
#include "pages/EmailSettingsPageView.h"

#include "drawing/Theme.h"
#include "l10n/ShownText.h"
#include "pages/NumericTextFields.h"
#include "pages/UiThread.h"
#include "shell/ShellStyle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

using S = store::AppSettings;

std::string utf8(const QString& text)
{
    // Builds the std::string from the UTF-8 bytes with an explicit size, so embedded zero bytes
    // are kept.
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

void setTextColor(QLabel* label, const QColor& color)
{
    // Only the WindowText role changes; the test result uses this to turn green or red.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

EmailSettingsPageView::EmailSettingsPageView(MonitorPort& port, QWidget* parent)
    : SettingsPage(port, 22, 560, parent)
{
}

QLineEdit* EmailSettingsPageView::boundTextField(std::string S::*field, const char* name, QWidget* parent)
{
    // The initial text comes from the current settings. textEdited fires only for user edits, not
    // for setText, so filling the field writes nothing back.
    auto* edit = new QLineEdit(qs(settings().value().*field), parent);
    edit->setObjectName(name);
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { write(field, utf8(text)); });
    return edit;
}

QWidget* EmailSettingsPageView::labelled(const char* key, QWidget* field, const char* hintKey)
{
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* label = new QLabel(tr8(key), box);
    label->setFont(shellFont(12));
    column->addWidget(label);
    field->setParent(box);
    column->addWidget(field);
    // The field the label names, itself or the first in its row.
    QWidget* named = qobject_cast<QLineEdit*>(field) ? field : field->findChild<QLineEdit*>();
    // An accessible name that is already set is kept; otherwise the label's translated text
    // becomes the name.
    if (named != nullptr && named->accessibleName().isEmpty()) {
        named->setAccessibleName(tr8(key));
    }
    // The hint appears under the field and also becomes the named field's accessible description.
    if (hintKey != nullptr) {
        column->addWidget(noteLabel(tr8(hintKey)));
        if (named != nullptr) {
            named->setAccessibleDescription(tr8(hintKey));
        }
    }
    return box;
}

void EmailSettingsPageView::buildContent(QVBoxLayout* column)
{
    // Captured before the password field is built. It decides whether the placeholder appears, and
    // it is what an emptied field writes back, so clearing the field keeps the stored password.
    passwordAtBuild_ = settings()->smtpPassword;
    column->addWidget(titleLabel("Email 通知設定"));

    QFrame* frame = card();
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(12);

    QCheckBox* enabled = boundSwitch("啟用 Email 通知", &S::emailNotificationsEnabled, frame);
    enabled->setObjectName("emailNotificationsEnabled");
    inner->addWidget(enabled);
    inner->addWidget(noteLabel(
        tr8("市電中斷/恢復、即將自動關機或休眠、電池電壓過低時,寄送 email 通知到下面填寫的信箱。")));

    inner->addWidget(labelled("SMTP 伺服器", boundTextField(&S::smtpHost, "smtpHost", frame)));

    auto* portRow = new QWidget();
    auto* portLayout = new QHBoxLayout(portRow);
    portLayout->setContentsMargins(0, 0, 0, 0);
    portLayout->setSpacing(12);
    IntTextField* portField = boundIntField(&S::smtpPort, 1, 65535, 70, portRow);
    portField->setObjectName("smtpPort");
    portLayout->addWidget(portField);
    QCheckBox* useSsl = boundSwitch("使用 SSL/TLS", &S::smtpUseSsl, portRow);
    useSsl->setObjectName("smtpUseSsl");
    portLayout->addWidget(useSsl);
    portLayout->addStretch(1);
    inner->addWidget(labelled("連接埠", portRow));

    inner->addWidget(labelled("SMTP 使用者 Email", boundTextField(&S::smtpUsername, "smtpUsername", frame)));

    auto* password = new QLineEdit(frame);
    password->setObjectName("smtpPassword");
    password->setEchoMode(QLineEdit::Password);
    // With no stored password, no placeholder is shown.
    if (!passwordAtBuild_.empty()) {
        password->setPlaceholderText(tr8("已儲存密碼(輸入新密碼即可取代)"));
    }
    // For example, typing "ab" writes "ab"; deleting back to empty writes passwordAtBuild_ again
    // rather than an empty password.
    connect(password, &QLineEdit::textEdited, this, [this](const QString& text) {
        write(&S::smtpPassword, text.isEmpty() ? passwordAtBuild_ : utf8(text));
    });
    QWidget* passwordBox = labelled("SMTP 密碼", password, "建議使用信箱的應用程式專用密碼,不要用帳號本身的登入密碼。");
    // Which note appears depends on where passwordLocation() reports that the password is kept.
    QLabel* location = noteLabel(tr8(passwordLocation() == mail::PasswordLocation::secretStore
                                         ? "密碼保存在桌面的鑰匙圈(Secret Service)中,設定檔裡不會有密碼。"
                                         : "找不到桌面的鑰匙圈,密碼保存在設定檔中(只有您的帳號可以讀取)。"));
    location->setObjectName("passwordLocation");
    passwordBox->layout()->addWidget(location);
    inner->addWidget(passwordBox);

    inner->addWidget(
        labelled("收件者 Email", boundTextField(&S::emailToAddress, "emailToAddress", frame), "可用逗號分隔填多個收件人。"));
    column->addWidget(frame);

    QLabel* encryption = noteLabel(
        QStringLiteral("⚠️ ") +
            tr8("開啟「使用 SSL/TLS」時:465 埠(以及 587、25 以外的連接埠)從連線的第一個位元組起就是 TLS;587 與 25 "
                "埠先以一般連線開始,再用 STARTTLS 升級為加密,伺服器不提供 STARTTLS 就不會寄出。關閉時:伺服器提供 "
                "STARTTLS 就會自動加密(不檢查伺服器憑證);否則密碼只會以不加密的方式送給這台電腦上的伺服器,不會送給其他伺服器。"),
        11);
    encryption->setObjectName("encryptionNote");
    column->addWidget(encryption);

    auto* testRow = new QHBoxLayout();
    testRow->setSpacing(10);
    testButton_ = new QPushButton(tr8("寄送測試信"));
    testButton_->setObjectName("sendTestEmail");
    connect(testButton_, &QPushButton::clicked, this, &EmailSettingsPageView::sendTestEmail);
    testRow->addWidget(testButton_);
    testProgress_ = new QProgressBar();
    // A range of 0 to 0 makes the bar an indeterminate busy indicator; refreshTestRow shows it
    // only while a send runs.
    testProgress_->setRange(0, 0);
    testProgress_->setTextVisible(false);
    testProgress_->setFixedSize(60, 10);
    testRow->addWidget(testProgress_);
    testResult_ = new QLabel();
    testResult_->setObjectName("testEmailResult");
    // Set to plain text, so an error message from the mail client is never read as markup.
    testResult_->setTextFormat(Qt::PlainText);
    testResult_->setWordWrap(true);
    testResult_->setFont(shellFont(12));
    testRow->addWidget(testResult_, 1);
    column->addLayout(testRow);
    // Applies the current sending state and outcome to the widgets just built.
    refreshTestRow();
}

void EmailSettingsPageView::sendTestEmail()
{
    // Ignored when there are no settings or a send is still running, so this page has at most one
    // test email in flight.
    if (!settings() || isSendingTestEmail_) {
        return;
    }
    isSendingTestEmail_ = true;
    // The previous outcome is cleared, so the result line stays hidden until the new outcome
    // arrives.
    testOutcome_.reset();
    refreshTestRow();
    QPointer<EmailSettingsPageView> self(this);
    port().sendTestEmail(*settings(), [self](mail::SendOutcome outcome) {
        // The sender's thread (or this one, for settings that fail
        // validation): the page is touched on the UI thread only.
        runOnUiThread(self, [outcome = std::move(outcome)](EmailSettingsPageView& page) {
            page.isSendingTestEmail_ = false;
            page.testOutcome_ = outcome;
            page.refreshTestRow();
        });
    });
}

std::optional<std::pair<bool, QString>> EmailSettingsPageView::testEmailResult() const
{
    // With no outcome yet this gives nullopt, which refreshTestRow treats as nothing to show.
    if (!testOutcome_) {
        return std::nullopt;
    }
    // A missing error message leaves just the failure prefix, which still goes through shownText.
    if (testOutcome_->success) {
        return std::make_pair(true, tr8("測試信已成功寄出。"));
    }
    // The client's own description, translated where a row covers it.
    return std::make_pair(false,
                          qs(l10n::shownText("測試信寄送失敗: " + testOutcome_->errorMessage.value_or(""))));
}

void EmailSettingsPageView::refreshTestRow()
{
    // Also reached from sendTestEmail's callback; it returns while the test widgets are not built
    // yet.
    if (testButton_ == nullptr) {
        return;
    }
    testButton_->setEnabled(!isSendingTestEmail_);
    testProgress_->setVisible(isSendingTestEmail_);
    const auto result = testEmailResult();
    // The result is hidden while a send runs, even if an older outcome exists. The label keeps its
    // old text while hidden.
    const bool showResult = !isSendingTestEmail_ && result.has_value();
    testResult_->setVisible(showResult);
    if (showResult) {
        testResult_->setText(result->second);
        setTextColor(testResult_, result->first ? Theme::successGreen : Theme::failureRed);
    }
}

}  // namespace orvane::app
