/*
 * Shows a modeless dialog with four vertical sliders: the proportional, integral and derivative
 * gains and the valve cracking value. It also queues the serial commands that read these values
 * before and save them after. Each slider movement turns the mirrored Qt position into a fraction
 * of the scale, stores the value in a file global, shows it and posts it to ParentWindow; SAVE TO
 * FLASH only posts a message. The Start command queues four reads, OnPidValuesRead opens the
 * dialog with them, and the same command while the dialog is active closes it. One dialog at a
 * time is held in hwndDialogBox, which the close paths and the dialog's destructor clear.
 */
#include "windows/PidAdjust.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "app/QueueCommand.h"
#include "app/WindowPlacement.h"
#include "app/WindowUtils.h"
#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"
#include "worker/SerialCmdQ.h"

namespace {

constexpr const char* kTitle = "PID Adjust";
// The frame in dialog units: its size, and its position relative to the parent, both converted
// through the font.
constexpr QRect kDialogDlu(30, 30, 200, 200);

// Integral and derivative scales: the top of each slider stands for these values.
constexpr float kIntegralMax = 10.0f;
constexpr float kDerivativeMax = 0.1f;
// The proportional value never goes below 1, whatever the slider says.
constexpr float kProportionalMin = 1.0f;
// The proportional slider starts at position 1, so its highest fraction is one step below 1.
constexpr int kProportionalLowestPosition = 1;
constexpr int kProportionalDecimals = 0;
constexpr int kGainDecimals = 4;
// Buffer for FormatFixed's text of one value.
constexpr int kValueTextSize = 32;
constexpr int kTextMargin = 2;  // pixels beside a centred text

constexpr const char* kBadFactoryCode =
    "The factory code setting K740_FACTORY_CODE is not a four-digit code.\rNothing was saved.";

// Where one slider's value text, slider and label go, in dialog units, with the ids that find them
// again.
struct SliderLayout {
    int SliderId;
    int TextId;
    int Minimum;
    QRect TextDlu;
    QRect SliderDlu;
    const char* Label;
    QRect LabelDlu;
};

// In the order the dialog sets them up: proportional, integral, derivative, cracking.
constexpr SliderLayout kSliders[] = {
    {kPidProportionalSliderId, kPidProportionalTextId, kProportionalLowestPosition,
     QRect(17, 2, 20, 10), QRect(20, 10, 20, 155), "PROPORTIONAL", QRect(2, 165, 54, 8)},
    {kPidIntegralSliderId, kPidIntegralTextId, 0, QRect(64, 2, 26, 10), QRect(70, 10, 20, 155),
     "INTEGRAL", QRect(61, 165, 34, 8)},
    {kPidDerivativeSliderId, kPidDerivativeTextId, 0, QRect(109, 2, 24, 10),
     QRect(114, 10, 20, 155), "DERIVATIVE", QRect(100, 165, 44, 8)},
    {kPidCrackingSliderId, kPidCrackingTextId, 0, QRect(147, 2, 30, 10), QRect(156, 10, 20, 155),
     "CRACKING", QRect(148, 165, 34, 8)},
};
constexpr QRect kSaveButtonDlu(62, 182, 70, 14);
constexpr const char* kSaveButtonText = "SAVE TO FLASH";

// Values held by the dialog; they outlive it and are replaced by the next ShowPidAdjDlg.
float ProportionalVal = 0.0f;
float IntegralVal = 0.0f;
float DerivativeVal = 0.0f;
// Starts at the default. ShowPidAdjDlg replaces a zero maximum by the default, so PidAdjInitDialog
// never divides by zero here.
float ProportionalMaxVal = kDefaultProportionalMax;
uint32_t ValveCrackingVal = 0;
// The one open dialog, or null; ShowPidAdjDlg makes no new dialog while this is set.
QDialog* hwndDialogBox = nullptr;
// Receives every value and close message; set on each ShowPidAdjDlg.
WindowHandle ParentWindow = nullptr;

void PidAdjSliderMoved(int id, SliderNotification how, int position);
void PidAdjCancel();

// Esc and the close button come here as reject().
class PidAdjDialog : public QDialog {
  public:
    explicit PidAdjDialog(QWidget* parent) : QDialog(parent) {}
    ~PidAdjDialog() override {
        // Only the current dialog clears the pointer.
        if (hwndDialogBox == this) {
            hwndDialogBox = nullptr;
        }
    }
    PidAdjDialog(const PidAdjDialog&) = delete;
    PidAdjDialog& operator=(const PidAdjDialog&) = delete;
    // Qt's own reject, which would only hide the dialog, is not called: cancelling destroys the
    // dialog and tells the parent.
    void reject() override {
        if (hwndDialogBox == this) {
            PidAdjCancel();
        }
    }
};

// Between a slider position (0 at the top) and the value of Qt's slider (maximum at the top).
int Mirrored(const QSlider* slider, int position) {
    // For a range of 1 to 100, position 1 is Qt value 100 and back again; the formula is its own
    // inverse.
    return slider->maximum() + slider->minimum() - position;
}

// The fraction of its scale that a slider position stands for: the top is the highest value.
float Fraction(int position) {
    // Position 0 gives 1.0, kPidSliderSteps gives 0, and half way down gives 0.5.
    return static_cast<float>(kPidSliderSteps - position) / static_cast<float>(kPidSliderSteps);
}

// The position for a fraction of the scale, kept on the slider (a value beyond the scale, or
// not a number, sits at the nearer end).
int PositionFor(double fraction, int minimum) {
    // A fraction of 0.25 lands three quarters of the way down.
    const double position = kPidSliderSteps - fraction * kPidSliderSteps;
    // Written as a negated >= so that NaN, which fails every comparison, falls in here. A value
    // above the scale goes to the minimum (the top), and NaN goes to the bottom.
    if (!(position >= minimum)) {
        return std::isnan(position) ? kPidSliderSteps : minimum;
    }
    // A negative value stops at the bottom. The cast truncates toward the top, so 37.9 becomes 37.
    return static_cast<int>(std::min(position, static_cast<double>(kPidSliderSteps)));
}

void ShowText(int id, const QString& text) {
    // Labels are found by their id as object name; a missing label is skipped.
    if (auto* label = hwndDialogBox->findChild<QLabel*>(QString::number(id))) {
        SetCentredText(label, text);
    }
}

void ShowGain(int id, float value, int decimals) {
    char text[kValueTextSize];
    // Proportional shows no decimals and the other gains four.
    FormatFixed(value, decimals, text, sizeof text);
    ShowText(id, QString::fromLatin1(text));
}

void ShowValues() {
    ShowGain(kPidProportionalTextId, ProportionalVal, kProportionalDecimals);
    ShowGain(kPidIntegralTextId, IntegralVal, kGainDecimals);
    ShowGain(kPidDerivativeTextId, DerivativeVal, kGainDecimals);
    ShowText(kPidCrackingTextId, QString::number(ValveCrackingVal));
}

void PlaceSlider(int id, int position) {
    if (auto* slider = hwndDialogBox->findChild<QSlider*>(QString::number(id))) {
        SetTuningSliderPosition(slider, position);
    }
}

// Dialog initialisation: each slider shows its value and stands where the value puts it.
void PidAdjInitDialog() {
    ShowValues();
    PlaceSlider(kPidProportionalSliderId,
                PositionFor(ProportionalVal / ProportionalMaxVal, kProportionalLowestPosition));
    // Each value is divided by its scale's top, so an integral of 2.5 is 0.25 of 10.
    PlaceSlider(kPidIntegralSliderId, PositionFor(IntegralVal / kIntegralMax, 0));
    PlaceSlider(kPidDerivativeSliderId, PositionFor(DerivativeVal / kDerivativeMax, 0));
    PlaceSlider(kPidCrackingSliderId,
                PositionFor(static_cast<double>(ValveCrackingVal) / kValveCrackingValMax, 0));
}

void PidAdjSliderMoved(int id, SliderNotification how, int position) {
    // Page steps and the jump notice of Home and End change nothing; the EndTrack that
    // CreateTuningSlider sends after the jump sets the value.
    if (how == SliderNotification::PageStep || how == SliderNotification::TopOrBottom) {
        return;
    }
    const float fraction = Fraction(position);
    switch (id) {
        case kPidProportionalSliderId:
            // Proportional is a fraction of ProportionalMaxVal, held to at least 1; integral and
            // derivative are fractions of their fixed tops.
            ProportionalVal = std::max(fraction * ProportionalMaxVal, kProportionalMin);
            ShowGain(kPidProportionalTextId, ProportionalVal, kProportionalDecimals);
            // Each change goes to the parent at once, during a drag as well as at its end, as a
            // float packed into lParam.
            PostMessage(ParentWindow, MSG_PID_PROPORTIONAL, 0, FloatToLParam(ProportionalVal));
            break;
        case kPidIntegralSliderId:
            IntegralVal = fraction * kIntegralMax;
            ShowGain(kPidIntegralTextId, IntegralVal, kGainDecimals);
            PostMessage(ParentWindow, MSG_PID_INTEGRAL, 0, FloatToLParam(IntegralVal));
            break;
        case kPidDerivativeSliderId:
            DerivativeVal = fraction * kDerivativeMax;
            ShowGain(kPidDerivativeTextId, DerivativeVal, kGainDecimals);
            PostMessage(ParentWindow, MSG_PID_DERIVATIVE, 0, FloatToLParam(DerivativeVal));
            break;
        case kPidCrackingSliderId:
            // Exact: the maximum times (steps - position) / steps, truncated.
            ValveCrackingVal = static_cast<uint32_t>(
                uint64_t{kValveCrackingValMax} * static_cast<uint64_t>(kPidSliderSteps - position) /
                kPidSliderSteps);
            ShowText(kPidCrackingTextId, QString::number(ValveCrackingVal));
            PostMessage(ParentWindow, MSG_PID_CRACKING, 0, static_cast<intptr_t>(ValveCrackingVal));
            break;
        default:
            break;
    }
}

void PidAdjCancel() {
    // The dialog is destroyed first, then forgotten, then the parent is told it is closed.
    DestroyWindow(hwndDialogBox);
    hwndDialogBox = nullptr;
    PostMessage(ParentWindow, MSG_PID_CLOSED, 0, 0);
}

QDialog* CreatePidAdjDialog(QWidget* parent) {
    auto* dialog = new PidAdjDialog(parent);
    dialog->setWindowTitle(QString::fromLatin1(kTitle));
    // Non-modal, so the main window stays usable while the sliders move.
    dialog->setModal(false);
    for (const SliderLayout& layout : kSliders) {
        QLabel* value = AddDialogText(dialog, "0", layout.TextDlu);
        // The id as object name is how ShowText finds the label; the slider gets its own id the
        // same way for PlaceSlider.
        value->setObjectName(QString::number(layout.TextId));
        value->setAlignment(Qt::AlignCenter);
        CreateTuningSlider(dialog, layout.SliderId, layout.Minimum, kPidSliderSteps,
                           layout.SliderDlu, PidAdjSliderMoved);
        AddDialogText(dialog, layout.Label, layout.LabelDlu);
    }
    auto* save = new QPushButton(QString::fromLatin1(kSaveButtonText), dialog);
    save->setObjectName(QString::number(kPidSaveButtonId));
    save->setGeometry(DialogUnitsToPixels(dialog->font(), kSaveButtonDlu));
    save->setAutoDefault(false);  // Enter is not "SAVE TO FLASH"
    // A click only posts the save request to the parent.
    QObject::connect(save, &QPushButton::clicked, dialog,
                     [] { PostMessage(ParentWindow, MSG_PID_SAVE_TO_FLASH, 0, 0); });

    const QRect frame = DialogUnitsToPixels(dialog->font(), kDialogDlu);
    // The size is fixed by the template; the font decides the pixels.
    dialog->setFixedSize(frame.size());
    // The template's place is in the parent's coordinates, so it is mapped to the screen; without
    // a parent it is taken as a screen point.
    const QPoint origin =
        parent != nullptr ? parent->mapToGlobal(frame.topLeft()) : frame.topLeft();
    dialog->move(origin);
    return dialog;
}

}  // namespace

QSlider* CreateTuningSlider(QWidget* dialog, int id, int minimum, int maximum,
                            const QRect& dialogUnits, SliderMovedFunction moved) {
    // Qt's vertical slider has its maximum at the top; it holds the mirrored position.
    auto* slider = new QSlider(Qt::Vertical, dialog);
    slider->setObjectName(QString::number(id));
    slider->setRange(minimum, maximum);
    slider->setSingleStep(1);
    // A page step of 0 means clicks on the groove move nothing, and PidAdjSliderMoved ignores page
    // notices anyway.
    slider->setPageStep(0);
    slider->setTickPosition(QSlider::NoTicks);
    slider->setGeometry(DialogUnitsToPixels(dialog->font(), dialogUnits));
    // When an action is reported the slider's position already follows it.
    QObject::connect(slider, &QAbstractSlider::actionTriggered, slider,
                     [slider, id, moved](int action) {
                         const int position = Mirrored(slider, slider->sliderPosition());
                         switch (action) {
                             case QAbstractSlider::SliderSingleStepAdd:
                             case QAbstractSlider::SliderSingleStepSub:
                                 moved(id, SliderNotification::LineStep, position);
                                 break;
                             case QAbstractSlider::SliderPageStepAdd:
                             case QAbstractSlider::SliderPageStepSub:
                                 moved(id, SliderNotification::PageStep, position);
                                 break;
                             case QAbstractSlider::SliderToMinimum:
                             case QAbstractSlider::SliderToMaximum:
                                 // Home and End: the jump itself, then the end of the key's
                                 // movement, which the value follows.
                                 moved(id, SliderNotification::TopOrBottom, position);
                                 moved(id, SliderNotification::EndTrack, position);
                                 break;
                             case QAbstractSlider::SliderMove:
                                 // Dragging reports every move as Track, which PidAdjSliderMoved
                                 // applies.
                                 moved(id, SliderNotification::Track, position);
                                 break;
                             default:
                                 break;
                         }
                     });
    // Releasing the handle sends EndTrack with the last position, so the value is set once more at
    // the end of a drag.
    QObject::connect(slider, &QAbstractSlider::sliderReleased, slider, [slider, id, moved] {
        moved(id, SliderNotification::EndTrack, Mirrored(slider, slider->sliderPosition()));
    });
    return slider;
}

QLabel* AddDialogText(QWidget* dialog, const char* text, const QRect& dialogUnits) {
    auto* label = new QLabel(QString::fromLatin1(text), dialog);
    label->setGeometry(DialogUnitsToPixels(dialog->font(), dialogUnits));
    // A font wider than the template's must not cut a label short.
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
    return label;
}

int TuningSliderPosition(const QSlider* slider) {
    return Mirrored(slider, slider->sliderPosition());
}

void SetTuningSliderPosition(QSlider* slider, int position) {
    // Takes a top-down position: position 1 on a 1..100 slider sets Qt value 100.
    slider->setValue(Mirrored(slider, position));
}

void SetCentredText(QLabel* label, const QString& text) {
    // The text's width plus 2 pixels.
    const int needed = label->fontMetrics().horizontalAdvance(text) + kTextMargin;
    if (needed > label->width()) {
        const int grow = needed - label->width();
        // Grows on both sides, with the odd pixel going right: a label 40 wide that needs 47 grows
        // by 7, moving left by 3 and right by 4. A label never shrinks here.
        label->setGeometry(label->geometry().adjusted(-grow / 2, 0, grow - grow / 2, 0));
    }
    label->setText(text);
}

void ShowPidAdjDlg(WindowHandle parent, float proportional, float integral, float derivative,
                   float proportionalMax, uint32_t valveCracking) {
    // The values are stored even when a dialog is already open, but that dialog's sliders and
    // texts are not redrawn from them.
    ParentWindow = parent;
    ProportionalVal = proportional;
    IntegralVal = integral;
    DerivativeVal = derivative;
    // A zero maximum, as OnPidValuesRead passes, means the default.
    ProportionalMaxVal = proportionalMax == 0.0f ? kDefaultProportionalMax : proportionalMax;
    ValveCrackingVal = valveCracking;
    if (hwndDialogBox != nullptr) {
        return;
    }
    hwndDialogBox = CreatePidAdjDialog(qobject_cast<QWidget*>(parent));
    // Initialised before show, so the dialog first appears with its values.
    PidAdjInitDialog();
    hwndDialogBox->show();
    // At its template's place unless that hides the digits or another window.
    PlaceNewWindow(hwndDialogBox, parent, hwndDialogBox->pos());
}

void ClosePidAdjDlg() {
    // Without a dialog nothing happens.
    if (hwndDialogBox != nullptr) {
        DestroyWindow(hwndDialogBox);
        hwndDialogBox = nullptr;
    }
}

WindowHandle GetPidAdjDlg() {
    return hwndDialogBox;
}

void OnPidAdjustCommand() {
    // The command toggles. While the dialog is active it closes it and clears the flag, without
    // posting MSG_PID_CLOSED.
    if (PidAdjDlgActive != 0) {
        ClosePidAdjDlg();
        PidAdjDlgActive = 0;
        return;
    }
    // Four reads are queued in the order proportional, derivative, integral, cracking. Only the
    // cracking read names a reply message; the others use MSG_IGNORED_REPLY.
    EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_PROPORTIONAL, MSG_IGNORED_REPLY, FMT_FLOAT,
                     &Proportional);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_DERIVATIVE, MSG_IGNORED_REPLY, FMT_FLOAT,
                     &Derivative);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_INTEGRAL, MSG_IGNORED_REPLY, FMT_FLOAT, &Integral);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_VALVE_CRACKING, MSG_VALVE_CRACKING_REPLY,
                     FMT_DECIMAL, &ValveCracking);
}

void OnPidValuesRead(WindowHandle mainWindow) {
    // Opens with the last values read and a zero maximum, which means the default proportional
    // scale.
    ShowPidAdjDlg(mainWindow, Proportional, Integral, Derivative, 0.0f, ValveCracking);
    PidAdjDlgActive = 1;
}

int QueuePidSaveToFlash() {
    std::string code;
    // Without a valid factory code, nothing is queued and 0 is returned.
    if (!GetFactoryCode(&code)) {
        MessageBox(nullptr, kBadFactoryCode, kTitle, MB_OK);
        return 0;
    }
    // Unlock goes first and lock last, so the four sets fall between them in the queue. The values
    // written are Proportional, Derivative, Integral and ValveCracking, not the dialog's own
    // copies.
    QueueFormattedCommand(CMD_FACTORY_UNLOCK, code.c_str());
    QueueFormattedCommand(CMD_SET_PROPORTIONAL, static_cast<double>(Proportional));
    QueueFormattedCommand(CMD_SET_DERIVATIVE, static_cast<double>(Derivative));
    QueueFormattedCommand(CMD_SET_INTEGRAL, static_cast<double>(Integral));
    QueueFormattedCommand(CMD_SET_VALVE_CRACKING, static_cast<unsigned long>(ValveCracking));
    QueueCommand(CMD_FACTORY_LOCK);
    return 1;
}
