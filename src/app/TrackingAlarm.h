#pragma once
// The "Config Tracking Alarm" dialog: the tracking alarm limit (percent of full scale) and its
// on/off.

#include "platform/Window.h"

constexpr int IDC_TRACKING_LIMIT = 1078;
constexpr int IDC_TRACKING_ENABLE = 1079;

// Runs the modal dialog over the parent on working copies of the values. OK, or Enter in the
// limit, writes them back and returns 1; Cancel, Escape, the close box or an IDCANCEL posted to
// TrackingLimitDlg return 0 and change nothing. TrackingLimitDlg names the dialog while it is
// open; a second call meanwhile returns 0 at once.
int ConfigTrackingAlarm(WindowHandle parent, float* limit, int* enabled);
