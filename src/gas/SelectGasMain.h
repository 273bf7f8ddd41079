#pragma once
// Standard gas selection: the scan that reads the instrument's gas records (a chain of worker
// replies handled by the main window) and the "Select Gas" dialog that lists them and makes
// the chosen record the active gas.

#include <cstdint>

#include "gas/GasTables.h"
#include "platform/Window.h"

constexpr int kGasListId = 1060;
constexpr int kCustomGasButtonId = 1061;
constexpr int kScanFinished = kGasRecordCount;  // GasRecordReadIndex once nothing is left

// Row of the gas selection list → record number; filled when the list is built.
extern int GasIndex[kGasRecordCount];

// Queues the five reads of record n (name, units, reference temperature and pressure, then the
// full scale, whose reply MSG_GAS_RECORD_REPLY says the whole record is in).
void GetGasRecordInfo(int record);

// Menu command Gas Selection: shows the wait cursor and starts the scan with record 0. Does
// nothing while a scan is running.
void OnGasSelectionCommand(WindowHandle window);
// The main window's handlers of MSG_GAS_RECORD_REPLY and MSG_GAS_ACTIVITY_REPLY: the next step
// of the scan; the last one restores the cursor and opens the dialog over the window. Replies
// that arrive while no scan runs are ignored.
void OnGasRecordReply(WindowHandle window);
void OnGasActivityReply(WindowHandle window);
// Gives up a running scan (its requests were dropped with the queue): restores the cursor.
void AbandonGasRecordScan();
bool GasRecordScanRunning();

// The line that stands for record n in the list ("%d: %1.*f %s %s @ %0.2f(°C) %0.2f Torr"), in
// Latin-1 (the degree sign is the byte 0xB0), the instrument's encoding.
void FormatGasRecordLine(int record, char* line, int size);

// Runs the "Select Gas" dialog modally over parent; true when it ended with OK or Custom Gas
// (Custom Gas then runs the custom gas setup over parent before returning).
bool GetGasSelection(WindowHandle parent);
// The dialog's command procedure: a button pressed, or Cancel posted by the main window.
void GasSelectDlgProc(WindowHandle dialog, int id);
void LoadGasNames(WindowHandle dialog);
void LoadStandardGasNames(WindowHandle dialog);
