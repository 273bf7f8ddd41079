/*
 * Runs a modeless dialog with two sliders that set one value between 0 and kD2AMaxValue.
 * ShowD2ADlg seeds the stored values and builds the dialog once. Each slider movement reaches
 * D2ASliderMoved, which updates CoarseVal, redraws its number and posts it to ParentWindow. The
 * fine slider adds its travel since the last movement to CoarseVal through NudgeCoarseVal. The
 * file-scope state holds at most one dialog, and hwndDialogBox is null whenever none is open.
 */
#include "windows/D2Acontrol.h"

#include <QDialog>
#include <QLabel>
#include <QRect>
#include <QSlider>
#include <algorithm>

#include "app/WindowPlacement.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"
#include "windows/PidAdjust.h"

namespace {

constexpr const char* kTitle = "D/A Control";
// The rectangle is in dialog units and is converted with the dialog's font; its left and top
// become an offset from the parent's origin.
constexpr QRect kDialogDlu(300, 40, 100, 180);
constexpr QRect kCoarseTextDlu(12, 2, 27, 10);
constexpr QRect kCoarseSliderDlu(20, 10, 20, 155);
constexpr QRect kCoarseLabelDlu(10, 165, 34, 8);
constexpr QRect kFineTextDlu(56, 2, 24, 10);
constexpr QRect kFineSliderDlu(60, 10, 20, 155);
constexpr QRect kFineLabelDlu(51, 165, 34, 8);
constexpr const char* kFineText = "    ";  // the fine value itself is not shown

// The value shown and posted to the parent. The sliders hold only its complement.
uint32_t CoarseVal = 0;
uint32_t FineVal = 0;
uint32_t LastFineVal = 0;  // the fine value at its previous movement: the next nudge's baseline
QDialog* hwndDialogBox = nullptr;
WindowHandle ParentWindow = nullptr;

void D2ACancel();

// Esc and the close button come here as reject().
class D2ADialog : public QDialog {
  public:
    explicit D2ADialog(QWidget* parent) : QDialog(parent) {}
    // The handle is cleared only while it still names this dialog, so deleting an older dialog
    // cannot forget a newer one.
    ~D2ADialog() override {
        if (hwndDialogBox == this) {
            hwndDialogBox = nullptr;
        }
    }
    D2ADialog(const D2ADialog&) = delete;
    D2ADialog& operator=(const D2ADialog&) = delete;
    // QDialog::reject is not called. D2ACancel destroys the window and posts MSG_D2A_CLOSED
    // instead.
    void reject() override {
        if (hwndDialogBox == this) {
            D2ACancel();
        }
    }
};

QSlider* Slider(int id) {
    // Controls are found by an object name equal to their id number; the result is null if none
    // has it.
    return hwndDialogBox->findChild<QSlider*>(QString::number(id));
}

QLabel* Text(int id) {
    return hwndDialogBox->findChild<QLabel*>(QString::number(id));
}

void ShowCoarseVal() {
    SetCentredText(Text(kD2ACoarseTextId), QString::number(CoarseVal));
}

void D2AInitDialog() {
    ShowCoarseVal();
    // The position is the complement of the value: position 0 means kD2AMaxValue, and position
    // kD2AMaxValue means 0.
    SetTuningSliderPosition(Slider(kD2ACoarseSliderId), static_cast<int>(kD2AMaxValue - CoarseVal));
    Text(kD2AFineTextId)->setText(QString::fromLatin1(kFineText));
    SetTuningSliderPosition(Slider(kD2AFineSliderId), static_cast<int>(kD2AFineSteps - FineVal));
}

// The fine slider moves the value by the distance it travelled since its previous movement;
// the value stays within 0 to 8388607.
void NudgeCoarseVal() {
    // For example, with Coarse 100 and baseline 0, moving fine to 300 gives 400. Moving back to 50
    // then subtracts 250 and gives 150.
    if (FineVal >= LastFineVal) {
        CoarseVal = std::min(CoarseVal + (FineVal - LastFineVal), kD2AMaxValue);
    } else if (LastFineVal - FineVal <= CoarseVal) {
        CoarseVal -= LastFineVal - FineVal;
    }
    LastFineVal = FineVal;
}

void D2ASliderMoved(int id, SliderNotification how, int position) {
    // Page steps and jumps to either end change nothing and post nothing.
    if (how == SliderNotification::PageStep || how == SliderNotification::TopOrBottom) {
        return;
    }
    if (id == kD2ACoarseSliderId) {
        CoarseVal = kD2AMaxValue - static_cast<uint32_t>(position);
        ShowCoarseVal();
    } else if (id == kD2AFineSliderId) {
        FineVal = kD2AFineSteps - static_cast<uint32_t>(position);
        NudgeCoarseVal();
        ShowCoarseVal();
        // The coarse slider is moved to follow the nudged value, so both sliders agree.
        SetTuningSliderPosition(Slider(kD2ACoarseSliderId),
                                static_cast<int>(kD2AMaxValue - CoarseVal));
    } else {
        // Sliders with other ids post nothing.
        return;
    }
    PostMessage(ParentWindow, MSG_D2A_CHANGED, 0, static_cast<intptr_t>(CoarseVal));
}

void D2ACancel() {
    DestroyWindow(hwndDialogBox);
    hwndDialogBox = nullptr;
    PostMessage(ParentWindow, MSG_D2A_CLOSED, 0, 0);
}

QDialog* CreateD2ADialog(QWidget* parent) {
    auto* dialog = new D2ADialog(parent);
    dialog->setWindowTitle(QString::fromLatin1(kTitle));
    dialog->setModal(false);
    QLabel* coarse = AddDialogText(dialog, "0", kCoarseTextDlu);
    coarse->setObjectName(QString::number(kD2ACoarseTextId));
    coarse->setAlignment(Qt::AlignCenter);
    CreateTuningSlider(dialog, kD2ACoarseSliderId, 0, static_cast<int>(kD2AMaxValue),
                       kCoarseSliderDlu, D2ASliderMoved);
    AddDialogText(dialog, "COARSE", kCoarseLabelDlu);
    QLabel* fine = AddDialogText(dialog, "0", kFineTextDlu);
    fine->setObjectName(QString::number(kD2AFineTextId));
    fine->setAlignment(Qt::AlignCenter);
    CreateTuningSlider(dialog, kD2AFineSliderId, 0, static_cast<int>(kD2AFineSteps), kFineSliderDlu,
                       D2ASliderMoved);
    AddDialogText(dialog, "FINE", kFineLabelDlu);

    // The frame's top-left is relative to the parent's client area, so it is mapped to screen
    // coordinates. Without a parent it is used as it stands.
    const QRect frame = DialogUnitsToPixels(dialog->font(), kDialogDlu);
    dialog->setFixedSize(frame.size());
    const QPoint origin =
        parent != nullptr ? parent->mapToGlobal(frame.topLeft()) : frame.topLeft();
    dialog->move(origin);
    return dialog;
}

}  // namespace

void ShowD2ADlg(WindowHandle parent, uint32_t upper, uint32_t lower) {
    // For example, upper 2 and lower 5 give 256 | 5 = 261. Results above kD2AMaxValue are held at
    // kD2AMaxValue.
    const uint64_t value = (uint64_t{upper} << kD2AUpperShift) | lower;
    CoarseVal = static_cast<uint32_t>(std::min<uint64_t>(value, kD2AMaxValue));
    FineVal = 0;
    LastFineVal = 0;
    ParentWindow = parent;
    // When the dialog is already open, the sliders and the number are not redrawn with the new
    // value.
    if (hwndDialogBox != nullptr) {
        return;
    }
    hwndDialogBox = CreateD2ADialog(qobject_cast<QWidget*>(parent));
    D2AInitDialog();
    hwndDialogBox->show();
    // At its template's place unless that hides the digits or another window.
    PlaceNewWindow(hwndDialogBox, parent, hwndDialogBox->pos());
}

void CloseD2ADlg() {
    if (hwndDialogBox != nullptr) {
        DestroyWindow(hwndDialogBox);
        hwndDialogBox = nullptr;
    }
}

WindowHandle GetD2ADlg() {
    return hwndDialogBox;
}
