#include "gas/SelectCustomGas.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "app/QueueCommand.h"
#include "app/WindowUtils.h"
#include "gas/GasTables.h"
#include "gas/GetGcf.h"
#include "link/Commands.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"

namespace {

constexpr const char* kTitle = "Custom Gas Setup";
// 310 x 130 dialog units.
constexpr QSize kDialogSize(465, 211);
constexpr QRect kFullScaleRect(15, 13, 435, 20);
constexpr int kColumnCount = 4;
constexpr int kColumnX[kColumnCount] = {10, 113, 201, 314};
constexpr int kColumnWidth[kColumnCount] = {95, 80, 105, 140};
constexpr int kColumnGap = 8;     // between one column's list and the next
constexpr int kCaptionTopY = 42;  // first line of a two-line caption
constexpr int kCaptionY = 57;
constexpr int kCaptionHeight = 15;
constexpr int kListY = 75;
constexpr int kListHeight = 23;
constexpr QRect kActivateRect(15, 163, 90, 23);
constexpr QRect kCancelRect(120, 163, 90, 23);
constexpr QRect kSaveAsRect(225, 163, 225, 23);

constexpr const char* kCustomGcfEntry = "Enter Custom GCF";
constexpr const char* kMassUnitText =
    "Mass units not valid for Custom GCF, Units will be set to SLM";
constexpr const char* kNotValidCaption = "Configuration Not Valid";
constexpr const char* kSaveAsText = "Activate and Save As Gas #%d";
constexpr const char* kNoFullScaleText =
    "This gas has no valid full scale (it must be above 0), so it is not written.\r"
    "Choose a gas, or enter a gas correction factor above 0.";
constexpr int kButtonTextSize = 64;

WindowHandle ParentWindow = nullptr;
int SaveGasRecord = kWorkingGasRecord;  // 9 except while Save As is handled
int NextUnusedGasRecord = 0;            // 0 when records 2 to 8 are all in use
float CustomGCF = 0.0f;
int LastGasIndex = 0;  // rows in effect before the latest change, to undo a refused one
int LastUnitsIndex = 0;
int GasIndex = 0;  // rows of the last full-scale computation
int UnitsIndex = 0;
// The last computation's results, the values ActivateGas sends. Kept for the whole run: the
// reference temperature and pressure carry over to a later unit that is not volumetric.
FullScaleTerms Computed;

QComboBox* List(WindowHandle dialog, int id) {
    return GetDlgItem<QComboBox>(dialog, id);
}

int RowOf(WindowHandle dialog, int id) {
    QComboBox* list = List(dialog, id);
    return list == nullptr ? -1 : list->currentIndex();
}

void SelectRow(WindowHandle dialog, int id, int row) {
    if (QComboBox* list = List(dialog, id)) {
        list->setCurrentIndex(row);
    }
}

// The row of the table whose name matches, or -1.
template <typename Row, size_t N>
int RowNamed(const Row (&table)[N], const char* name) {
    for (size_t row = 0; row < N; ++row) {
        if (StringsMatch(table[row].Name, name)) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

// The dialog starts from the gas the instrument works with, as it reported it; record 9 stands
// in only while nothing has been reported.
bool ActiveGasReported() {
    return GasUnits[0] != '\0';
}
const char* StartingGasName() {
    return ActiveGasReported() ? GasSymbol : GasRecords[kWorkingGasRecord].Name;
}
const char* StartingUnits() {
    return ActiveGasReported() ? GasUnits : GasRecords[kWorkingGasRecord].Units;
}

// A gas the table does not name (the instrument's own "N2", say) starts as the custom factor
// that gives the active gas's full scale: the dialog opens on what the instrument works with.
void StartFromTheActiveFullScale(WindowHandle dialog) {
    if (!ActiveGasReported() || RowOf(dialog, kGasTypeListId) != kCustomGasRow ||
        !(FullScaleFlow > 0.0f) || !std::isfinite(FullScaleFlow)) {
        return;
    }
    FullScaleTerms scratch = Computed;
    const float perUnitFactor = CalcFullScale(
        kCustomGasRow, RowOf(dialog, kUnitsListId), RowOf(dialog, kTempListId),
        RowOf(dialog, kPressureListId), 1.0f, GasRecords[kCalibrationRecord].FullScale, scratch);
    const float factor = FullScaleFlow / perUnitFactor;
    if (perUnitFactor > 0.0f && std::isfinite(factor)) {
        CustomGCF = factor;
    }
}

// Asks whether a mass unit may be replaced by SLM for a custom GCF; true for OK.
bool AcceptSlmForMassUnit() {
    return MessageBox(nullptr, kMassUnitText, kNotValidCaption, MB_OKCANCEL | MB_ICONEXCLAMATION) ==
           IDOK;
}

void OnGasListChanged(WindowHandle dialog) {
    const int gasRow = RowOf(dialog, kGasTypeListId);
    if (gasRow != kCustomGasRow) {
        LastGasIndex = gasRow;
        CalculateAndDisplayFullScale(dialog);
        return;
    }
    if (IsMassUnit(RowOf(dialog, kUnitsListId))) {
        if (!AcceptSlmForMassUnit()) {
            SelectRow(dialog, kGasTypeListId, LastGasIndex);
            return;
        }
        SelectRow(dialog, kUnitsListId, kDefaultUnitRow);
        LastUnitsIndex = kDefaultUnitRow;
    }
    // Whatever the outcome: Cancel leaves the factor at 1.0.
    GetUserGCF(dialog, &CustomGCF);
    LastGasIndex = kCustomGasRow;
    CalculateAndDisplayFullScale(dialog);
}

void OnUnitsListChanged(WindowHandle dialog) {
    if (RowOf(dialog, kGasTypeListId) == kCustomGasRow && IsMassUnit(RowOf(dialog, kUnitsListId))) {
        if (!AcceptSlmForMassUnit()) {
            SelectRow(dialog, kUnitsListId, LastUnitsIndex);
            return;
        }
        SelectRow(dialog, kUnitsListId, kDefaultUnitRow);
    }
    LastUnitsIndex = RowOf(dialog, kUnitsListId);
    CalculateAndDisplayFullScale(dialog);
}

// A record written with a full scale of 0 (a custom factor not yet typed), below 0 or not a
// number loses the factor and full scale it held, and the instrument can show no flow with it.
bool FullScaleCanBeWritten(WindowHandle dialog) {
    if (Computed.FullScaleFlow > 0.0f && std::isfinite(Computed.FullScaleFlow)) {
        return true;
    }
    MessageBox(dialog, kNoFullScaleText, kNotValidCaption, MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// Writes record `record` (Activate: 9; Save As: the first free one) and ends the dialog; a
// full scale that cannot be written leaves the dialog open and sends nothing.
void ActivateRecord(WindowHandle dialog, int record) {
    if (!FullScaleCanBeWritten(dialog)) {
        return;
    }
    SaveGasRecord = record;
    ActivateGas();
    SaveGasRecord = kWorkingGasRecord;
    EndDialog(dialog, 1);
}

void OfferSaveAs(WindowHandle dialog) {
    NextUnusedGasRecord = 0;
    for (int record = kFirstSavableRecord; record <= kLastSavableRecord; ++record) {
        if (GasRecordActive[record] == 0) {
            NextUnusedGasRecord = record;
            break;
        }
    }
    auto* button = GetDlgItem<QPushButton>(dialog, kSaveAsButtonId);
    if (button == nullptr) {
        return;
    }
    if (NextUnusedGasRecord == 0) {
        button->hide();
        return;
    }
    char text[kButtonTextSize];
    std::snprintf(text, sizeof text, kSaveAsText, NextUnusedGasRecord);
    button->setText(QString::fromLatin1(text));
}

// A drop-down list with its caption lines above it.
struct Column {
    QLabel* Top = nullptr;
    QLabel* Caption = nullptr;
    QComboBox* List = nullptr;
};

Column AddColumn(ControlDialog* dialog, int column, const char* top, const char* caption,
                 int listId) {
    const int x = kColumnX[column];
    Column added;
    if (top != nullptr) {
        added.Top = dialog->AddStatic(top, kCaptionId,
                                      QRect(x, kCaptionTopY, kColumnWidth[column], kCaptionHeight));
    }
    added.Caption = dialog->AddStatic(caption, kCaptionId,
                                      QRect(x, kCaptionY, kColumnWidth[column], kCaptionHeight));
    added.List = new QComboBox(dialog);
    added.List->setObjectName(QString::number(listId));
    added.List->setGeometry(x, kListY, kColumnWidth[column], kListHeight);
    // Only the user's choices reach the procedure; a row set by the dialog itself does not.
    QObject::connect(added.List, &QComboBox::activated, dialog,
                     [dialog, listId] { CustomGasSelectDlgProc(dialog, listId); });
    return added;
}

// Once filled, each list is made wide enough for its longest item; the columns follow one
// another at their template spacing, and the dialog widens to hold them.
void FitColumnsToItems(ControlDialog* dialog, const Column (&columns)[kColumnCount]) {
    int x = kColumnX[0];
    for (int column = 0; column < kColumnCount; ++column) {
        const Column& c = columns[column];
        const int width = std::max(kColumnWidth[column], c.List->sizeHint().width());
        for (QWidget* widget : {static_cast<QWidget*>(c.Top), static_cast<QWidget*>(c.Caption),
                                static_cast<QWidget*>(c.List)}) {
            if (widget != nullptr) {
                widget->setGeometry(x, widget->y(), width, widget->height());
            }
        }
        x += width + kColumnGap;
    }
    const int dialogWidth = std::max(kDialogSize.width(), x - kColumnGap + kColumnX[0]);
    dialog->setFixedSize(dialogWidth, kDialogSize.height());
    if (auto* fullScale = GetDlgItem<QLabel>(dialog, kFullScaleTextId)) {
        fullScale->resize(dialogWidth - 2 * kFullScaleRect.left(), fullScale->height());
    }
}

}  // namespace

bool GetCustomGasSelection(WindowHandle parent) {
    ParentWindow = parent;
    auto* dialog = new ControlDialog(parent, kTitle, kDialogSize, CustomGasSelectDlgProc);
    dialog->AddStatic("Full-Scale Flow: ", kFullScaleTextId, kFullScaleRect);
    const Column columns[kColumnCount] = {
        AddColumn(dialog, 0, nullptr, "Gas Type", kGasTypeListId),
        AddColumn(dialog, 1, nullptr, "Units", kUnitsListId),
        AddColumn(dialog, 2, "Reference", "Temperature", kTempListId),
        AddColumn(dialog, 3, "Reference", "Pressure", kPressureListId),
    };
    dialog->AddButton("Activate", IDOK, kActivateRect)->setDefault(true);
    dialog->AddButton("Cancel", IDCANCEL, kCancelRect);
    dialog->AddButton("Save As Record", kSaveAsButtonId, kSaveAsRect);

    LoadCustomGasNames(dialog);
    LoadUnitsInfo(dialog);
    LoadTempSelections(dialog);
    LoadPressureSelections(dialog);
    FitColumnsToItems(dialog, columns);
    StartFromTheActiveFullScale(dialog);
    CalculateAndDisplayFullScale(dialog);
    OfferSaveAs(dialog);
    // CustomGasSelectDlg names the dialog only while it is open: the core posts Cancel to it.
    return RunModalDialog(dialog, &CustomGasSelectDlg) != 0;
}

void CustomGasSelectDlgProc(WindowHandle dialog, int id) {
    switch (id) {
        case kGasTypeListId:
            OnGasListChanged(dialog);
            return;
        case kUnitsListId:
            OnUnitsListChanged(dialog);
            return;
        case kTempListId:
        case kPressureListId:
            CalculateAndDisplayFullScale(dialog);
            return;
        case IDOK:
            ActivateRecord(dialog, kWorkingGasRecord);
            return;
        case kSaveAsButtonId:
            // Never record 0 or 1: only a free record from 2 to 8 is offered.
            if (NextUnusedGasRecord >= kFirstSavableRecord &&
                NextUnusedGasRecord <= kLastSavableRecord) {
                ActivateRecord(dialog, NextUnusedGasRecord);
            }
            return;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return;
        default:
            return;
    }
}

void CalculateAndDisplayFullScale(WindowHandle dialog) {
    GasIndex = RowOf(dialog, kGasTypeListId);
    UnitsIndex = RowOf(dialog, kUnitsListId);
    const float fullScale = CalcFullScale(GasIndex, UnitsIndex, RowOf(dialog, kTempListId),
                                          RowOf(dialog, kPressureListId), CustomGCF,
                                          GasRecords[kCalibrationRecord].FullScale, Computed);
    char sample[kFormatBuffSize];
    int decimals = 0;
    GetFormatInfo(fullScale, 0, sample, &decimals, sizeof sample);
    char text[kFormatBuffSize];
    std::snprintf(text, sizeof text, "FS: %1.*f", decimals, static_cast<double>(fullScale));
    if (auto* label = GetDlgItem<QLabel>(dialog, kFullScaleTextId)) {
        label->setText(QString::fromLatin1(text));
    }
}

void ActivateGas() {
    if (GasIndex < 0 || GasIndex >= kGasRowCount || UnitsIndex < 0 || UnitsIndex >= kUnitRowCount) {
        return;
    }
    const int record = SaveGasRecord;
    QueueCommand(CMD_UNLOCK);
    QueueFormattedCommand(CMD_SET_RECORD_NAME, record, SelectableGases[GasIndex].Name);
    QueueFormattedCommand(CMD_SET_RECORD_UNITS, record, SelectableUnits[UnitsIndex].Name);
    QueueFormattedCommand(CMD_SET_RECORD_VOLUMETRIC, record,
                          static_cast<int>(Computed.VolumetricSelect));
    QueueFormattedCommand(CMD_SET_RECORD_GCF, record, static_cast<double>(Computed.GCF));
    QueueFormattedCommand(CMD_SET_RECORD_FULL_SCALE, record,
                          static_cast<double>(Computed.FullScaleFlow));
    QueueFormattedCommand(CMD_SET_RECORD_TIME_FACTOR, record,
                          static_cast<double>(Computed.TimeFactor));
    QueueFormattedCommand(CMD_SET_RECORD_VOLUME_FACTOR, record,
                          static_cast<double>(Computed.VolumeFactor));
    QueueFormattedCommand(CMD_SET_RECORD_MASS_FACTOR, record,
                          static_cast<double>(Computed.MassFactor));
    QueueFormattedCommand(CMD_SET_RECORD_REF_TEMPERATURE, record,
                          static_cast<double>(Computed.GasRefTemp));
    QueueFormattedCommand(CMD_SET_RECORD_REF_PRESSURE, record,
                          static_cast<double>(Computed.GasRefPress));
    QueueFormattedCommand(CMD_SET_ACTIVE_GAS, record);
    QueueCommand(CMD_LOCK);
    // Working gas 0 takes its data from record 9 except on the legacy model: the core selects
    // gas 0 a moment later.
    if (record == kWorkingGasRecord && DeviceID != kDeviceId740V3) {
        PostMessage(ParentWindow, MSG_CUSTOM_GAS_ACTIVATED, 0, 0);
    }
}

void LoadCustomGasNames(WindowHandle dialog) {
    QComboBox* list = List(dialog, kGasTypeListId);
    if (list == nullptr) {
        return;
    }
    list->addItem(QString::fromLatin1(kCustomGcfEntry));
    for (int row = kCustomGasRow + 1; row < kGasRowCount; ++row) {
        list->addItem(QString::fromLatin1(SelectableGases[row].Name));
    }
    // Row 0 is matched by its table name, "Custom GCF", not by the list text.
    const int named = RowNamed(SelectableGases, StartingGasName());
    const int selected = named >= 0 ? named : kCustomGasRow;
    list->setCurrentIndex(selected);
    LastGasIndex = selected;
}

void LoadUnitsInfo(WindowHandle dialog) {
    QComboBox* list = List(dialog, kUnitsListId);
    if (list == nullptr) {
        return;
    }
    for (const SelectableUnit& unit : SelectableUnits) {
        list->addItem(QString::fromLatin1(unit.Name));
    }
    const int named = RowNamed(SelectableUnits, StartingUnits());
    const int selected = named >= 0 ? named : kDefaultUnitRow;
    list->setCurrentIndex(selected);
    LastUnitsIndex = selected;
}

void LoadTempSelections(WindowHandle dialog) {
    QComboBox* list = List(dialog, kTempListId);
    if (list == nullptr) {
        return;
    }
    for (const char* label : TempSelections) {
        list->addItem(QString::fromLatin1(label));
    }
    // Compared in single precision, so 21.1 as the instrument stores it selects its row.
    int selected = 0;
    for (int row = 0; row < kTempRowCount; ++row) {
        if (GasRecords[kWorkingGasRecord].RefTemp == ReferenceTemperature(row)) {
            selected = row;
        }
    }
    list->setCurrentIndex(selected);
}

void LoadPressureSelections(WindowHandle dialog) {
    QComboBox* list = List(dialog, kPressureListId);
    if (list == nullptr) {
        return;
    }
    for (const char* label : PressureSelections) {
        list->addItem(QString::fromLatin1(label));
    }
    int selected = 0;
    for (int row = 0; row < kPressureRowCount; ++row) {
        if (GasRecords[kWorkingGasRecord].RefPress == ReferencePressure(row)) {
            selected = row;
        }
    }
    list->setCurrentIndex(selected);
}
