// The four menus: items, ids, texts and order; pop-up positions; finding, graying and marking.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "resources/Menus.h"

namespace {

using Lines = std::vector<std::string>;

// One line per entry: pop-ups by text (their items indented), separators as "-", items as
// text and id.
void Dump(const QWidget* menu, const std::string& indent, Lines& lines) {
    // Actions are listed in menu order, and each sub-menu is dumped right after its own title
    // line, so expected lists compare order as well as content.
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines.push_back(indent + "-");
        } else if (const QMenu* popup = action->menu()) {
            lines.push_back(indent + action->text().toStdString());
            Dump(popup, indent + "  ", lines);
        } else {
            // Plain items end with the id from MenuItemId. Pop-up titles carry no id, which makes
            // an item wrongly turned into a pop-up, or the reverse, show up as a difference.
            lines.push_back(indent + action->text().toStdString() + " " +
                            std::to_string(MenuItemId(action)));
        }
    }
}

// The unique_ptr owns the loaded menu bar and frees it after dumping. Only the strings outlive it.
Lines Dump(MenuResource resource) {
    const std::unique_ptr<QMenuBar> bar(LoadMenu(resource));
    Lines lines;
    Dump(bar.get(), "", lines);
    return lines;
}

// The connected File pop-up is shared by the controller, legacy controller and meter menus. The
// not-connected menu has its own shorter File pop-up.
const Lines kFile = {"&File",        "  &Save Config 40020",      "  Save Config &As... 40030",
                     "  -",          "  &Open Flow Log... 40040", "  -",
                     "  E&xit 40050"};
const Lines kHelp = {"&Help", "  &Help... 40310", "  &About... 40320"};
// This list is indented one level deeper than the Operation items because Setpoint Source is a
// sub-menu inside Operation. It is placed between Valve Mode and Default Valve Position.
const Lines kSetpointSource = {"  Setpoint Sou&rce", "    &Analog 40564", "    &Digital 40565"};

// The parts are concatenated in the order given, and an empty part contributes nothing.
Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The flag decides only whether the Setpoint Source sub-menu appears. This is the whole difference
// between the controller and legacy controller Operation pop-ups.
Lines ControllerOperation(bool withSetpointSource) {
    return Join(
        {{"&Operation",
          "  &Connect... 40120",
          "  &Disconnect 40130",
          "  -",
          "  &Gas Selection... 40515",
          "  Display &Name... 1082",
          "  Set Flow &Zero 40518",
          "  &Soft Start... 1071",
          "  &Flow Alarms... 1077",
          "  &Tracking Alarm... 1080",
          "  Flo&w Averaging... 1085",
          "  &Logging",
          "    &Start Log 40420",
          "    Sto&p Log 40430",
          "  Valve &Mode",
          "    &Default 1069",
          "    &Auto 40560",
          "    &Hold 40561",
          "    &Close 40562",
          "    &Purge 40563",
          "    &Manual 1070"},
         withSetpointSource ? kSetpointSource : Lines{},
         {"  Default Valve &Position", "    &Open 40566", "    &Closed 40567", "  Valve &Override",
          "    &Enabled 40568", "    &Disabled 40569", "  Controlled &Variable", "    &Flow 40570",
          "    &External A/D 40571", "  &1% Shut-Down", "    &Enabled 40572", "    &Disabled 40573",
          "  &Auto-Zero", "    &Enabled 40574", "    &Disabled 40575"}});
}

// The controller View pop-up is shared by both controller menus. The meter's View lacks SetPoint
// and PID Adjust.
const Lines kControllerView = {"&View",
                               "  &Graph 40510",
                               "  &SetPoint... 40511",
                               "  &Command Window... 40513",
                               "  &Totalizer 40514",
                               "  &PID Adjust... 40512",
                               "  &Link Health... 40519",
                               "  -",
                               "  Flow in &%FS 40516",
                               "  Flow in &Units 40517"};

TEST(Menus, Controller) {
    EXPECT_EQ(Dump(MenuResource::KRV740CONTROLLER),
              Join({kFile, ControllerOperation(true), kControllerView, kHelp}));
}

TEST(Menus, LegacyControllerHasNoSetpointSource) {
    EXPECT_EQ(Dump(MenuResource::LEGACYCONTROLLER),
              Join({kFile, ControllerOperation(false), kControllerView, kHelp}));
}

// Compared with a controller, the meter Operation pop-up lacks Soft Start, Tracking Alarm and all
// the valve, setpoint, variable, shut-down and auto-zero sub-menus.
TEST(Menus, Meter) {
    const Lines operation = {"&Operation",
                             "  &Connect... 40120",
                             "  &Disconnect 40130",
                             "  -",
                             "  &Gas Selection... 40515",
                             "  Display &Name... 1082",
                             "  Set Flow &Zero 40518",
                             "  &Flow Alarms... 1077",
                             "  Flo&w Averaging... 1085",
                             "  &Logging",
                             "    &Start Log 40420",
                             "    Sto&p Log 40430"};
    const Lines view = {"&View",
                        "  &Graph 40510",
                        "  &Command Window... 40513",
                        "  &Totalizer 40514",
                        "  &Link Health... 40519",
                        "  -",
                        "  Flow in &%FS 40516",
                        "  Flow in &Units 40517"};
    EXPECT_EQ(Dump(MenuResource::KRV740METER), Join({kFile, operation, view, kHelp}));
}

// The not-connected menu has three top-level pop-ups: File with only Open Flow Log and Exit,
// Operation with only Connect, and Help.
TEST(Menus, NotConnected) {
    EXPECT_EQ(Dump(MenuResource::KRV740MENU),
              Join({{"&File", "  &Open Flow Log... 40040", "  -", "  E&xit 40050", "&Operation",
                     "  &Connect... 40120"},
                    kHelp}));
}

// On the four-pop-up meter menu, the position of each pop-up equals its index, 0 to 3.
TEST(Menus, PopupPositions) {
    const std::unique_ptr<QMenuBar> connected(LoadMenu(MenuResource::KRV740METER));
    const QList<QAction*> top = connected->actions();
    ASSERT_EQ(top.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(MenuPopupPosition(top[i]->menu()), i);
    }
    EXPECT_EQ(top[kFilePopupPosition]->text(), "&File");
    EXPECT_EQ(top[kOperationPopupPosition]->text(), "&Operation");
    EXPECT_EQ(top[kViewPopupPosition]->text(), "&View");

    const std::unique_ptr<QMenuBar> idle(LoadMenu(MenuResource::KRV740MENU));
    ASSERT_EQ(idle->actions().size(), 3);
    // Without a View pop-up, Help moves up to position 2, so positions follow the actual layout
    // rather than fixed constants.
    EXPECT_EQ(MenuPopupPosition(idle->actions()[2]->menu()), 2);
    EXPECT_EQ(idle->actions()[2]->text(), "&Help");

    // A sub-menu's position is its place among the Operation items (Logging after 8 items).
    const QMenu* operation = top[kOperationPopupPosition]->menu();
    // Counting from 0 in the meter Operation pop-up: Connect 0, Disconnect 1, separator 2, Gas
    // Selection 3, Display Name 4, Set Flow Zero 5, Flow Alarms 6, Flow Averaging 7, so Logging is
    // at index 8. The separator counts as a place.
    const QMenu* loggingPopup = operation->actions()[8]->menu();
    ASSERT_NE(loggingPopup, nullptr);
    EXPECT_EQ(MenuPopupPosition(loggingPopup), 8);
}

TEST(Menus, ItemsAreGrayedAndMarkedByIdInsideSubMenus) {
    const std::unique_ptr<QMenuBar> bar(LoadMenu(MenuResource::KRV740CONTROLLER));
    QWidget* operation = bar->actions()[kOperationPopupPosition]->menu();
    // Starting from the Operation pop-up, the search reaches the item inside the Valve Mode
    // sub-menu and returns true because it was found.
    EXPECT_TRUE(SetMenuItemChecked(operation, IDM_VALVE_HOLD, true));
    EXPECT_TRUE(FindMenuItem(bar.get(), IDM_VALVE_HOLD)->isChecked());
    EXPECT_TRUE(SetMenuItemEnabled(operation, IDM_STOP_LOG, false));
    EXPECT_FALSE(FindMenuItem(bar.get(), IDM_STOP_LOG)->isEnabled());
    // Items of other pop-ups are not found through this one.
    EXPECT_FALSE(SetMenuItemEnabled(operation, IDM_GRAPH, false));
    // An id that no item has yields nullptr from FindMenuItem.
    EXPECT_EQ(FindMenuItem(bar.get(), 12345), nullptr);
    // Any item can carry a mark, not only the markable ones.
    EXPECT_TRUE(SetMenuItemChecked(operation, IDM_CONNECT, true));
    EXPECT_TRUE(FindMenuItem(bar.get(), IDM_CONNECT)->isChecked());
}

TEST(Menus, MarkableItemsAreCheckableOthersNot) {
    const std::unique_ptr<QMenuBar> bar(LoadMenu(MenuResource::KRV740CONTROLLER));
    // The markable items are checkable but start unmarked, so no option appears chosen before
    // WindowProc sets one.
    for (uint32_t id : {IDM_VALVE_DEFAULT, IDM_SETPOINT_ANALOG, IDM_AUTO_ZERO_DISABLED, IDM_GRAPH,
                        IDM_PID_ADJUST}) {
        EXPECT_TRUE(FindMenuItem(bar.get(), id)->isCheckable()) << id;
        EXPECT_FALSE(FindMenuItem(bar.get(), id)->isChecked()) << id;
    }
    // Command items are not checkable, so triggering them never shows a mark by itself.
    for (uint32_t id : {IDM_CONNECT, IDM_FLOW_IN_UNITS, IDM_START_LOG}) {
        EXPECT_FALSE(FindMenuItem(bar.get(), id)->isCheckable()) << id;
    }
}

// The key after the '&' that is not doubled, upper-cased; 0 when the text has none.
QChar Mnemonic(const QString& text) {
    // The bound i + 1 < size means a trailing '&' yields no key. The ++i skips the second '&' of a
    // doubled pair. For example, "Flo&w Averaging" gives 'W', and "Flow in &%FS" gives '%', which
    // toUpper leaves unchanged.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '&') {
            if (text[i + 1] != '&') {
                return text[i + 1].toUpper();
            }
            ++i;
        }
    }
    return QChar();
}

// Alt and a key that two items of one menu share only highlights the first: every item of a
// menu (the menu bar's pop-ups, each pop-up's items) has a key of its own.
void ExpectDistinctMnemonics(const QWidget* menu, const std::string& path) {
    // Each key maps to the text of the first item that used it, so a clash can name both items.
    std::map<QChar, std::string> taken;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            continue;
        }
        const std::string text = action->text().toStdString();
        const QChar key = Mnemonic(action->text());
        EXPECT_FALSE(key.isNull()) << path << ": " << text << " has no key";
        // emplace never overwrites an entry. On a clash, where points to the earlier item and
        // added is false.
        const auto [where, added] = taken.emplace(key, text);
        // A missing key is already reported above. Null keys would also collide with each other,
        // so they are excused here to avoid a second report.
        EXPECT_TRUE(added || key.isNull())
            << path << ": " << text << " and " << where->second << " share a key";
        if (const QMenu* popup = action->menu()) {
            // Each sub-menu is checked separately with its own map, because keys only need to be
            // distinct within one menu. The path names the sub-menu in failure messages.
            ExpectDistinctMnemonics(popup, path + " > " + text);
        }
    }
}

TEST(Menus, EveryMenuHasDistinctMnemonics) {
    for (const MenuResource resource :
         {MenuResource::KRV740MENU, MenuResource::KRV740CONTROLLER, MenuResource::LEGACYCONTROLLER,
          MenuResource::KRV740METER}) {
        const std::unique_ptr<QMenuBar> bar(LoadMenu(resource));
        // The numeric value of the resource labels the path, so a failure shows which of the four
        // menus broke.
        ExpectDistinctMnemonics(bar.get(), "menu " + std::to_string(static_cast<int>(resource)));
    }
}

}  // namespace
