#pragma once

#include "brand/AppBrand.h"
#include "shell/MonitorPort.h"

#include <QString>
#include <QWidget>

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace orvane::app {

class AppDelegate;
class AppViewModel;

struct BasicInfoRow {
    QString label;
    QString value;
    bool operator==(const BasicInfoRow&) const = default;
};

struct BasicInfoSection {
    QString title;
    std::vector<BasicInfoRow> rows;
    bool operator==(const BasicInfoSection&) const = default;
};

// What the battery section shows: the runtime left while on battery, and
// the battery's wear once two discharges have measured it.
struct BatteryFacts {
    std::optional<battery::RuntimeEstimate> runtime;
    std::optional<controller::BatteryHealth> health;
};

// The four sections of the basic information page (UPS identity, ratings,
// battery, software) for an edition and the view model's values, texts in
// the current language. A missing value reads "--".
std::vector<BasicInfoSection> basicInfoSections(brand::AppBrand brand, const IdentityValues& identity,
                                                const QString& appVersionText, const BatteryFacts& battery = {});

// Read-only page of what is known about the UPS and the application. Keeps
// no state: redrawn from the view model whenever its identity values or the
// language change. With a delegate, the software section offers the check
// for updates (a window without a tray has no other way to it).
class BasicInfoPageView : public QWidget {
    Q_OBJECT
public:
    BasicInfoPageView(AppViewModel& viewModel, QWidget* parent = nullptr, AppDelegate* delegate = nullptr);

    const std::vector<BasicInfoSection>& shownSections() const { return shown_; }

private:
    void rebuild();
    void refreshUpdateButton();

    AppViewModel& viewModel_;
    AppDelegate* delegate_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::vector<BasicInfoSection> shown_;
    int languageToken_ = 0;

public:
    ~BasicInfoPageView() override;
};

}  // namespace orvane::app
