#pragma once
// The main window's four menus, built from one table, and the operations on their items.
// Items are found by their command id anywhere in a menu bar or pop-up, sub-menus included.

#include <cstdint>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// KRV740MENU while not connected; the others for a connected controller, legacy controller
// or meter.
enum class MenuResource { KRV740MENU, KRV740CONTROLLER, LEGACYCONTROLLER, KRV740METER };

// Command identifiers.
constexpr uint32_t IDM_SAVE_CONFIG = 40020;
constexpr uint32_t IDM_SAVE_CONFIG_AS = 40030;
constexpr uint32_t IDM_OPEN_LOG = 40040;
constexpr uint32_t IDM_EXIT = 40050;
constexpr uint32_t IDM_CONNECT = 40120;
constexpr uint32_t IDM_DISCONNECT = 40130;
constexpr uint32_t IDM_GAS_SELECTION = 40515;
constexpr uint32_t IDM_DISPLAY_NAME = 1082;
constexpr uint32_t IDM_SET_FLOW_ZERO = 40518;
constexpr uint32_t IDM_SOFT_START = 1071;
constexpr uint32_t IDM_FLOW_ALARMS = 1077;
constexpr uint32_t IDM_TRACKING_ALARM = 1080;
constexpr uint32_t IDM_FLOW_AVERAGING = 1085;
constexpr uint32_t IDM_START_LOG = 40420;
constexpr uint32_t IDM_STOP_LOG = 40430;
constexpr uint32_t IDM_VALVE_DEFAULT = 1069;
constexpr uint32_t IDM_VALVE_AUTO = 40560;
constexpr uint32_t IDM_VALVE_HOLD = 40561;
constexpr uint32_t IDM_VALVE_CLOSE = 40562;
constexpr uint32_t IDM_VALVE_PURGE = 40563;
constexpr uint32_t IDM_VALVE_MANUAL = 1070;
constexpr uint32_t IDM_SETPOINT_ANALOG = 40564;
constexpr uint32_t IDM_SETPOINT_DIGITAL = 40565;
constexpr uint32_t IDM_DEFAULT_VALVE_OPEN = 40566;
constexpr uint32_t IDM_DEFAULT_VALVE_CLOSED = 40567;
constexpr uint32_t IDM_OVERRIDE_ENABLED = 40568;
constexpr uint32_t IDM_OVERRIDE_DISABLED = 40569;
constexpr uint32_t IDM_CONTROL_FLOW = 40570;
constexpr uint32_t IDM_CONTROL_EXTERNAL = 40571;
constexpr uint32_t IDM_SHUTDOWN_ENABLED = 40572;
constexpr uint32_t IDM_SHUTDOWN_DISABLED = 40573;
constexpr uint32_t IDM_AUTO_ZERO_ENABLED = 40574;
constexpr uint32_t IDM_AUTO_ZERO_DISABLED = 40575;
constexpr uint32_t IDM_GRAPH = 40510;
constexpr uint32_t IDM_SETPOINT = 40511;
constexpr uint32_t IDM_COMMAND_WINDOW = 40513;
constexpr uint32_t IDM_TOTALIZER = 40514;
constexpr uint32_t IDM_PID_ADJUST = 40512;
constexpr uint32_t IDM_FLOW_IN_PERCENT = 40516;
constexpr uint32_t IDM_FLOW_IN_UNITS = 40517;
constexpr uint32_t IDM_LINK_HEALTH = 40519;
constexpr uint32_t IDM_HELP = 40310;
constexpr uint32_t IDM_ABOUT = 40320;

// Positions of the pop-ups in a connected menu bar (KRV740MENU has File, Operation, Help).
constexpr int kFilePopupPosition = 0;
constexpr int kOperationPopupPosition = 1;
constexpr int kViewPopupPosition = 2;

// A new menu bar holding the menu; the caller owns it.
QMenuBar* LoadMenu(MenuResource menu);

// The item with the id in the menu bar or pop-up (sub-menus included), or none.
QAction* FindMenuItem(const QWidget* menu, uint32_t id);
// The command id of an item (0 for a pop-up or separator).
uint32_t MenuItemId(const QAction* item);
// The position of a pop-up among its parent's items.
int MenuPopupPosition(const QMenu* popup);

// Enable or gray, mark or unmark an item by its id; false when the menu has no such item.
// The menu is a menu bar or a pop-up, or the handle WM_INITMENUPOPUP carries in wParam.
bool SetMenuItemEnabled(QWidget* menu, uint32_t id, bool enabled);
bool SetMenuItemChecked(QWidget* menu, uint32_t id, bool checked);
bool SetMenuItemEnabled(uintptr_t menu, uint32_t id, bool enabled);
bool SetMenuItemChecked(uintptr_t menu, uint32_t id, bool checked);
// The pop-up named by a WM_INITMENUPOPUP wParam.
QMenu* MenuFromHandle(uintptr_t menu);
uintptr_t MenuHandle(QMenu* popup);
