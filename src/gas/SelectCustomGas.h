#pragma once
// Custom gas setup: composes a gas from the tables (a gas or a typed-in correction factor, a
// flow unit, a reference temperature and pressure), shows the resulting full scale, and writes
// it into one of the instrument's gas records, which then becomes the active gas.

#include <cstdint>

#include "platform/Window.h"

constexpr int kGasTypeListId = 1062;
constexpr int kUnitsListId = 1063;
constexpr int kTempListId = 1064;
constexpr int kPressureListId = 1065;
constexpr int kFullScaleTextId = 1066;
constexpr int kSaveAsButtonId = 1068;
constexpr int kCaptionId = 1011;

// Runs the "Custom Gas Setup" dialog modally over parent (which receives
// MSG_CUSTOM_GAS_ACTIVATED after an activation of record 9 on a non-legacy instrument); true
// when it ended through Activate or Save As.
bool GetCustomGasSelection(WindowHandle parent);
// The dialog's command procedure: a button pressed, the user's choice in one of the four lists,
// or Cancel posted by the main window.
void CustomGasSelectDlgProc(WindowHandle dialog, int id);

// Computes the full scale for the dialog's four lists and shows it ("FS: %1.*f").
void CalculateAndDisplayFullScale(WindowHandle dialog);
// Queues the thirteen requests that write the last computed gas into the record being saved
// (record 9 unless Save As is being handled) and make it the active gas.
void ActivateGas();

// Fill one list each and preselect the row that matches the active gas as the instrument
// reported it (its name and units; record 9's while it has reported none), and record 9's
// reference temperature and pressure.
void LoadCustomGasNames(WindowHandle dialog);
void LoadUnitsInfo(WindowHandle dialog);
void LoadTempSelections(WindowHandle dialog);
void LoadPressureSelections(WindowHandle dialog);
