#pragma once

#include <array>
#include <string_view>

namespace orvane::app {

// The pages of the main window, in sidebar order.
enum class SidebarItem {
    currentStatus,
    deviceControl,
    alertThresholds,
    schedule,
    shutdownSettings,
    emailSettings,
    history,
    basicInfo,
};

constexpr std::array<SidebarItem, 8> allSidebarItems()
{
    return {SidebarItem::currentStatus, SidebarItem::deviceControl, SidebarItem::alertThresholds,
            SidebarItem::schedule,      SidebarItem::shutdownSettings, SidebarItem::emailSettings,
            SidebarItem::history,       SidebarItem::basicInfo};
}

// A stable identifier, distinct per item (object names, saved references).
std::string_view sidebarItemId(SidebarItem item);
// The Chinese key of the item's title; show it through `t`.
std::string_view sidebarTitleKey(SidebarItem item);

}  // namespace orvane::app
