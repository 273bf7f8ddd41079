// The gas dialogs show every text whole with the real fonts: the gas selection list is as wide
// as its longest line (within the screen), the custom gas lists as wide as their longest item,
// and the GCF entry's texts and buttons are not cut.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <string>

#include "app/AppState.h"
#include "gas/GasTables.h"
#include "gas/GasTestSupport.h"
#include "gas/GetGcf.h"
#include "gas/SelectCustomGas.h"
#include "gas/SelectGasMain.h"
#include "platform/Dialogs.h"
#include "platform/PostedMessageRecorder.h"
#include "platform/TextMetrics.h"

namespace {

using gastest::Item;
using gastest::Press;
using gastest::Screenshot;
using gastest::WhenDialogShows;

// Checks, with the real fonts, that the gas dialogs show their text whole. SetUp clears any fixed
// text-width function so that measuring uses the actual fonts. Each test then arms a callback for
// one dialog that compares text widths with the room the widgets give, saves a screenshot and
// cancels. The Select Gas list must stay within the screen and, unless the dialog is as wide as
// the screen, show its widest line. The custom setup's four lists must give every item enough
// room, and the GCF entry's buttons, labels and title must reach their natural widths.
QRect ScreenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The room a drop-down list gives the text of its current item.
int TextRoom(QComboBox* list) {
    // Asks the style for the edit-field rectangle of a non-editable combo box, which leaves out
    // the frame and the drop-down arrow; an item longer than this width is cut when it is current.
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.editable = false;
    return list->style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list)
        .width();
}

class GasLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        ResetGasRecords();
        // An empty function makes text measuring use the real fonts rather than a fixed width left
        // by another test.
        SetTextWidthFunction({});
    }
    void TearDown() override { SetMessageBoxHandler({}); }

    QObject context_;
    PostedMessageRecorder parent_;
};

TEST_F(GasLayout, GasSelectionShowsEveryLineWholeWithinTheScreen) {
    for (const char* name : {"Nitrogen",
                             "Sulfur Hexafluoride Mixture With A Long Trade Name "
                             "That Runs Past Any Screen Width At All Whatsoever"}) {
        // Reset on each pass because the loop reuses record 4 with a new name; record 1 is always
        // listed, and record 4 is marked in use with a small full scale.
        GasRecords[1] = {"Nitrogen", "SLM", 10.0f, 0.0f, 760.0f};
        std::snprintf(GasRecords[4].Name, sizeof GasRecords[4].Name, "%s", name);
        std::snprintf(GasRecords[4].Units, sizeof GasRecords[4].Units, "SCFH");
        GasRecords[4].FullScale = 0.05f;
        GasRecordActive[4] = 1;
        int widest = 0;
        int room = 0;
        QRect frame;
        WhenDialogShows(&context_, "Select Gas", [&](QDialog* dialog) {
            auto* list = Item<QListWidget>(dialog, kGasListId);
            for (int line = 0; line < list->count(); ++line) {
                widest = std::max(
                    widest, QFontMetrics(list->font()).horizontalAdvance(list->item(line)->text()));
            }
            room = list->viewport()->width();
            frame = dialog->frameGeometry();
            Screenshot(dialog,
                       name[0] == 'N' ? "gas-selection-lines.png" : "gas-selection-long-line.png");
            Press(dialog, IDCANCEL);
        });
        GetGasSelection(&parent_);
        EXPECT_TRUE(ScreenArea().contains(frame)) << name;
        // A dialog as wide as the screen may clip the long line, so only a narrower dialog must
        // show the widest line whole.
        if (frame.width() < ScreenArea().width()) {
            EXPECT_GE(room, widest) << name;
        }
    }
}

TEST_F(GasLayout, CustomGasListsAreAsWideAsTheirLongestItem) {
    std::vector<std::string> cut;
    WhenDialogShows(&context_, "Custom Gas Setup", [&](QDialog* dialog) {
        for (const int id : {kGasTypeListId, kUnitsListId, kTempListId, kPressureListId}) {
            auto* list = Item<QComboBox>(dialog, id);
            const QFontMetrics metrics(list->font());
            for (int row = 0; row < list->count(); ++row) {
                // Any item longer than the current item's room would be cut once it is selected.
                if (metrics.horizontalAdvance(list->itemText(row)) > TextRoom(list)) {
                    cut.push_back(list->itemText(row).toStdString());
                }
            }
        }
        EXPECT_TRUE(ScreenArea().contains(dialog->frameGeometry()));
        Screenshot(dialog, "custom-gas.png");
        Press(dialog, IDCANCEL);
    });
    GetCustomGasSelection(&parent_);
    EXPECT_TRUE(cut.empty()) << "cut: " << (cut.empty() ? "" : cut.front());
}

TEST_F(GasLayout, GcfEntryShowsItsTextsWhole) {
    std::vector<std::string> cut;
    WhenDialogShows(&context_, "Custom GCF Entry", [&](QDialog* dialog) {
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            // A width below the size hint means the text does not fit.
            if (button->width() < button->sizeHint().width()) {
                cut.push_back(button->text().toStdString());
            }
        }
        for (auto* label : dialog->findChildren<QLabel*>()) {
            if (label->width() < label->sizeHint().width()) {
                cut.push_back(label->text().toStdString());
            }
        }
        // The title names what is asked for: the window is wide enough to show it.
        if (dialog->width() <
            QFontMetrics(dialog->font()).horizontalAdvance(dialog->windowTitle())) {
            cut.push_back(dialog->windowTitle().toStdString());
        }
        Screenshot(dialog, "gcf-entry-layout.png");
        Press(dialog, IDCANCEL);
    });
    float gcf = 0.0f;
    GetUserGCF(&parent_, &gcf);
    EXPECT_TRUE(cut.empty()) << "cut: " << (cut.empty() ? "" : cut.front());
}

}  // namespace
