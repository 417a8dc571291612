/*
 * Maps each SidebarItem to a fixed ASCII identifier and to the Chinese translation key of its
 * title. Each function is a switch with one case per enumerator, eight in all.
 */
#include "shell/SidebarItem.h"

namespace orvane::app {

std::string_view sidebarItemId(SidebarItem item)
{
    switch (item) {
    case SidebarItem::currentStatus: return "currentStatus";
    case SidebarItem::deviceControl: return "deviceControl";
    case SidebarItem::alertThresholds: return "alertThresholds";
    case SidebarItem::schedule: return "schedule";
    case SidebarItem::shutdownSettings: return "shutdownSettings";
    case SidebarItem::emailSettings: return "emailSettings";
    case SidebarItem::history: return "history";
    case SidebarItem::basicInfo: return "basicInfo";
    }
    // This line is reached only for a value outside the enumerators, such as one cast from an
    // integer; both functions then return an empty view.
    return "";
}

std::string_view sidebarTitleKey(SidebarItem item)
{
    switch (item) {
    case SidebarItem::currentStatus: return "當前狀態";
    case SidebarItem::deviceControl: return "設備控制";
    case SidebarItem::alertThresholds: return "告警閾值";
    case SidebarItem::schedule: return "排程設定";
    case SidebarItem::shutdownSettings: return "關機設定";
    case SidebarItem::emailSettings: return "Email 通知設定";
    case SidebarItem::history: return "歷史紀錄";
    case SidebarItem::basicInfo: return "基本資訊";
    }
    return "";
}

}  // namespace orvane::app
