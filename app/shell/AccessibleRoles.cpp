/*
 * Gives assistive technology the right roles for controls whose role Qt cannot work out itself.
 * `roleFor` is a factory installed once with `QAccessible`. It maps the main window, the shutdown
 * warning card, sidebar rows, radio group items and buttons carrying the tab property to
 * interfaces. `RoleButton` reports the selected or checked state by calling back into the widget
 * each time it is asked. `announceSelectionChange` sends the state-change event when such a state
 * flips.
 */
#include "shell/AccessibleRoles.h"

#include "pages/RadioGroupItem.h"
#include "shell/MainWindow.h"
#include "shell/SidebarRow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>

#include <functional>

namespace orvane::app {

namespace {

// Dynamic property written by `markAsTab` and read by `roleFor`.
constexpr const char* kTabProperty = "orvaneAccessibleTab";

// A button of a role Qt does not give it: the role, its on state, and the
// press a screen reader can ask for.
class RoleButton : public QAccessibleWidget {
public:
    // The `on` callback is read on every `state()` call, so the reported state always follows the
    // widget.
    RoleButton(QAbstractButton* button, QAccessible::Role role, std::function<bool()> on)
        : QAccessibleWidget(button, role), on_(std::move(on))
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Page tabs report selectable/selected; every other role reports checkable/checked.
        if (role() == QAccessible::PageTab) {
            s.selectable = true;
            s.selected = on_();
        } else {
            s.checkable = true;
            s.checked = on_();
        }
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        // Falls back to the button's own text when no accessible name was set.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<QAbstractButton*>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }
    // The press action is listed first, ahead of the base class's actions.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            // A disabled button ignores the press, but the action still counts as handled.
            if (widget()->isEnabled()) {
                static_cast<QAbstractButton*>(widget())->click();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    std::function<bool()> on_;
};

// Returning nullptr leaves the object to Qt's own interfaces.
QAccessibleInterface* roleFor(const QString&, QObject* object)
{
    if (object == nullptr) {
        return nullptr;
    }
    // The application's window is a frame, as a desktop's windows are.
    if (auto* window = qobject_cast<MainWindow*>(object)) {
        return new QAccessibleWidget(window, QAccessible::Window);
    }
    // The shutdown warning's card is an alert: a screen reader speaks it
    // when it shows.
    if (object->isWidgetType() && object->objectName() == QLatin1String("shutdownWarningCard")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    }
    // Sidebar rows and radio items are tested before the generic button case, so they get their
    // own state callbacks.
    if (auto* row = qobject_cast<SidebarRow*>(object)) {
        return new RoleButton(row, QAccessible::PageTab, [row] { return row->isSelected(); });
    }
    if (auto* item = qobject_cast<RadioGroupItem*>(object)) {
        return new RoleButton(item, QAccessible::RadioButton, [item] { return item->isOn(); });
    }
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button != nullptr && button->property(kTabProperty).toBool()) {
        return new RoleButton(button, QAccessible::PageTab, [button] { return button->isChecked(); });
    }
    return nullptr;
}

}  // namespace

void installAccessibleRoles()
{
    // A function-local static is initialised only once, so repeated calls install the factory a
    // single time.
    static const bool installed = [] {
        QAccessible::installFactory(roleFor);
        return true;
    }();
    (void)installed;
}

void markAsTab(QWidget* button) { button->setProperty(kTabProperty, true); }

void announceSelectionChange(QObject* control)
{
    // Both flags are marked, so one call covers tabs (selected) and radio-like controls (checked).
    QAccessible::State changed;
    changed.selected = true;
    changed.checked = true;
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace orvane::app
