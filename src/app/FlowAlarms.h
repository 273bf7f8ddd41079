#pragma once
// The "Flow Alarms" dialog: the high and low flow alarm limits (percent of full scale) and
// their common on/off, with a Help button that explains how to use only one of them.

#include "platform/Window.h"

constexpr int IDC_FLOW_ALARM_HELP = 9;
constexpr int IDC_FLOW_ALARM_HIGH = 1074;
constexpr int IDC_FLOW_ALARM_LOW = 1075;
constexpr int IDC_FLOW_ALARM_ENABLE = 1076;

constexpr const char* kFlowAlarmHelpCaption = "FLOW ALARM HELP";
constexpr const char* kFlowAlarmHelpText =
    "If you want only the High Alarm, set the Low Alarm to -10 or lower\r"
    "If you want only the Low Alarm, set the High Alarm to 200 or higher";

// Runs the modal dialog over the parent on working copies of the values (only the low alarm
// takes a minus sign). OK, or Enter in a field, writes them back and returns 1; Cancel,
// Escape, the close box or an IDCANCEL posted to FlowAlarmDlg return 0 and change nothing.
// FlowAlarmDlg names the dialog while it is open; a second call meanwhile returns 0 at once.
int ConfigFlowAlarms(WindowHandle parent, float* highAlarm, float* lowAlarm, int* enabled);
