/*
 * Runs the flow-averaging window as a modeless dialog whose state lives in file-level globals.
 * ParentWindow receives the posted messages, NewFlowAvg holds the last count, and FlowAvgWin names
 * the window. ShowFlowAvgDlg builds the window once, and UpdateFlowAvgDlg moves the slider without
 * a scroll report. OnSliderScroll turns each reported move into a count that is shown and posted.
 * The slider is inverted, so position 1 at the top is count 100.
 */
#include "app/FlowAvg.h"

#include <QLabel>
#include <cstdio>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "app/WindowPlacement.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"

namespace {

constexpr const char* kTemplateTitle = "Flow Average";
constexpr QSize kClientSize(150, 262);
constexpr QRect kCaptionLine1Rect(0, 8, 150, 16);
constexpr QRect kCaptionLine2Rect(0, 24, 150, 16);
constexpr QRect kCountTextRect(0, 46, 150, 18);
constexpr QRect kSliderRect(60, 72, 30, 180);
constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;

// Between 1 and 5 samples the page keys step exactly between these two counts.
constexpr int kPageCount = 5;
constexpr size_t kCountTextSize = 48;

WindowHandle ParentWindow = nullptr;
int NewFlowAvg = 0;

// Count 1 gives position 100, at the bottom; count 100 gives position 1, at the top.
int PositionOf(int count) {
    return kFlowAvgMax + 1 - count;
}

Trackbar* Slider() {
    return GetDlgItem<Trackbar>(FlowAvgWin, IDC_FLOW_AVG_SLIDER);
}

void ShowCount(int count) {
    if (auto* label = GetDlgItem<QLabel>(FlowAvgWin, IDC_FLOW_AVG_TEXT)) {
        char text[kCountTextSize];
        // Count 7 reads "7 = 70 msec".
        std::snprintf(text, sizeof text, "%d = %d msec", count, count * kMsecPerFlowSample);
        label->setText(QString::fromLatin1(text));
    }
}

void OnSliderScroll(int code) {
    Trackbar* slider = Slider();
    if (slider == nullptr) {
        return;
    }
    switch (code) {
        // Page codes post nothing themselves; the TB_ENDTRACK sent on key release posts the count
        // read from the slider. NewFlowAvg still holds the count from before the move, so page up
        // from count 1 always lands on count 5, by a setValue that reports nothing.
        case TB_PAGEUP:
            if (NewFlowAvg == kFlowAvgMin) {
                slider->setValue(PositionOf(kPageCount));
            }
            return;
        case TB_PAGEDOWN:
            if (NewFlowAvg == kPageCount) {
                slider->setValue(PositionOf(kFlowAvgMin));
            }
            return;
        // Home and End are likewise left to the TB_ENDTRACK that follows them.
        case TB_TOP:
        case TB_BOTTOM:
            return;
        default:
            break;
    }
    // Every other code, each TB_THUMBTRACK of a drag included, stores, shows and posts the count,
    // so the parent sees every step of a drag.
    const int count = kFlowAvgMax + 1 - slider->sliderPosition();
    NewFlowAvg = count;
    ShowCount(count);
    PostMessage(ParentWindow, MSG_FLOW_AVG_CHANGED, 0, count);
}

void FlowAvgDlgProc(WindowHandle dialog, int id) {
    // Only IDCANCEL closes the window; FlowAvgWin is cleared before MSG_FLOW_AVG_CLOSED is posted.
    if (id == IDCANCEL) {
        // The close box or Escape: the last posted count stays in effect.
        DestroyWindow(dialog);
        FlowAvgWin = nullptr;
        PostMessage(ParentWindow, MSG_FLOW_AVG_CLOSED, 0, 0);
    }
}

}  // namespace

void ShowFlowAvgDlg(WindowHandle parent, int count, const char* title) {
    // Stored even when the window already exists, so later slider moves post to this parent.
    NewFlowAvg = count;
    ParentWindow = parent;
    if (FlowAvgWin != nullptr) {
        return;
    }
    auto* dialog = new ControlDialog(parent, kTemplateTitle, kClientSize, FlowAvgDlgProc);
    dialog->AddStatic("Num Samples Used", IDC_FLOW_AVG_CAPTION, kCaptionLine1Rect, kCentred);
    dialog->AddStatic("For Computing Flow", IDC_FLOW_AVG_CAPTION, kCaptionLine2Rect, kCentred);
    dialog->AddStatic("", IDC_FLOW_AVG_TEXT, kCountTextRect, kCentred);
    auto* slider =
        new Trackbar(IDC_FLOW_AVG_SLIDER, dialog, kFlowAvgMin, kFlowAvgMax, OnSliderScroll);
    slider->setGeometry(kSliderRect);
    // Clears FlowAvgWin when the dialog is destroyed while it is still named there, e.g. together
    // with its parent.
    QObject::connect(dialog, &QObject::destroyed, [](QObject* gone) {
        if (FlowAvgWin == gone) {
            FlowAvgWin = nullptr;
        }
    });
    // Must be set before UpdateFlowAvgDlg, which finds the label and slider through FlowAvgWin.
    FlowAvgWin = dialog;
    UpdateFlowAvgDlg(NewFlowAvg);
    slider->setFocus();
    PlaceNewWindow(dialog, parent);
    dialog->show();
    KeepOnScreen(dialog);
    // A null title gives an empty caption.
    SetWindowText(dialog, title != nullptr ? title : "");
}

void UpdateFlowAvgDlg(int count) {
    NewFlowAvg = count;
    ShowCount(count);
    if (Trackbar* slider = Slider()) {
        slider->setValue(PositionOf(count));
    }
}

void CloseFlowAvgDlg() {
    // Unlike the close box, this posts nothing to the parent.
    if (FlowAvgWin != nullptr) {
        DestroyWindow(FlowAvgWin);
        FlowAvgWin = nullptr;
    }
}
