#include "app/SetPointEntry.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "app/LegacyAppDisplay.h"
#include "app/WindowPlacement.h"
#include "app/WindowUtils.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"

namespace {

// The window as created, in client coordinates; ConfigSetPointDialog then sizes the edit box,
// the unit label and the button column to the texts they show.
constexpr const char* kTemplateTitle = "Set Point";
constexpr QSize kClientSize(170, 340);
constexpr QRect kEditRect(10, 10, 60, 24);
constexpr QRect kUnitsRect(75, 10, 40, 24);
constexpr QRect kSliderRect(20, 44, 30, 286);
constexpr int kButtonLeft = 80;
constexpr int kButtonTop = 44;  // the 100 % button, level with the slider's top
constexpr int kButtonPitch = 26;
constexpr QSize kButtonSize(60, 22);
constexpr const char* kInitialUnits = "SLM";

// Layout rules.
constexpr int kColumnButtonId = IDC_SETPOINT_PERCENT_BASE + 90;  // its centre places the column
constexpr int kLayoutTop = 10;                                   // edit box and unit label
constexpr int kTextMargin = 4;                                   // added to measured widths
constexpr const char* kPercentSizingText = "888.88 ";
constexpr const char* kPercentUnits = "%";
constexpr int kPercentDecimals = 2;

constexpr float kFullScalePercent = 100.0f;
constexpr float kSliderStepsPerPercent =
    static_cast<float>(kSetPointSliderMax) / static_cast<float>(kSetPointPercentMax);
constexpr size_t kValueTextSize = 64;

WindowHandle ParentWindow = nullptr;
float NewSetPoint = 0.0f;
// Kept as given; typed values are held to the setpoint rule's range instead.
float MaxSetPoint = kFullScalePercent;
// Where the window is to appear; distinct from the globals that keep the position in the
// configuration file and across reconnections.
int DlgPosX = kNoSavedPosition;
int DlgPosY = kNoSavedPosition;

QWidget* Window() {
    return qobject_cast<QWidget*>(SetPointWin);
}

// The value text: in gas units with the display's decimals when the main display shows units,
// else percent with two decimals.
void FormatValueText(float percent, char* text, size_t size) {
    if (ShowFlowDisplayInUnits) {
        FormatFixed(percent * FullScaleFlow / kFullScalePercent, NumFlowDecimalPlaces, text, size);
    } else {
        FormatFixed(percent, kPercentDecimals, text, size);
    }
}

QPlainTextEdit* Field() {
    return GetDlgItem<QPlainTextEdit>(SetPointWin, IDC_SETPOINT_EDIT);
}

// The field shows the value unedited: Enter on it sends nothing, since its text may be the
// value rounded to the display's decimals rather than the value.
void ShowValueText(float percent) {
    if (QPlainTextEdit* edit = Field()) {
        char text[kValueTextSize];
        FormatValueText(percent, text, sizeof text);
        // With the locale's decimal point: an edited value is read back in the locale.
        SetEditText(edit, InLocaleDecimalPoint(text));
        edit->document()->setModified(false);
    }
}

void PostSetPoint(float percent) {
    PostMessage(ParentWindow, MSG_SETPOINT_CHANGED, 0, FloatToLParam(percent));
}

Trackbar* Slider() {
    return GetDlgItem<Trackbar>(SetPointWin, IDC_SETPOINT_SLIDER);
}

// Slider position of a setpoint, truncated toward zero; a value that is not a number leaves
// the slider where it is.
void MoveSliderTo(float percent) {
    Trackbar* slider = Slider();
    if (slider == nullptr || std::isnan(percent)) {
        return;
    }
    const float steps =
        std::clamp(percent * kSliderStepsPerPercent, 0.0f, static_cast<float>(kSetPointSliderMax));
    slider->setValue(kSetPointSliderMax - static_cast<int>(steps));
}

// The setpoint rule in the display's unit: a percent taken from a button or the slider is the
// same flow in units when the window shows units, so without a usable full scale it is refused
// there as a typed flow would be (the buttons then all read 0).
SetpointDecision CheckShownPercent(float percent) {
    const SetpointRange range = ActiveSetpointRange();
    if (ShowFlowDisplayInUnits) {
        return CheckSetpoint(static_cast<double>(percent) * range.FullScale / kSetpointMaxPercent,
                             false, range);
    }
    return CheckSetpoint(static_cast<double>(percent), true, range);
}

// Every refusal of a setpoint, whatever the way it came, in one box with the rule's words.
void TellRefusal(const std::string& reason) {
    MessageBox(SetPointWin, reason.c_str(), kTemplateTitle, MB_OK | MB_ICONEXCLAMATION);
}

void RefuseAsNoNumber() {
    TellRefusal(NotANumberReason(LocaleNumberExample()));
}

void OnSliderScroll(int code) {
    switch (code) {
        case TB_PAGEUP:
        case TB_PAGEDOWN:
        case TB_TOP:
        case TB_BOTTOM:
            // A page move takes effect with the end-of-scroll notification that follows it.
            return;
        default:
            break;
    }
    const Trackbar* slider = Slider();
    if (slider == nullptr) {
        return;
    }
    const SetpointDecision decision =
        CheckShownPercent(static_cast<float>(kSetPointSliderMax - slider->sliderPosition()) *
                          kFullScalePercent / static_cast<float>(kSetPointSliderMax));
    if (!decision.Accepted) {
        // A box per step of a drag would bury the window: the slider goes back instead.
        MoveSliderTo(NewSetPoint);
        return;
    }
    const auto percent = static_cast<float>(decision.Percent);
    NewSetPoint = percent;
    ShowValueText(percent);
    PostSetPoint(percent);
}

void OnPercentButton(int percentStep) {
    const SetpointDecision decision = CheckShownPercent(static_cast<float>(percentStep));
    if (!decision.Accepted) {
        TellRefusal(decision.Reason);
        return;
    }
    const auto percent = static_cast<float>(decision.Percent);
    SetPoint = percent;
    ShowValueText(percent);
    PostSetPoint(percent);
    MoveSliderTo(percent);
    NewSetPoint = percent;
}

// Enter in the edit box. Its text is read whole in the user's locale and held to the setpoint
// rule: nothing is sent that either refuses, the person is told why and the text stays for
// correcting. Enter on nothing sends nothing and shows the setpoint in force; Enter on the text
// as it was shown sends nothing either.
void OnSetPointEntered() {
    QPlainTextEdit* edit = Field();
    if (edit == nullptr || !edit->document()->isModified()) {
        return;
    }
    const QString text = edit->toPlainText();
    if (text.trimmed().isEmpty()) {
        ShowValueText(NewSetPoint);
        return;
    }
    const std::optional<double> typed = ReadLocaleNumber(text);
    if (!typed) {
        RefuseAsNoNumber();
        return;
    }
    const SetpointDecision decision =
        CheckSetpoint(*typed, ShowFlowDisplayInUnits == 0, ActiveSetpointRange());
    if (!decision.Accepted) {
        TellRefusal(decision.Reason);
        return;
    }
    SetPoint = static_cast<float>(decision.Percent);
    ShowValueText(SetPoint);
    PostSetPoint(SetPoint);
}

void SetPointDlgProc(WindowHandle dialog, int id) {
    if (id == IDCANCEL) {
        // The close box or Escape.
        DestroyWindow(dialog);
        SetPointWin = nullptr;
        PostMessage(ParentWindow, MSG_SETPOINT_WIN_CLOSED, 0, 0);
        return;
    }
    const int step = id - IDC_SETPOINT_PERCENT_BASE;
    if (step >= 0 && step <= kSetPointPercentMax && step % kSetPointPercentStep == 0) {
        OnPercentButton(step);
    }
}

ControlDialog* CreateSetPointWindow(WindowHandle parent) {
    auto* dialog = new ControlDialog(parent, kTemplateTitle, kClientSize, SetPointDlgProc);
    // A minus stays in the field for the setpoint rule to refuse out loud.
    dialog->PlaceEdit(new NumberField(dialog, OnSetPointEntered, RefuseAsNoNumber),
                      IDC_SETPOINT_EDIT, kEditRect);
    dialog->AddStatic(kInitialUnits, IDC_SETPOINT_UNITS, kUnitsRect);
    auto* slider = new Trackbar(IDC_SETPOINT_SLIDER, dialog, 0, kSetPointSliderMax, OnSliderScroll);
    slider->setGeometry(kSliderRect);
    for (int percent = kSetPointPercentMax; percent >= 0; percent -= kSetPointPercentStep) {
        char text[kValueTextSize];
        std::snprintf(text, sizeof text, "%d%%", percent);
        const int row = (kSetPointPercentMax - percent) / kSetPointPercentStep;
        QPushButton* button = dialog->AddButton(
            text, IDC_SETPOINT_PERCENT_BASE + percent,
            QRect(QPoint(kButtonLeft, kButtonTop + row * kButtonPitch), kButtonSize));
        // Enter belongs to the edit box, never to a button.
        button->setAutoDefault(false);
    }
    // A window that goes away with its parent must not leave its handle behind.
    QObject::connect(dialog, &QObject::destroyed, [](QObject* gone) {
        if (SetPointWin == gone) {
            SetPointWin = nullptr;
        }
    });
    slider->setFocus();
    return dialog;
}

}  // namespace

void ShowSetPointDlg(WindowHandle parent, float setpoint, float maxSetPoint, const char* title) {
    NewSetPoint = setpoint;
    MaxSetPoint = maxSetPoint;
    ParentWindow = parent;
    if (SetPointWin != nullptr) {
        return;
    }
    ControlDialog* dialog = CreateSetPointWindow(parent);
    SetPointWin = dialog;
    // Beside the main window unless it has a place of its own, and never over the digits the
    // user watches while changing the setpoint, even at a remembered place.
    const bool remembered = DlgPosX != kNoSavedPosition;
    if (remembered) {
        dialog->move(DlgPosX, DlgPosY);
    } else {
        PlaceNewWindow(dialog, parent);
    }
    // Shown before the layout so that the frame, which the layout measures, is known.
    dialog->show();
    KeepOnScreen(dialog);
    if (remembered) {
        KeepClearOfDigits(dialog, parent);
    }
    ConfigSetPointDialog();
    SetWindowText(dialog, title != nullptr ? title : "");
    // The main display reports the instrument's setpoint changes here.
    SetSetPointWindowUpdater(UpdateSetPointDlg);
}

void CloseSetPointDlg() {
    if (SetPointWin != nullptr) {
        DestroyWindow(SetPointWin);
        SetPointWin = nullptr;
    }
}

void GetSetPointDlgPosition(int* x, int* y) {
    WindowRect rect;
    const bool open = GetWindowRect(SetPointWin, &rect);
    *x = open ? rect.Left : kNoSavedPosition;
    *y = open ? rect.Top : kNoSavedPosition;
}

void SetSetPointDlgPosition(int x, int y) {
    DlgPosX = x;
    DlgPosY = y;
}

void UpdateSetPointDlg(float setpoint) {
    NewSetPoint = setpoint;
    QPlainTextEdit* edit = Field();
    if (edit == nullptr) {
        return;
    }
    // The user may be typing: leave the text alone while the box has the focus.
    if (!edit->hasFocus()) {
        ShowValueText(setpoint);
    }
    MoveSliderTo(setpoint);
}

void ConfigSetPointDialog() {
    QWidget* dialog = Window();
    if (dialog == nullptr) {
        return;
    }
    // The side border, by which the slider's centre is taken from the window's left edge.
    const int border = (dialog->frameGeometry().width() - dialog->geometry().width()) / 2;
    const bool units = ShowFlowDisplayInUnits != 0;
    const char* sizingText = units ? FlowFormatBuff : kPercentSizingText;
    const char* unitText = units ? GasUnits : kPercentUnits;
    const QFont font = dialog->font();
    const int width = MeasureTextWidth(font, QString::fromLatin1(sizingText)) + kTextMargin;
    // Measured with its terminating zero: one character more than the text.
    const int unitWidth =
        MeasureTextWidth(font, QString::fromLatin1(unitText) + QChar(u'\0')) + kTextMargin;

    const auto* column = GetDlgItem<QPushButton>(dialog, kColumnButtonId);
    const int columnCentre = column->x() + column->width() / 2;
    for (int percent = 0; percent <= kSetPointPercentMax; percent += kSetPointPercentStep) {
        auto* button = GetDlgItem<QPushButton>(dialog, IDC_SETPOINT_PERCENT_BASE + percent);
        button->setGeometry(columnCentre - width / 2, button->y(), width, button->height());
        char text[kValueTextSize];
        if (units) {
            FormatFixed(static_cast<float>(percent) * FullScaleFlow / kFullScalePercent,
                        NumFlowDecimalPlaces, text, sizeof text);
        } else {
            std::snprintf(text, sizeof text, "%d%%", percent);
        }
        button->setText(QString::fromLatin1(text));
    }

    const Trackbar* slider = Slider();
    const int sliderCentre = border + slider->x() + slider->width() / 2;
    auto* edit = GetDlgItem<QPlainTextEdit>(dialog, IDC_SETPOINT_EDIT);
    edit->setGeometry(sliderCentre - width / 2, kLayoutTop, width, edit->height());
    auto* label = GetDlgItem<QLabel>(dialog, IDC_SETPOINT_UNITS);
    label->setGeometry(sliderCentre + width / 2, kLayoutTop, unitWidth, label->height());
    label->setText(QString::fromLatin1(unitText));

    UpdateSetPointDlg(NewSetPoint);
}
