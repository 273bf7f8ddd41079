#pragma once
// The PID adjust dialog: four vertical sliders with which the controller's proportional,
// integral and derivative gains and the valve cracking value are tuned live. Every movement is
// posted to the main window, whose one-shot timers send the last value to the instrument's RAM;
// "SAVE TO FLASH" asks the main window to store the present values permanently.
//
// The slider shell here is shared with the D/A control dialog.

#include <QRect>
#include <cstdint>
#include <functional>

#include "platform/Window.h"

class QLabel;
class QSlider;
class QString;
class QWidget;

// Control ids of the dialog.
constexpr int kPidProportionalTextId = 1040;
constexpr int kPidProportionalSliderId = 1041;
constexpr int kPidCrackingTextId = 1042;
constexpr int kPidCrackingSliderId = 1043;
constexpr int kPidIntegralTextId = 1044;
constexpr int kPidIntegralSliderId = 1045;
constexpr int kPidDerivativeSliderId = 1046;
constexpr int kPidDerivativeTextId = 1047;
constexpr int kPidSaveButtonId = 1048;

constexpr int kPidSliderSteps = 65000;
constexpr float kDefaultProportionalMax = 30000.0f;  // when the opener passes 0
constexpr uint32_t kValveCrackingValMax = 0x7FFF80;  // top of the cracking scale, 8388480

// What moved a slider. Page steps and the jumps to either end are not value changes of their
// own; line steps, dragging and the end of a movement are.
enum class SliderNotification { LineStep, PageStep, TopOrBottom, Track, EndTrack };
using SliderMovedFunction = std::function<void(int id, SliderNotification how, int position)>;

// A vertical slider without tick marks whose top is its highest value: its positions run from
// 0 at the top to `maximum` at the bottom (`minimum` is the highest position it takes). Its
// page size is 0, so page keys and clicks beside the handle do not move it. Placed at the
// rectangle given in dialog units; reports every movement with the position.
QSlider* CreateTuningSlider(QWidget* dialog, int id, int minimum, int maximum,
                            const QRect& dialogUnits, SliderMovedFunction moved);
int TuningSliderPosition(const QSlider* slider);
// Places the handle without reporting a movement.
void SetTuningSliderPosition(QSlider* slider, int position);
// A text of the dialog at the rectangle given in dialog units, at least as wide as the text.
QLabel* AddDialogText(QWidget* dialog, const char* text, const QRect& dialogUnits);
// Shows the text centred in the label, widening it about its centre when the text needs more.
void SetCentredText(QLabel* label, const QString& text);

// Opens the dialog over parent with the values (a proportional maximum of 0 means 30000). If it
// is open already, only the stored values change: the sliders stay where they are.
void ShowPidAdjDlg(WindowHandle parent, float proportional, float integral, float derivative,
                   float proportionalMax, uint32_t valveCracking);
// Destroys the dialog if it is open; posts nothing.
void ClosePidAdjDlg();
// The open dialog, or none.
WindowHandle GetPidAdjDlg();

// View > PID Adjust: when the dialog is not open, queues the reads of the stored gains and the
// cracking value, whose last reply (MSG_VALVE_CRACKING_REPLY) opens it; otherwise closes it.
void OnPidAdjustCommand();
// MSG_VALVE_CRACKING_REPLY: opens the dialog with the values read, PidAdjDlgActive = 1.
void OnPidValuesRead(WindowHandle mainWindow);
// MSG_PID_SAVE_TO_FLASH: queues the factory unlock, the four values and the lock. The unlock
// code is the setting K740_FACTORY_CODE (default 7391); it is never shown. Returns 0 (nothing
// queued, the user told) when the setting is not a four-digit code, else 1.
int QueuePidSaveToFlash();
