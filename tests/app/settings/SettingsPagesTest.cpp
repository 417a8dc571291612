/*
 * Tests the alert thresholds, shutdown and email pages against FakeMonitorPort. Each page is
 * opened on the fake port, and its child widgets are found by object name and driven with clicks
 * and keystrokes. The test then compares the fake's settings, its count of changes and the test
 * emails it recorded. Each test starts in Chinese with settings unlike the defaults, so a field
 * bound to the wrong setting shows. A language switch goes through the shared Loc and needs a
 * settle before the rebuilt page is read again. The last test reaches the pages through the main
 * window's sidebar.
 */
#include "pages/AlertThresholdsPageView.h"
#include "pages/EmailSettingsPageView.h"
#include "pages/NumericTextFields.h"
#include "pages/RadioGroupItem.h"
#include "pages/ShutdownSettingsPageView.h"

#include "app/shell/FakeMonitorPort.h"
#include "app/shell/QtPrint.h"
#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowView.h"
#include "Retype.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvane;
using app::AlertThresholdsPageView;
using app::DoubleTextField;
using app::EmailSettingsPageView;
using app::IntTextField;
using app::ShutdownSettingsPageView;
using l10n::AppLanguage;
using test::FakeMonitorPort;

namespace {

// Looks for a character from U+3400 to U+9FFF, the CJK Unified Ideographs and their Extension A. A
// Chinese text left untranslated shows up as one of these.
bool hasHan(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x3400 && c.unicode() <= 0x9fff) {
            return true;
        }
    }
    return false;
}

// One fake port serves every page a test opens, so a page opened later reads what an earlier one
// wrote.
struct PageTest : ::testing::Test {
    FakeMonitorPort port;

    void SetUp() override
    {
        // Chinese is the language the page texts in most tests are compared in.
        l10n::Loc::shared().setLanguage(AppLanguage::zh);
        // Values unlike the defaults, so that a field bound to the wrong
        // setting shows.
        port.settings.inputVoltageWarningVolt = 250;
        port.settings.smtpHost = "smtp.example.com";
        port.settings.smtpPort = 465;
        port.settings.smtpUsername = "me@example.com";
        port.settings.smtpPassword = "secret-app-password";
        port.settings.emailToAddress = "you@example.com";
        port.settings.shutdownGraceSeconds = 30;
    }
    // Loc is shared across tests; without this reset, a test that switches to English or Spanish
    // would hand its language to the next.
    void TearDown() override { l10n::Loc::shared().setLanguage(AppLanguage::zh); }

    // Opens a page over the fake port, with any extra constructor arguments after the port. It
    // shows the page at 760 by 600 and settles so the settings read can answer; by then the page
    // must be loaded.
    template <typename Page, typename... Args>
    std::unique_ptr<Page> open(Args&&... args)
    {
        auto page = std::make_unique<Page>(port, std::forward<Args>(args)...);
        page->resize(760, 600);
        page->show();
        FakeMonitorPort::settle();
        EXPECT_TRUE(page->isLoaded());
        return page;
    }
    // A missing name fails the test with that name, but the test goes on and gets null back.
    template <typename T>
    static T* child(QWidget& page, const char* name)
    {
        T* found = page.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(PageTest, ProgressIndicatorUntilTheSettingsArrive)
{
    // Holding the settings read keeps the page unloaded: the indicator shows and no field exists
    // yet. Releasing the read and settling builds the fields and removes the indicator.
    port.holdSettingsRead = true;
    AlertThresholdsPageView page(port);
    page.show();
    FakeMonitorPort::settle();
    EXPECT_FALSE(page.isLoaded());
    ASSERT_NE(page.loadingIndicator(), nullptr);
    EXPECT_TRUE(page.loadingIndicator()->isVisible());
    EXPECT_EQ(page.findChild<DoubleTextField*>("inputVoltageWarningVolt"), nullptr);

    port.pendingSettingsRead();
    FakeMonitorPort::settle();
    ASSERT_TRUE(page.isLoaded());
    EXPECT_EQ(page.loadingIndicator(), nullptr);
    EXPECT_EQ(child<DoubleTextField>(page, "inputVoltageWarningVolt")->text(), "250.0");
}

TEST_F(PageTest, ThresholdFieldLimitsAndWritesOnlyItsOwnField)
{
    auto page = open<AlertThresholdsPageView>();
    // Another writer changes a different field meanwhile; the page's
    // change must not carry its older copy of that field back.
    port.settings.loadWarningPercent = 77;
    // The expected settings are copied after the other writer's change. They match only if the
    // page's update changes just its own field on the current settings, not the whole copy it
    // loaded.
    store::AppSettings expected = port.settings;
    expected.inputVoltageWarningVolt = 300;

    auto* field = child<DoubleTextField>(*page, "inputVoltageWarningVolt");
    retype(field, "350");
    EXPECT_EQ(field->text(), "300.0");
    EXPECT_EQ(port.settings, expected);
    EXPECT_EQ(page->settings()->inputVoltageWarningVolt, 300.0);
    EXPECT_EQ(port.settingsChanges, 3);  // 3, 35, then 300 for 350
}

// Letters and then an empty text in each of the three fields must leave the change count at zero.
// Neither reaches the settings.
TEST_F(PageTest, UnreadableOrEmptyFieldStoresNothing)
{
    auto page = open<AlertThresholdsPageView>();
    const store::AppSettings before = port.settings;
    for (const char* name : {"inputVoltageWarningVolt", "loadWarningPercent", "frequencyWarningHz"}) {
        SCOPED_TRACE(name);
        auto* field = child<QLineEdit>(*page, name);
        retype(field, "abc");
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), "");
    }
    EXPECT_EQ(port.settingsChanges, 0);
    EXPECT_EQ(port.settings, before);
}

TEST_F(PageTest, ThresholdControlsAreBoundToTheirSettings)
{
    port.settings.batteryCapacityWarningPercent = 35;
    port.settings.temperatureWarningEnabled = true;
    auto page = open<AlertThresholdsPageView>();
    EXPECT_EQ(child<IntTextField>(*page, "batteryCapacityWarningPercent")->text(), "35");
    EXPECT_EQ(child<IntTextField>(*page, "loadWarningPercent")->text(), "90");
    EXPECT_TRUE(child<QCheckBox>(*page, "temperatureWarningEnabled")->isChecked());

    child<QCheckBox>(*page, "frequencyWarningEnabled")->click();
    // "0" lies below the load field's range and is stored as 1 at once. The capacity set before
    // opening stays 35, so the write touched only its own field.
    retype(child<IntTextField>(*page, "loadWarningPercent"), "0");  // 1...100
    EXPECT_TRUE(port.settings.frequencyWarningEnabled);
    EXPECT_EQ(port.settings.loadWarningPercent, 1);
    EXPECT_EQ(port.settings.batteryCapacityWarningPercent, 35);
}

// The two rules on battery, each bound to its own settings: the runtime
// rule off by default, its minutes within 1...120; the health warning's
// percent on the alert page.
TEST_F(PageTest, RuntimeRuleAndHealthWarningAreBoundToTheirSettings)
{
    // The shutdown page takes a callback for the login item after the port; an empty one here, as
    // this test does not watch it.
    auto page = open<ShutdownSettingsPageView>(std::function<void(bool)>{});
    auto* runtimeSwitch = child<QCheckBox>(*page, "runtimeShutdownEnabled");
    EXPECT_FALSE(runtimeSwitch->isChecked());
    EXPECT_EQ(child<IntTextField>(*page, "runtimeShutdownMinutes")->text(), "5");
    runtimeSwitch->click();
    // "500" passes the 1...120 minutes and is stored as 120. The percent rule is checked to stay
    // as it was: off, at 20.
    retype(child<IntTextField>(*page, "runtimeShutdownMinutes"), "500");
    EXPECT_TRUE(port.settings.runtimeShutdownEnabled);
    EXPECT_EQ(port.settings.runtimeShutdownMinutes, 120);
    EXPECT_FALSE(port.settings.batteryPercentShutdownEnabled);
    EXPECT_EQ(port.settings.batteryPercentShutdownThreshold, 20);

    auto alerts = open<AlertThresholdsPageView>();
    EXPECT_TRUE(child<QCheckBox>(*alerts, "batteryHealthWarningEnabled")->isChecked());
    retype(child<IntTextField>(*alerts, "batteryHealthWarningPercent"), "65");
    EXPECT_EQ(port.settings.batteryHealthWarningPercent, 65);
}

// The calibration is written only whole and usable: switching on with
// nothing measured writes nothing, each refusal says why and keeps what was
// stored, switching off writes none.
TEST_F(PageTest, RuntimeCalibrationWrittenOnlyWhenUsable)
{
    auto page = open<ShutdownSettingsPageView>(std::function<void(bool)>{});
    auto* enabled = child<QCheckBox>(*page, "runtimeCalibrationEnabled");
    auto* problem = child<QLabel>(*page, "runtimeCalibrationProblem");
    auto* firstLoad = child<IntTextField>(*page, "runtimeCalibrationFirstLoadPercent");
    auto* firstMinutes = child<DoubleTextField>(*page, "runtimeCalibrationFirstRuntimeMinutes");
    auto* secondLoad = child<IntTextField>(*page, "runtimeCalibrationSecondLoadPercent");
    auto* secondMinutes = child<DoubleTextField>(*page, "runtimeCalibrationSecondRuntimeMinutes");
    EXPECT_FALSE(enabled->isChecked());
    EXPECT_FALSE(firstLoad->isEnabled());
    EXPECT_FALSE(problem->isVisible());

    // Switching on with the four fields still empty writes nothing; the label gives the first
    // refusal, and the stored calibration stays unset.
    enabled->click();
    EXPECT_TRUE(firstLoad->isEnabled());
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), "未儲存:負載需介於 1% 到 100% 之間");
    EXPECT_FALSE(port.settings.runtimeCalibration);

    // Each value is typed and then confirmed with Return, ending the editing as a user would.
    auto enter = [](QLineEdit* field, const QString& text) {
        retype(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };
    enter(firstLoad, "30");
    enter(firstMinutes, "20");
    enter(secondLoad, "70");
    enter(secondMinutes, "6.5");
    EXPECT_FALSE(problem->isVisible());
    // First load, first minutes, second load, second minutes. 70 % lasting 6.5 minutes against 30
    // % lasting 20 is usable: the higher load runs shorter.
    const store::RuntimeCalibrationSetting usable{30, 20, 70, 6.5};
    EXPECT_EQ(port.settings.runtimeCalibration, usable);

    // Equal loads are refused with their own text, and the stored calibration stays the usable
    // one.
    enter(secondLoad, "30");
    EXPECT_EQ(problem->text(), "未儲存:兩組的負載不能相同");
    enter(secondLoad, "70");
    // Passes through "2", usable but never measured: written only as the
    // editing ends.
    retype(secondMinutes, "25");
    EXPECT_EQ(problem->text(), "未儲存:負載較高的一組,供電時間必須較短");
    EXPECT_EQ(port.settings.runtimeCalibration, usable);
    // Even once editing ends, 25 minutes at 70 % against 20 at 30 % is refused, so the earlier
    // calibration is still stored.
    QTest::keyClick(secondMinutes, Qt::Key_Return);
    EXPECT_EQ(port.settings.runtimeCalibration, usable);

    // Switching off clears the stored calibration and hides the problem.
    enabled->click();
    EXPECT_FALSE(problem->isVisible());
    EXPECT_FALSE(port.settings.runtimeCalibration);

    // A stored calibration is shown as stored.
    port.settings.runtimeCalibration = usable;
    auto reopened = open<ShutdownSettingsPageView>(std::function<void(bool)>{});
    EXPECT_TRUE(child<QCheckBox>(*reopened, "runtimeCalibrationEnabled")->isChecked());
    EXPECT_EQ(child<DoubleTextField>(*reopened, "runtimeCalibrationSecondRuntimeMinutes")->text(), "6.5");
}

// The delay is shown in whole minutes with the fraction dropped: 2.9 becomes 2. A NaN delay shows
// as 0. The seconds go in as they are, even 600, and the action word follows the hibernate flag.
TEST(ShutdownExample, OneSentencePerLanguage)
{
    const struct {
        AppLanguage language;
        double minutes;
        int64_t seconds;
        bool hibernate;
        const char* expected;
    } cases[] = {
        {AppLanguage::zh, 3.0, 30, false,
         "範例:市電中斷超過 3 分鐘 → 跳出警告視窗 → 30 秒內可按「取消」中止 → 逾時未取消就自動關機(總計約 3 分鐘 + 30 秒)"},
        {AppLanguage::en, 3.0, 30, true,
         "Example: utility power lost for 3 minute(s) → a warning dialog appears → 30 second(s) to click \"Cancel\" → "
         "if not canceled in time, it will automatically Hibernate (total ≈ 3 minute(s) + 30 second(s))"},
        {AppLanguage::es, 2.9, 600, false,
         "Ejemplo: corte de energía eléctrica por 2 minuto(s) → aparece una ventana de aviso → 600 segundo(s) para "
         "hacer clic en \"Cancelar\" → si no se cancela a tiempo, se ejecutará automáticamente Apagado (total ≈ 2 "
         "minuto(s) + 600 segundo(s))"},
        // A hand-edited file: not a number.
        {AppLanguage::zh, std::numeric_limits<double>::quiet_NaN(), 60, true,
         "範例:市電中斷超過 0 分鐘 → 跳出警告視窗 → 60 秒內可按「取消」中止 → 逾時未取消就自動休眠(總計約 0 分鐘 + 60 秒)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(app::shutdownExampleText(c.language, c.minutes, c.seconds, c.hibernate), QString(c.expected));
    }
}

// The example is read straight after each change, with no settle, so it must follow within the
// same call. Typing 75 into the 1...60 delay shows 60, and the stepper at 60 has its up button
// off. Stepping down gives 59, and the grace stepper moves 30 to 31.
TEST_F(PageTest, ShutdownExampleFollowsEveryChangeAtOnce)
{
    l10n::Loc::shared().setLanguage(AppLanguage::en);
    auto page = open<ShutdownSettingsPageView>(std::function<void(bool)>{});
    QLabel* example = page->exampleLabel();
    ASSERT_NE(example, nullptr);
    EXPECT_TRUE(example->text().startsWith("Example: utility power lost for 3 minute(s) → a warning dialog appears → "
                                           "30 second(s)"));

    auto* delay = child<DoubleTextField>(*page, "shutdownDelayMinutes");
    EXPECT_EQ(delay->text(), "3");
    retype(delay, "75");  // 1...60
    EXPECT_EQ(delay->text(), "60");
    EXPECT_EQ(port.settings.shutdownDelayMinutes, 60.0);
    EXPECT_TRUE(example->text().startsWith("Example: utility power lost for 60 minute(s)"));

    auto* delayStepper = child<app::StepperView>(*page, "shutdownDelayMinutesStepper");
    EXPECT_FALSE(delayStepper->upButton()->isEnabled());
    delayStepper->downButton()->click();
    EXPECT_EQ(delay->text(), "59");
    EXPECT_EQ(port.settings.shutdownDelayMinutes, 59.0);
    EXPECT_TRUE(example->text().startsWith("Example: utility power lost for 59 minute(s)"));

    child<app::StepperView>(*page, "shutdownGraceSecondsStepper")->upButton()->click();
    EXPECT_EQ(port.settings.shutdownGraceSeconds, 31);
    EXPECT_EQ(child<IntTextField>(*page, "shutdownGraceSeconds")->text(), "31");

    child<QPushButton>(*page, "shutdownActionHibernate")->click();
    EXPECT_TRUE(port.settings.shutdownActionIsHibernate);
    EXPECT_TRUE(example->text().contains("it will automatically Hibernate (total ≈ 59 minute(s) + 31 second(s))"));
    child<QPushButton>(*page, "shutdownActionShutdown")->click();
    EXPECT_FALSE(port.settings.shutdownActionIsHibernate);

    // Switching the language rebuilds the page from its copy.
    l10n::Loc::shared().setLanguage(AppLanguage::es);
    // The settle lets the page rebuild. The Spanish text still says 59, taken from the page's
    // copy, not from the defaults.
    FakeMonitorPort::settle();
    EXPECT_TRUE(page->exampleLabel()->text().startsWith("Ejemplo: corte de energía eléctrica por 59 minuto(s)"));
}

// Each click calls the callback at once with the new state, off and then on, and the setting
// follows both times.
TEST_F(PageTest, LoginItemSwitchRegistersAtOnce)
{
    std::vector<bool> registrations;
    auto page = open<ShutdownSettingsPageView>(
        std::function<void(bool)>([&](bool enabled) { registrations.push_back(enabled); }));
    auto* autoStart = child<QCheckBox>(*page, "autoStartOnBoot");
    ASSERT_TRUE(autoStart->isChecked());
    autoStart->click();
    EXPECT_EQ(registrations, std::vector<bool>{false});
    EXPECT_FALSE(port.settings.autoStartOnBoot);
    autoStart->click();
    EXPECT_EQ(registrations, (std::vector<bool>{false, true}));
    EXPECT_TRUE(port.settings.autoStartOnBoot);
}

// The choice offers half a minute and then 1 to 10. With the output switch off it is greyed out,
// yet it still shows the stored 0.5.
TEST_F(PageTest, OutputOffDelayGreyedOutButKeptWhileOutputSwitchIsOff)
{
    port.settings.upsOutputOffDelayMinutes = 0.5;
    auto page = open<ShutdownSettingsPageView>(std::function<void(bool)>{});
    auto* choice = child<QComboBox>(*page, "upsOutputOffDelayMinutes");
    QStringList offered;
    for (int i = 0; i < choice->count(); ++i) {
        offered << choice->itemText(i);
    }
    EXPECT_EQ(offered, (QStringList{"0.5", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(choice->currentText(), "0.5");
    EXPECT_FALSE(choice->isEnabled());

    child<QCheckBox>(*page, "turnOffUpsOutputOnShutdown")->click();
    EXPECT_TRUE(choice->isEnabled());
    EXPECT_TRUE(port.settings.turnOffUpsOutputOnShutdown);
    // setCurrentIndex does not emit activated, the signal of a user's choice, so the test emits it
    // itself; index 4 is "4".
    choice->setCurrentIndex(4);
    emit choice->activated(4);
    EXPECT_EQ(port.settings.upsOutputOffDelayMinutes, 4.0);
    // Switching the output off again greys the choice but keeps 4 minutes, both shown and stored.
    child<QCheckBox>(*page, "turnOffUpsOutputOnShutdown")->click();
    EXPECT_FALSE(choice->isEnabled());
    EXPECT_EQ(choice->currentText(), "4");
    EXPECT_EQ(port.settings.upsOutputOffDelayMinutes, 4.0);
}

// The SMTP port is held to 1...65535: "0" stores 1, "70000" stores 65535, and Return shows what
// was stored.
TEST_F(PageTest, PortFieldLimits)
{
    const struct {
        const char* typed;
        int64_t stored;
        const char* shown;
    } cases[] = {{"0", 1, "1"}, {"70000", 65535, "65535"}, {"587", 587, "587"}};
    auto page = open<EmailSettingsPageView>();
    auto* portField = child<IntTextField>(*page, "smtpPort");
    EXPECT_EQ(portField->text(), "465");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        retype(portField, c.typed);
        QTest::keyClick(portField, Qt::Key_Return);
        EXPECT_EQ(port.settings.smtpPort, c.stored);
        EXPECT_EQ(portField->text(), c.shown);
    }
}

TEST_F(PageTest, TestMessageButtonDisabledWhileSendingThenShowsTheResult)
{
    auto page = open<EmailSettingsPageView>();
    retype(child<QLineEdit>(*page, "smtpHost"), "mail.example.org");
    QPushButton* button = page->testButton();
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(page->testResultLabel()->isVisible());

    button->click();
    button->click();  // disabled while sending: nothing
    // Calling sendTestEmail directly while a send is under way sends nothing more; only one email
    // is recorded.
    page->sendTestEmail();
    ASSERT_EQ(port.testEmailsSent.size(), 1u);
    EXPECT_EQ(port.testEmailsSent[0].smtpHost, "mail.example.org");  // the page's copy
    EXPECT_EQ(port.testEmailsSent[0].smtpPassword, "secret-app-password");
    EXPECT_TRUE(page->isSendingTestEmail());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(page->testProgress()->isVisible());

    // finishTestEmail plays the port's answer: a success flag and an optional message.
    port.finishTestEmail({false, "SMTP 伺服器回應非預期的狀態碼: 535 bad"});
    EXPECT_FALSE(page->isSendingTestEmail());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(page->testProgress()->isVisible());
    QLabel* result = page->testResultLabel();
    EXPECT_TRUE(result->isVisible());
    EXPECT_EQ(result->text(), "測試信寄送失敗: SMTP 伺服器回應非預期的狀態碼: 535 bad");
    // The failure text is drawn in QColor(221, 0, 14), and the success text below in
    // Theme::successGreen.
    EXPECT_EQ(result->palette().color(QPalette::WindowText), QColor(221, 0, 14));

    // A new test clears the old result until its own outcome is known.
    button->click();
    EXPECT_FALSE(result->isVisible());
    port.finishTestEmail({true, std::nullopt});
    EXPECT_EQ(result->text(), "測試信已成功寄出。");
    EXPECT_EQ(result->palette().color(QPalette::WindowText), app::Theme::successGreen);

    // A failure without a message ends at the prefix.
    l10n::Loc::shared().setLanguage(AppLanguage::en);
    // After the rebuild the button and label are fetched again, not reused.
    FakeMonitorPort::settle();
    page->testButton()->click();
    port.finishTestEmail({false, std::nullopt});
    EXPECT_EQ(page->testResultLabel()->text(), "Failed to send test email: ");
}

// The UPS source is written only by the apply button, and only whole. Each refused case shows its
// own text and leaves upsSource "usb" and nutHost empty. Once valid, the source, host, port, name,
// user and password are written together.
TEST_F(PageTest, UpsSourceIsAppliedWholeOnceItsFieldsAreValid)
{
    auto page = open<ShutdownSettingsPageView>(std::function<void(bool)>{});
    auto* usb = child<app::RadioGroupItem>(*page, "upsSourceUsb");
    auto* nut = child<app::RadioGroupItem>(*page, "upsSourceNut");
    auto* host = child<QLineEdit>(*page, "nutHost");
    auto* ups = child<QLineEdit>(*page, "nutUpsName");
    auto* apply = child<QPushButton>(*page, "upsSourceApply");
    auto* result = child<QLabel>(*page, "upsSourceResult");
    EXPECT_TRUE(usb->isOn());
    EXPECT_EQ(page->findChild<QLabel*>("upsSourceSessionNote"), nullptr);  // the settings choose
    EXPECT_FALSE(host->isEnabled());  // the server's fields wait for the choice
    EXPECT_EQ(child<IntTextField>(*page, "nutPort")->text(), "3493");

    nut->click();
    EXPECT_TRUE(host->isEnabled());
    const struct {
        const char* name;
        QString host;
        QString ups;
        QString message;
    } refused[] = {
        {"no host", "", "myups", "請填寫 NUT 伺服器的主機名稱或 IP 位址。"},
        {"a space in the host", "nas local", "myups", "主機名稱只能包含英文字母、數字、連字號與句點,或是一個 IP 位址。"},
        {"no UPS name", "nas.local", "", "請填寫 UPS 在 NUT 伺服器上的名稱。"},
        {"an @ in the name", "nas.local", "ups@nas", "UPS 名稱只能包含英文字母、數字、底線、連字號與句點。"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        host->setText(c.host);
        ups->setText(c.ups);
        apply->click();
        EXPECT_EQ(result->text(), c.message);
        EXPECT_EQ(port.settings.upsSource, "usb");  // nothing written
        EXPECT_EQ(port.settings.nutHost, "");
    }

    retype(host, "nas.local");
    retype(ups, "myups");
    retype(child<IntTextField>(*page, "nutPort"), "3494");
    retype(child<QLineEdit>(*page, "nutUser"), "monitor");
    // A space is accepted in the password, though not in the host.
    retype(child<QLineEdit>(*page, "nutPassword"), "pw 1");
    apply->click();
    EXPECT_EQ(result->text(), "已套用:正在連線到 NUT 伺服器。");
    EXPECT_EQ(port.settings.upsSource, "nut");
    EXPECT_EQ(port.settings.nutHost, "nas.local");
    EXPECT_EQ(port.settings.nutPort, 3494);
    EXPECT_EQ(port.settings.nutUpsName, "myups");
    EXPECT_EQ(port.settings.nutUser, "monitor");
    EXPECT_EQ(port.settings.nutPassword, "pw 1");

    // Shown again: the choice and fields, never the password, which an
    // empty field keeps.
    auto again = open<ShutdownSettingsPageView>(std::function<void(bool)>{});
    EXPECT_TRUE(child<app::RadioGroupItem>(*again, "upsSourceNut")->isOn());
    EXPECT_EQ(child<QLineEdit>(*again, "nutHost")->text(), "nas.local");
    EXPECT_EQ(child<QLineEdit>(*again, "nutPassword")->text(), "");
    EXPECT_EQ(child<QLineEdit>(*again, "nutPassword")->placeholderText(), "已儲存密碼(輸入新密碼即可取代)");
    // Applying with the password field left empty keeps the stored "pw 1".
    child<QPushButton>(*again, "upsSourceApply")->click();
    EXPECT_EQ(port.settings.nutPassword, "pw 1");

    child<app::RadioGroupItem>(*again, "upsSourceUsb")->click();
    child<QPushButton>(*again, "upsSourceApply")->click();
    EXPECT_EQ(port.settings.upsSource, "usb");
    EXPECT_EQ(port.settings.nutHost, "nas.local");  // kept for the next time
}

// A UPS named by --nut-server holds for the session: the card says which,
// and its own choice is still edited and saved, for later starts.
TEST_F(PageTest, UpsSourceNamedOnTheCommandLineIsShownAndTheChoiceStillSaved)
{
    // A source named for the session adds a note to the card. The choice below it stays editable
    // and is still saved.
    port.sessionSource = "ups@192.168.1.5:3500";
    auto page = open<ShutdownSettingsPageView>(std::function<void(bool)>{});
    EXPECT_EQ(child<QLabel>(*page, "upsSourceSessionNote")->text(),
              "本次由命令列 --nut-server 指定:ups@192.168.1.5:3500。下面的選擇仍會儲存,供之後未指定 --nut-server "
              "的啟動使用。");
    child<app::RadioGroupItem>(*page, "upsSourceNut")->click();
    auto* host = child<QLineEdit>(*page, "nutHost");
    EXPECT_TRUE(host->isEnabled());
    retype(host, "nas.local");
    retype(child<QLineEdit>(*page, "nutUpsName"), "myups");
    child<QPushButton>(*page, "upsSourceApply")->click();
    // Applying still saves the choice but says this session keeps the UPS from the command line.
    EXPECT_EQ(child<QLabel>(*page, "upsSourceResult")->text(), "已儲存;本次仍使用命令列指定的 UPS。");
    EXPECT_EQ(port.settings.upsSource, "nut");
    EXPECT_EQ(port.settings.nutHost, "nas.local");
    EXPECT_EQ(port.settings.nutUpsName, "myups");

    // In the other languages, the address as given.
    const std::pair<AppLanguage, const char*> notes[] = {
        {AppLanguage::en, "For this session the command line names the UPS (--nut-server): ups@192.168.1.5:3500. "
                          "The choice below is still saved, for starts without --nut-server."},
        {AppLanguage::es, "En esta sesión la línea de comandos indica el UPS (--nut-server): ups@192.168.1.5:3500. "
                          "La opción de abajo se guarda igualmente, para los inicios sin --nut-server."},
    };
    // The address goes into each language's note as given; a settle after each switch lets the
    // page rebuild.
    for (const auto& [language, note] : notes) {
        l10n::Loc::shared().setLanguage(language);
        FakeMonitorPort::settle();
        EXPECT_EQ(child<QLabel>(*page, "upsSourceSessionNote")->text(), note);
    }
}

// The stored password never comes back into the field. The field is masked and empty, and its
// placeholder says a password is stored. Typing writes at once; clearing the field puts the stored
// password back; with no stored password the placeholder is empty.
TEST_F(PageTest, StoredPasswordIsNeverShown)
{
    auto page = open<EmailSettingsPageView>();
    auto* password = child<QLineEdit>(*page, "smtpPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->text(), "");
    EXPECT_EQ(password->placeholderText(), "已儲存密碼(輸入新密碼即可取代)");

    QTest::keyClicks(password, "n3w");
    EXPECT_EQ(port.settings.smtpPassword, "n3w");
    // Emptying the field abandons the edit: the earlier password is back.
    password->selectAll();
    QTest::keyClick(password, Qt::Key_Backspace);
    EXPECT_EQ(port.settings.smtpPassword, "secret-app-password");

    port.settings.smtpPassword.clear();
    auto empty = open<EmailSettingsPageView>();
    EXPECT_EQ(child<QLineEdit>(*empty, "smtpPassword")->placeholderText(), "");
}

TEST_F(PageTest, PasswordLocationAndEncryptionNoteInEnglish)
{
    l10n::Loc::shared().setLanguage(AppLanguage::en);
    const struct {
        mail::PasswordLocation location;
        const char* text;
    } cases[] = {
        {mail::PasswordLocation::secretStore,
         "The password is kept in your desktop's keyring (Secret Service), not in the settings file."},
        {mail::PasswordLocation::settingsFile,
         "No desktop keyring is reachable, so the password is kept in the settings file (readable by your account "
         "only)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The location comes with the settings read, so each case opens a fresh page after setting
        // it.
        port.passwordLocation = c.location;
        auto page = open<EmailSettingsPageView>();
        EXPECT_EQ(child<QLabel>(*page, "passwordLocation")->text(), c.text);
        const QString note = child<QLabel>(*page, "encryptionNote")->text();
        EXPECT_TRUE(note.startsWith("⚠️ With \"Use SSL/TLS\" on, port 465")) << note.toStdString();
        EXPECT_FALSE(note.contains("isn't supported"));
    }
}

// Every text of the three pages is found in the table: in English and
// Spanish no Chinese character is left on them.
TEST_F(PageTest, NoUntranslatedTextOnThePages)
{
    for (AppLanguage language : {AppLanguage::en, AppLanguage::es}) {
        l10n::Loc::shared().setLanguage(language);
        std::vector<std::unique_ptr<QWidget>> pages;
        pages.push_back(open<AlertThresholdsPageView>());
        pages.push_back(open<ShutdownSettingsPageView>(std::function<void(bool)>{}));
        pages.push_back(open<EmailSettingsPageView>());
        for (auto& page : pages) {
            QStringList texts;
            for (QLabel* label : page->findChildren<QLabel*>()) {
                texts << label->text();
            }
            for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
                texts << button->text();
            }
            for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
                texts << edit->placeholderText();
            }
            // More than ten texts per page, so a page that built nothing cannot pass on having no
            // Chinese.
            EXPECT_GT(texts.size(), 10);
            for (const QString& text : texts) {
                EXPECT_FALSE(hasHan(text)) << page->metaObject()->className() << ": " << text.toStdString();
            }
        }
    }
}

// The pages open from the sidebar, and the start-at-login switch reaches
// the delegate's login item.
TEST_F(PageTest, SidebarOpensThePagesAndTheSwitchReachesTheLoginItem)
{
    // Each service is a stub: terminate does nothing, there is no tray, settings are the defaults.
    // setLoginItem records each call and succeeds, so the switch on the shutdown page can be
    // traced to the delegate.
    std::vector<bool> loginItemCalls;
    app::AppDelegate::Services services;
    services.terminate = [] {};
    services.trayAvailable = [] { return false; };
    services.setLoginItem = [&](bool enabled) -> std::expected<void, platform::LoginItemError> {
        loginItemCalls.push_back(enabled);
        return {};
    };
    services.loadSettings = [] { return store::AppSettings(); };
    services.showUpdateResult = [](const platform::UpdateCheckResult&) {};
    app::AppDelegate delegate(std::move(services));
    app::MainWindow window(port, delegate);
    window.show();
    FakeMonitorPort::settle();

    // Each selection is settled before the page is checked, as a page is built once its settings
    // read answers.
    window.view().select(app::SidebarItem::alertThresholds);
    FakeMonitorPort::settle();
    EXPECT_NE(qobject_cast<AlertThresholdsPageView*>(window.view().pageContent()), nullptr);
    window.view().select(app::SidebarItem::emailSettings);
    FakeMonitorPort::settle();
    EXPECT_NE(qobject_cast<EmailSettingsPageView*>(window.view().pageContent()), nullptr);
    window.view().select(app::SidebarItem::shutdownSettings);
    FakeMonitorPort::settle();
    QWidget* page = window.view().pageContent();
    ASSERT_NE(qobject_cast<ShutdownSettingsPageView*>(page), nullptr);
    // The switch starts on, so the click turns it off, and the delegate's login item receives
    // false.
    child<QCheckBox>(*page, "autoStartOnBoot")->click();
    EXPECT_EQ(loginItemCalls, std::vector<bool>{false});
    EXPECT_FALSE(port.settings.autoStartOnBoot);
}

}  // namespace
