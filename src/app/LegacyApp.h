#pragma once
// The application core: start-up and shut-down, the periodic cycle and the main window procedure.

#include <QStringList>
#include <cstdint>

#include "app/Headless.h"
#include "platform/Window.h"
#include "resources/Menus.h"  // the menu command identifiers (IDM_...)

// Timer identifiers of the main window, all served by TimerProc.
constexpr uintptr_t TIMER_FLOW_POLL = 0x108;
constexpr uintptr_t TIMER_STATE_POLL = 0x109;
constexpr uintptr_t TIMER_LOG_ROW = 0x10A;
constexpr uintptr_t TIMER_SEND_SETPOINT = 0x10B;
constexpr uintptr_t TIMER_SEND_PROPORTIONAL = 0x10C;
constexpr uintptr_t TIMER_SEND_INTEGRAL = 0x10D;
constexpr uintptr_t TIMER_SEND_DERIVATIVE = 0x10E;
constexpr uintptr_t TIMER_SEND_CRACKING = 0x10F;
constexpr uintptr_t TIMER_INFO_AREA = 0x110;
constexpr uintptr_t TIMER_SEND_GAS_ZERO = 0x111;
constexpr uintptr_t TIMER_SEND_FLOW_AVG = 0x112;

constexpr uint32_t kFlowPollMs = 50;
constexpr uint32_t kStatePollMs = 250;
constexpr uint32_t kInfoAreaSlowMs = 500;

void TimerProc(WindowHandle window, uint32_t message, uintptr_t id, uint32_t time);

struct FlowValues;

// Start-up and shut-down.
int WinMain(int argc, char** argv);
// Everything WinMain does before the message loop: reads the command line, creates and shows
// the main window (shown unless headless) and, when a port was named, starts the connection and
// the headless log. Returns the main window.
WindowHandle StartFrontEnd(const QStringList& arguments, const HeadlessOptions& headless = {});
void StopProcessing();
void CloseWindowsAndStopThread(WindowHandle window);
void SetInitialWindowLocationAndSize(WindowHandle window);

// The periodic cycle.
void UpdateActiveGasInfo(int gas);
// Queues the setpoint (percent of full scale) at once rather than after the send delay, its
// reply text carried back to replyMessage (FMT_CARRIED) with the request's id, which it returns;
// a value still waiting in the delay is superseded. 0, with nothing changed, when the rule
// refuses the value or the request queue has no room for it.
uint32_t QueueSetpointNow(WindowHandle window, float percent, uint32_t replyMessage);
char* RemoveLeadingSpacesAndTerminationChars(char* text);
void UpdateGraphData(FlowValues* readings);
