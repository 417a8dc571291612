#pragma once

#include "mail/SmtpPasswordKeeper.h"
#include "shell/MonitorPort.h"
#include "store/AppSettings.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace orvane::app {

class DoubleTextField;
class IntTextField;

// What the three settings pages share: the page's own copy of the settings,
// loaded from the controller when the page is built (a progress indicator
// fills the page until then), controls bound to one field each, and the
// write-through of every change.
//
// A change goes into the page's copy at once and then to the controller as
// a change of that one field only, so changes of different fields never
// overwrite each other. Changes made elsewhere while the page is shown are
// not picked up. A language change rebuilds the controls from the copy.
//
// UI thread only. `port` must outlive the page.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    ~SettingsPage() override;

    // Absent until the controller's settings have arrived.
    const std::optional<store::AppSettings>& settings() const { return settings_; }
    bool isLoaded() const { return settings_.has_value(); }
    QProgressBar* loadingIndicator() const { return loading_; }

signals:
    void loaded();

protected:
    SettingsPage(MonitorPort& port, int spacing, int maximumWidth, QWidget* parent);

    // Fills the page's column (title first) from the loaded copy.
    virtual void buildContent(QVBoxLayout* column) = 0;

    // Writes one field: into the copy, then through the controller.
    template <typename T>
    void write(T store::AppSettings::*field, T value)
    {
        if (!settings_) {
            return;
        }
        settings_.value().*field = value;
        port_.updateSettings([field, value](store::AppSettings& s) { s.*field = value; });
    }

    // Writes several fields as one change (fields that only make sense
    // together): into the copy, then through the controller.
    void writeTogether(const std::function<void(store::AppSettings&)>& change)
    {
        if (!settings_) {
            return;
        }
        change(*settings_);
        port_.updateSettings(change);
    }

    MonitorPort& port() const { return port_; }
    mail::PasswordLocation passwordLocation() const { return passwordLocation_; }

    // Building blocks, all in the current language.
    QLabel* titleLabel(const char* key) const;
    // An explanatory note (12 points, wrapped).
    QLabel* noteLabel(const QString& text, int size = 12) const;
    QFrame* card() const;
    QCheckBox* boundSwitch(const char* key, bool store::AppSettings::*field, QWidget* parent);
    IntTextField* boundIntField(int64_t store::AppSettings::*field, int64_t minimum, int64_t maximum, int width,
                                QWidget* parent);
    DoubleTextField* boundDoubleField(double store::AppSettings::*field, double minimum, double maximum,
                                      int fractionDigits, int width, QWidget* parent);

    // Builds the controls again from the copy (after a language change).
    void rebuild();

private:
    void applyLoaded(store::AppSettings settings, mail::PasswordLocation location);

    MonitorPort& port_;
    int spacing_;
    int maximumWidth_;
    std::optional<store::AppSettings> settings_;
    mail::PasswordLocation passwordLocation_ = mail::PasswordLocation::settingsFile;
    QVBoxLayout* outer_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QWidget* body_ = nullptr;
    int languageToken_ = 0;
};

}  // namespace orvane::app
