#include "gas/SelectGasMain.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QPushButton>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "app/LegacyApp.h"
#include "app/WindowUtils.h"
#include "gas/SelectCustomGas.h"
#include "link/Commands.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"

int GasIndex[kGasRecordCount];

namespace {

// The line is Latin-1, as the names and units in it: the degree sign is this one byte.
constexpr char kLatin1DegreeSign = '\xB0';

constexpr const char* kTitle = "Select Gas";
// 150 x 130 dialog units.
constexpr QSize kDialogSize(225, 211);
constexpr QRect kListRect(8, 8, 210, 162);
constexpr QRect kOkRect(8, 179, 55, 23);
constexpr QRect kCancelRect(70, 179, 60, 23);
constexpr QRect kCustomGasRect(137, 179, 80, 23);

constexpr int kExtentMargin = 15;  // pixels beyond the widest line
constexpr int kLinePadding = 2;    // pixels above and below a line's text
constexpr int kLineSize = 160;     // one list line
constexpr const char* kNotActive = "NOT ACTIVE";
constexpr size_t kNotActiveLength = 10;  // only these characters of the answer are compared

WindowHandle ParentWindow = nullptr;
bool ScanRunning = false;
bool WaitCursorShown = false;
bool CustomGasRequested = false;  // the dialog ended through "Custom Gas"
// The activity queries' answers land here, not in the identity text.
char ActivityReply[kTextResultSize];

void ShowWaitCursor(bool show) {
    if (show && !WaitCursorShown) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (!show && WaitCursorShown) {
        QApplication::restoreOverrideCursor();
    }
    WaitCursorShown = show;
}

void QueueRead(const char* format, int record, uint32_t reply, uint32_t replyFormat,
               void* destination, uint32_t size) {
    std::snprintf(OutString, sizeof OutString, format, record);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, OutString, reply, replyFormat, destination, size);
}

void QueueActivityQuery(int record) {
    QueueRead(CMD_GET_RECORD_ACTIVE, record, MSG_GAS_ACTIVITY_REPLY, FMT_TEXT, ActivityReply,
              sizeof ActivityReply);
}

// A record that repeats the calibration record is an unused slot. Its texts need only agree
// over the length of record 0's, so a name that merely continues record 0's counts as equal.
bool SameAsCalibrationRecord(int record) {
    const GasRecord& base = GasRecords[kCalibrationRecord];
    const GasRecord& other = GasRecords[record];
    return other.FullScale == base.FullScale && other.RefTemp == base.RefTemp &&
           other.RefPress == base.RefPress &&
           std::strncmp(other.Name, base.Name, std::strlen(base.Name)) == 0 &&
           std::strncmp(other.Units, base.Units, std::strlen(base.Units)) == 0;
}

void FinishScan(WindowHandle window) {
    ScanRunning = false;
    ShowWaitCursor(false);
    GetGasSelection(window);
}

// Reads the first record from `first` to 9 that is in use, or finishes the scan.
void ReadNextActiveRecord(int first, WindowHandle window) {
    for (int record = std::max(first, 0); record < kGasRecordCount; ++record) {
        if (GasRecordActive[record] == 1) {
            GasRecordReadIndex = record;
            GetGasRecordInfo(record);
            return;
        }
    }
    GasRecordReadIndex = kScanFinished;
    FinishScan(window);
}

bool ScanIndexValid() {
    return GasRecordReadIndex >= 0 && GasRecordReadIndex < kGasRecordCount;
}

QListWidget* GasList(WindowHandle dialog) {
    return GetDlgItem<QListWidget>(dialog, kGasListId);
}

int SelectedLine(QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

}  // namespace

void GetGasRecordInfo(int record) {
    if (record < 0 || record >= kGasRecordCount) {
        return;
    }
    GasRecord& target = GasRecords[record];
    QueueRead(CMD_GET_RECORD_NAME, record, MSG_IGNORED_REPLY, FMT_TEXT, target.Name,
              sizeof target.Name);
    QueueRead(CMD_GET_RECORD_UNITS, record, MSG_IGNORED_REPLY, FMT_TEXT, target.Units,
              sizeof target.Units);
    QueueRead(CMD_GET_RECORD_REF_TEMPERATURE, record, MSG_IGNORED_REPLY, FMT_FLOAT, &target.RefTemp,
              sizeof target.RefTemp);
    QueueRead(CMD_GET_RECORD_REF_PRESSURE, record, MSG_IGNORED_REPLY, FMT_FLOAT, &target.RefPress,
              sizeof target.RefPress);
    QueueRead(CMD_GET_RECORD_FULL_SCALE, record, MSG_GAS_RECORD_REPLY, FMT_FLOAT, &target.FullScale,
              sizeof target.FullScale);
}

void OnGasSelectionCommand(WindowHandle window) {
    if (ScanRunning) {
        return;
    }
    ParentWindow = window;
    ScanRunning = true;
    ShowWaitCursor(true);
    GasRecordReadIndex = kCalibrationRecord;
    GasRecordActive[kCalibrationRecord] = 1;
    GasRecordActive[kAlwaysListedRecord] = 1;
    GetGasRecordInfo(kCalibrationRecord);
}

void OnGasRecordReply(WindowHandle window) {
    if (!ScanRunning || !ScanIndexValid()) {
        return;
    }
    const int record = GasRecordReadIndex;
    RemoveLeadingSpacesAndTerminationChars(GasRecords[record].Units);
    RemoveLeadingSpacesAndTerminationChars(GasRecords[record].Name);

    if (DeviceID == kDeviceId740BV101 || DeviceID == kDeviceId740V3) {
        // These instruments keep a copy of the calibration record in every unused slot.
        GasRecordActive[record] = SameAsCalibrationRecord(record) ? 0 : 1;
        if (record + 1 < kGasRecordCount) {
            GasRecordReadIndex = record + 1;
            GetGasRecordInfo(record + 1);
        } else {
            FinishScan(window);
        }
    } else if (record == kAlwaysListedRecord) {
        // The others answer whether a record is in use: ask for 2 to 9 before reading them.
        GasRecordReadIndex = kFirstSavableRecord;
        QueueActivityQuery(kFirstSavableRecord);
    } else {
        ReadNextActiveRecord(record + 1, window);
    }
}

void OnGasActivityReply(WindowHandle window) {
    if (!ScanRunning || !ScanIndexValid()) {
        return;
    }
    const int record = GasRecordReadIndex;
    GasRecordActive[record] =
        std::strncmp(ActivityReply, kNotActive, kNotActiveLength) == 0 ? 0 : 1;
    if (record < kWorkingGasRecord) {
        GasRecordReadIndex = record + 1;
        QueueActivityQuery(record + 1);
    } else {
        ReadNextActiveRecord(kFirstSavableRecord, window);
    }
}

void AbandonGasRecordScan() {
    ScanRunning = false;
    ShowWaitCursor(false);
}

bool GasRecordScanRunning() {
    return ScanRunning;
}

void FormatGasRecordLine(int record, char* line, int size) {
    if (line == nullptr || size <= 0) {
        return;
    }
    line[0] = '\0';
    if (record < 0 || record >= kGasRecordCount) {
        return;
    }
    const GasRecord& gas = GasRecords[record];
    char sample[kFormatBuffSize];
    int decimals = 0;
    GetFormatInfo(gas.FullScale, 0, sample, &decimals, sizeof sample);
    std::snprintf(line, static_cast<size_t>(size), "%d: %1.*f %s %s @ %0.2f(%cC) %0.2f Torr",
                  record, decimals, static_cast<double>(gas.FullScale), gas.Units, gas.Name,
                  static_cast<double>(gas.RefTemp), kLatin1DegreeSign,
                  static_cast<double>(gas.RefPress));
}

// The list as wide as its longest line, and the dialog around it, within the screen: wider
// lines than that scroll.
void FitDialogToLines(ControlDialog* dialog, QListWidget* list) {
    const int extent = list->count() > 0 ? list->item(0)->sizeHint().width() : 0;
    const int chrome = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    const int margins = 2 * kListRect.left();
    const QWidget* owner = dialog->parentWidget();
    const QRect screen =
        ScreenAreaAt(owner != nullptr ? owner->frameGeometry().center() : QPoint());
    const int widest = screen.width() - 2 * FrameBorderWidth();
    const int width = std::max(kDialogSize.width(), std::min(extent + chrome + margins, widest));
    dialog->setFixedSize(width, kDialogSize.height());
    list->resize(width - margins, list->height());
}

bool GetGasSelection(WindowHandle parent) {
    ParentWindow = parent;
    CustomGasRequested = false;
    auto* dialog = new ControlDialog(parent, kTitle, kDialogSize, GasSelectDlgProc);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QString::number(kGasListId));
    list->setGeometry(kListRect);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    dialog->AddButton("OK", IDOK, kOkRect)->setDefault(true);
    dialog->AddButton("Cancel", IDCANCEL, kCancelRect);
    dialog->AddButton("Custom Gas", kCustomGasButtonId, kCustomGasRect);
    LoadGasNames(dialog);
    FitDialogToLines(dialog, list);
    // GasSelectDlg names the dialog only while it is open: the core posts Cancel to it.
    const int result = RunModalDialog(dialog, &GasSelectDlg);
    if (CustomGasRequested) {
        CustomGasRequested = false;
        GetCustomGasSelection(ParentWindow);
    }
    return result != 0;
}

void GasSelectDlgProc(WindowHandle dialog, int id) {
    switch (id) {
        case IDOK: {
            // With no line selected no record follows: the dialog stays open.
            const int line = SelectedLine(GasList(dialog));
            if (line < 0 || line >= kGasRecordCount) {
                return;
            }
            const int record = GasIndex[line];
            // Record 9's line stands for the working gas 0.
            PostMessage(ParentWindow, MSG_SELECT_GAS, 0, record == kWorkingGasRecord ? 0 : record);
            EndDialog(dialog, 1);
            return;
        }
        case IDCANCEL:
            EndDialog(dialog, 0);
            return;
        case kCustomGasButtonId:
            CustomGasRequested = true;
            EndDialog(dialog, 1);
            return;
        default:
            return;
    }
}

void LoadGasNames(WindowHandle dialog) {
    if (QListWidget* list = GasList(dialog)) {
        list->clear();
    }
    LoadStandardGasNames(dialog);
}

void LoadStandardGasNames(WindowHandle dialog) {
    QListWidget* list = GasList(dialog);
    if (list == nullptr) {
        return;
    }
    int lines = 0;
    int widest = 0;
    for (int record = kAlwaysListedRecord; record < kGasRecordCount; ++record) {
        if (record != kAlwaysListedRecord && GasRecordActive[record] != 1) {
            continue;
        }
        GasIndex[lines++] = record;
        char line[kLineSize];
        FormatGasRecordLine(record, line, sizeof line);
        // The names and units are the instrument's bytes, read as Latin-1 as every text from it.
        const QString text = QString::fromLatin1(line);
        widest = std::max(widest, MeasureTextWidth(list->font(), text));
        list->addItem(text);
    }

    // Every line as wide as the extent, so the list scrolls across to the widest line + 15.
    const QSize lineSize(widest + kExtentMargin,
                         QFontMetrics(list->font()).height() + 2 * kLinePadding);
    for (int line = 0; line < list->count(); ++line) {
        list->item(line)->setSizeHint(lineSize);
    }

    int selected = -1;
    if (lines > 0 && GasIndex[lines - 1] == kWorkingGasRecord && CurrentActiveGas == 0) {
        selected = lines - 1;
    } else {
        const int* found = std::find(GasIndex, GasIndex + lines, CurrentActiveGas);
        selected = found == GasIndex + lines ? -1 : static_cast<int>(found - GasIndex);
    }
    list->setCurrentRow(selected);
    if (selected < 0) {
        list->clearSelection();
    }
}
