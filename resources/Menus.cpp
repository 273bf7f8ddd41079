/*
 * Builds the four application menu bars from one flat table, then finds, enables and marks their
 * items. LoadMenu walks kMenuTable once with a stack of open containers: each Popup pushes one and
 * each End pops one, and only entries whose menu set includes the mask from MaskOf are added. Each
 * item's id is stored as its action's data, and each pop-up's index within its parent is stored as
 * a dynamic property, so FindMenuItem and MenuPopupPosition can read them back. The handle
 * functions turn a QMenu pointer into an integer and back, and the handle overloads of the setters
 * go through them.
 */
#include "resources/Menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QVariant>
#include <vector>

namespace {

// Which menus hold an entry.
enum MenuMask : unsigned {
    NC = 1u << 0,   // KRV740MENU
    CTL = 1u << 1,  // KRV740CONTROLLER
    LEG = 1u << 2,  // LEGACYCONTROLLER
    MTR = 1u << 3,  // KRV740METER
    CONNECTED = CTL | LEG | MTR,
    ALL = NC | CONNECTED,
};

// A Popup opens a nesting level that the next unmatched End closes, so the table must stay
// balanced: LoadMenu pops its container stack on every End it does not skip.
enum class Kind { Popup, Item, Markable, Separator, End };

// Menus is a set of MenuMask bits.
struct MenuEntry {
    Kind Type;
    uint32_t Id;
    const char* Text;
    unsigned Menus;
};

constexpr MenuEntry Popup(const char* text, unsigned menus) {
    return {Kind::Popup, 0, text, menus};
}
constexpr MenuEntry Item(uint32_t id, const char* text, unsigned menus) {
    return {Kind::Item, id, text, menus};
}
// An item that may carry a check mark.
constexpr MenuEntry Mark(uint32_t id, const char* text, unsigned menus) {
    return {Kind::Markable, id, text, menus};
}
constexpr MenuEntry Separator(unsigned menus) {
    return {Kind::Separator, 0, nullptr, menus};
}
constexpr MenuEntry End() {
    // Its mask is never tested, because LoadMenu handles End before it looks at menus.
    return {Kind::End, 0, nullptr, ALL};
}

// All four menus: each entry lists the menus that hold it; a pop-up left out takes its items.
constexpr MenuEntry kMenuTable[] = {
    Popup("&File", ALL),
    Item(IDM_SAVE_CONFIG, "&Save Config", CONNECTED),
    Item(IDM_SAVE_CONFIG_AS, "Save Config &As...", CONNECTED),
    Separator(CONNECTED),
    Item(IDM_OPEN_LOG, "&Open Flow Log...", ALL),
    Separator(ALL),
    Item(IDM_EXIT, "E&xit", ALL),
    End(),

    Popup("&Operation", ALL),
    Item(IDM_CONNECT, "&Connect...", ALL),
    Item(IDM_DISCONNECT, "&Disconnect", CONNECTED),
    Separator(CONNECTED),
    Item(IDM_GAS_SELECTION, "&Gas Selection...", CONNECTED),
    Item(IDM_DISPLAY_NAME, "Display &Name...", CONNECTED),
    Item(IDM_SET_FLOW_ZERO, "Set Flow &Zero", CONNECTED),
    Item(IDM_SOFT_START, "&Soft Start...", CTL | LEG),
    Item(IDM_FLOW_ALARMS, "&Flow Alarms...", CONNECTED),
    Item(IDM_TRACKING_ALARM, "&Tracking Alarm...", CTL | LEG),
    Item(IDM_FLOW_AVERAGING, "Flo&w Averaging...", CONNECTED),
    Popup("&Logging", CONNECTED),
    Item(IDM_START_LOG, "&Start Log", CONNECTED),
    Item(IDM_STOP_LOG, "Sto&p Log", CONNECTED),
    End(),
    Popup("Valve &Mode", CTL | LEG),
    Mark(IDM_VALVE_DEFAULT, "&Default", CTL | LEG),
    Mark(IDM_VALVE_AUTO, "&Auto", CTL | LEG),
    Mark(IDM_VALVE_HOLD, "&Hold", CTL | LEG),
    Mark(IDM_VALVE_CLOSE, "&Close", CTL | LEG),
    Mark(IDM_VALVE_PURGE, "&Purge", CTL | LEG),
    Mark(IDM_VALVE_MANUAL, "&Manual", CTL | LEG),
    End(),
    Popup("Setpoint Sou&rce", CTL),
    Mark(IDM_SETPOINT_ANALOG, "&Analog", CTL),
    Mark(IDM_SETPOINT_DIGITAL, "&Digital", CTL),
    End(),
    Popup("Default Valve &Position", CTL | LEG),
    Mark(IDM_DEFAULT_VALVE_OPEN, "&Open", CTL | LEG),
    Mark(IDM_DEFAULT_VALVE_CLOSED, "&Closed", CTL | LEG),
    End(),
    Popup("Valve &Override", CTL | LEG),
    Mark(IDM_OVERRIDE_ENABLED, "&Enabled", CTL | LEG),
    Mark(IDM_OVERRIDE_DISABLED, "&Disabled", CTL | LEG),
    End(),
    Popup("Controlled &Variable", CTL | LEG),
    Mark(IDM_CONTROL_FLOW, "&Flow", CTL | LEG),
    Mark(IDM_CONTROL_EXTERNAL, "&External A/D", CTL | LEG),
    End(),
    Popup("&1% Shut-Down", CTL | LEG),
    Mark(IDM_SHUTDOWN_ENABLED, "&Enabled", CTL | LEG),
    Mark(IDM_SHUTDOWN_DISABLED, "&Disabled", CTL | LEG),
    End(),
    Popup("&Auto-Zero", CTL | LEG),
    Mark(IDM_AUTO_ZERO_ENABLED, "&Enabled", CTL | LEG),
    Mark(IDM_AUTO_ZERO_DISABLED, "&Disabled", CTL | LEG),
    End(),
    End(),

    Popup("&View", CONNECTED),
    Mark(IDM_GRAPH, "&Graph", CONNECTED),
    Mark(IDM_SETPOINT, "&SetPoint...", CTL | LEG),
    Mark(IDM_COMMAND_WINDOW, "&Command Window...", CONNECTED),
    Mark(IDM_TOTALIZER, "&Totalizer", CONNECTED),
    Mark(IDM_PID_ADJUST, "&PID Adjust...", CTL | LEG),
    Mark(IDM_LINK_HEALTH, "&Link Health...", CONNECTED),
    Separator(CONNECTED),
    Item(IDM_FLOW_IN_PERCENT, "Flow in &%FS", CONNECTED),
    Item(IDM_FLOW_IN_UNITS, "Flow in &Units", CONNECTED),
    End(),

    Popup("&Help", ALL),
    Item(IDM_HELP, "&Help...", ALL),
    Item(IDM_ABOUT, "&About...", ALL),
    End(),
};

// The dynamic property under which AddPopup stores a pop-up's position and MenuPopupPosition reads
// it back.
constexpr const char* kPositionProperty = "k740MenuPosition";

// Gives the requested menu's single mask bit; KRV740MENU, and any value outside the listed cases,
// gives NC.
unsigned MaskOf(MenuResource menu) {
    switch (menu) {
        case MenuResource::KRV740CONTROLLER:
            return CTL;
        case MenuResource::LEGACYCONTROLLER:
            return LEG;
        case MenuResource::KRV740METER:
            return MTR;
        case MenuResource::KRV740MENU:
            break;
    }
    return NC;
}

// The pop-up's items go into `container` (the menu bar or a QMenu).
QMenu* AddPopup(QWidget* container, const char* text) {
    // Counted before the new menu is added, so it is the pop-up's zero-based index among its
    // container's actions. For example, the meter's Help follows File, Operation and View and gets
    // 3, while KRV740MENU, which lacks View, gives it 2.
    const int position = static_cast<int>(container->actions().size());
    QMenu* popup = nullptr;
    if (auto* bar = qobject_cast<QMenuBar*>(container)) {
        popup = bar->addMenu(QString::fromLatin1(text));
    } else {
        // Any container other than the bar is assumed to be a QMenu, without a check.
        popup = static_cast<QMenu*>(container)->addMenu(QString::fromLatin1(text));
    }
    popup->setProperty(kPositionProperty, position);
    return popup;
}

}  // namespace

QMenuBar* LoadMenu(MenuResource menu) {
    const unsigned mask = MaskOf(menu);
    auto* bar = new QMenuBar();
    // The entry being added always goes into open.back(); the stack starts with the bar, so
    // top-level pop-ups land on it.
    std::vector<QWidget*> open{bar};
    int skippedDepth = 0;  // nesting inside a pop-up this menu leaves out
    for (const MenuEntry& entry : kMenuTable) {
        // Inside a left-out pop-up, every entry is dropped whatever its mask, with nested Popups
        // counting up and Ends counting down. The End that brings the count to 0 is consumed here,
        // so it never pops open. For example, the meter meets Valve Mode (CTL|LEG): the depth
        // becomes 1, the six Marks leave it at 1, and End brings it to 0.
        if (skippedDepth > 0) {
            skippedDepth += entry.Type == Kind::Popup ? 1 : entry.Type == Kind::End ? -1 : 0;
            continue;
        }
        if (entry.Type == Kind::End) {
            open.pop_back();
            continue;
        }
        // A left-out pop-up starts skipping to its matching End; a left-out item or separator is
        // simply dropped.
        if ((entry.Menus & mask) == 0) {
            skippedDepth = entry.Type == Kind::Popup ? 1 : 0;
            continue;
        }
        QWidget* container = open.back();
        switch (entry.Type) {
            case Kind::Popup:
                open.push_back(AddPopup(container, entry.Text));
                break;
            case Kind::Separator:
                // Items and separators cast their container to QMenu, so only pop-ups may stand at
                // the table's top level.
                static_cast<QMenu*>(container)->addSeparator();
                break;
            case Kind::Item:
            case Kind::Markable: {
                QAction* action =
                    static_cast<QMenu*>(container)->addAction(QString::fromLatin1(entry.Text));
                // The id kept here is what FindMenuItem compares through MenuItemId.
                action->setData(QVariant::fromValue(entry.Id));
                action->setCheckable(entry.Type == Kind::Markable);
                break;
            }
            case Kind::End:
                break;
        }
    }
    // The bar has no parent, so the caller owns it; each pop-up belongs to the menu that added it.
    return bar;
}

// Searches depth-first, in action order, descending into each submenu before going on, and returns
// the first action whose id matches. A duplicated id therefore finds only its earliest entry.
// Submenu actions and separators are never matched themselves, and a null menu gives null.
QAction* FindMenuItem(const QWidget* menu, uint32_t id) {
    if (menu == nullptr) {
        return nullptr;
    }
    for (QAction* action : menu->actions()) {
        if (QMenu* popup = action->menu()) {
            if (QAction* found = FindMenuItem(popup, id)) {
                return found;
            }
        } else if (!action->isSeparator() && MenuItemId(action) == id) {
            return action;
        }
    }
    return nullptr;
}

uint32_t MenuItemId(const QAction* item) {
    // A null item gives 0.
    return item != nullptr ? item->data().value<uint32_t>() : 0;
}

int MenuPopupPosition(const QMenu* popup) {
    const QVariant position = popup != nullptr ? popup->property(kPositionProperty) : QVariant();
    // Gives -1 for a null pop-up or for one that AddPopup did not make, since that one lacks the
    // property.
    return position.isValid() ? position.toInt() : -1;
}

// Returns whether the id was found; when it was not, nothing changes.
bool SetMenuItemEnabled(QWidget* menu, uint32_t id, bool enabled) {
    QAction* item = FindMenuItem(menu, id);
    if (item != nullptr) {
        item->setEnabled(enabled);
    }
    return item != nullptr;
}

bool SetMenuItemChecked(QWidget* menu, uint32_t id, bool checked) {
    QAction* item = FindMenuItem(menu, id);
    if (item != nullptr) {
        // Any item can carry a mark, as in the resource's rules.
        item->setCheckable(item->isCheckable() || checked);
        item->setChecked(checked);
    }
    return item != nullptr;
}

bool SetMenuItemEnabled(uintptr_t menu, uint32_t id, bool enabled) {
    return SetMenuItemEnabled(MenuFromHandle(menu), id, enabled);
}

bool SetMenuItemChecked(uintptr_t menu, uint32_t id, bool checked) {
    return SetMenuItemChecked(MenuFromHandle(menu), id, checked);
}

// Nothing is checked here: a value from MenuHandle converts back to the same pointer.
QMenu* MenuFromHandle(uintptr_t menu) {
    return reinterpret_cast<QMenu*>(menu);
}

uintptr_t MenuHandle(QMenu* popup) {
    return reinterpret_cast<uintptr_t>(popup);
}
