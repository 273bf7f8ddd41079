// The gas record scan, driven the way the worker drives it (answers stored in the queued
// destinations, then the reply handler called), and the "Select Gas" dialog on real widgets.

#include "gas/SelectGasMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QListWidget>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "gas/GasTestSupport.h"
#include "gas/SelectCustomGas.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"

using namespace gastest;

namespace {

// Plays the gas record scan by hand and checks the Select Gas dialog on real widgets. SetUp fixes
// text widths at 7 pixels a character so list extents are exact numbers, and any scan left running
// is abandoned before and after each test. RunScan stands in for the worker: it drains the queued
// requests and writes each answer from an Instrument into the request's destination. It then calls
// the handler named by the last request's reply and repeats until nothing is queued.
// WhenSelectGasShows stores in shown_ what the dialog showed when it opened, then presses a
// button.
constexpr int kCharWidth = 7;  // fixed text metrics: every character 7 pixels wide
const QString kTitle = "Select Gas";

// Raw answers kept as text, as the instrument sends them, so that parsing and trimming are tested
// too.
struct InstrumentRecord {
    std::string Name;
    std::string Units;
    std::string FullScale;
    std::string RefTemp;
    std::string RefPress;
    bool Active;  // what "GIA" answers
};

using Instrument = std::array<InstrumentRecord, kGasRecordCount>;

// A fresh instrument: unused records are copies of the calibration record.
Instrument FreshInstrument() {
    Instrument records;
    // The name carries a leading blank and a line end that the scan must remove; only record 1
    // answers ACTIVE.
    records.fill({" Nitrogen\r\n", "SLM\r\n", "10.000000", "0.000000", "760.000000", false});
    records[1].Active = true;
    return records;
}

// What the dialog showed when it opened.
struct Shown {
    bool Opened = false;
    std::vector<std::string> Lines;
    int Selected = -1;
    int Extent = 0;
    // True by default, so a dialog that never opened fails the wait-cursor check.
    bool WaitCursor = true;
};

class GasSelection : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        ResetGasRecords();
        ClearMsgQueue();
        AbandonGasRecordScan();
        SetTextWidthFunction(
            [](const QFont&, const QString& text) { return kCharWidth * text.size(); });
    }
    void TearDown() override {
        AbandonGasRecordScan();
        ClearMsgQueue();
        SetTextWidthFunction({});
        SetMessageBoxHandler({});
    }

    // Looks at the dialog when it opens, then presses `button` (or runs `drive`).
    void WhenSelectGasShows(int button, std::function<void(QDialog*)> drive = {}) {
        WhenDialogShows(&context_, kTitle, [this, button, drive](QDialog* dialog) {
            auto* list = Item<QListWidget>(dialog, kGasListId);
            shown_.Opened = true;
            shown_.Lines = Lines(list);
            const auto selected = list->selectedItems();
            // -1 when nothing is preselected.
            shown_.Selected = selected.isEmpty() ? -1 : list->row(selected.front());
            // Taken from the first item's size hint; LinesAndHorizontalExtent shows it equals the
            // widest line's width plus 15, so each item carries the list's horizontal extent.
            shown_.Extent = list->count() > 0 ? list->item(0)->sizeHint().width() : 0;
            // The scan's wait cursor must be gone by the time the dialog shows.
            shown_.WaitCursor = QApplication::overrideCursor() != nullptr;
            if (drive) {
                drive(dialog);
            }
            Press(dialog, button);
        });
    }

    // Plays the worker against `records` until the scan stops queueing: answers every request,
    // then calls the handler of the last one's reply. Returns every command, in order.
    std::vector<std::string> RunScan(const Instrument& records) {
        std::vector<std::string> sent;
        OnGasSelectionCommand(&parent_);
        for (std::vector<Request> batch = Drain(); !batch.empty(); batch = Drain()) {
            for (const Request& request : batch) {
                sent.push_back(request.Command);
                AnswerFrom(records, request);
            }
            // Only the last request of a batch carries a handled reply; earlier ones carry
            // MSG_IGNORED_REPLY, as ReadingARecordQueuesFiveRequestsIntoItsFields checks.
            const uint32_t reply = batch.back().Reply;
            if (reply == MSG_GAS_RECORD_REPLY) {
                OnGasRecordReply(&parent_);
            } else if (reply == MSG_GAS_ACTIVITY_REPLY) {
                OnGasActivityReply(&parent_);
            } else {
                ADD_FAILURE() << "unexpected reply " << reply;
                // Stops rather than draining further batches with no handler called.
                break;
            }
        }
        return sent;
    }

    static void AnswerFrom(const Instrument& records, const Request& request) {
        const std::string& command = request.Command;
        if (command.rfind("GIA", 0) == 0) {
            // command[3] is the record digit after GIA; records 0 to 9 keep it to one digit.
            Answer(request, records[command[3] - '0'].Active ? "ACTIVE\r\n" : "NOT ACTIVE\r\n");
            return;
        }
        const InstrumentRecord& record = records[command[2] - '0'];
        // Strips GI, the record digit and the trailing \r: GI918\r gives 18, and GI94\r gives 4.
        const std::string field = command.substr(3, command.size() - 4);
        // Any field other than 4, 7, 18 or 22 gets the reference pressure, which covers 23.
        Answer(request, field == "4"    ? record.Name
                        : field == "7"  ? record.Units
                        : field == "18" ? record.FullScale
                        : field == "22" ? record.RefTemp
                                        : record.RefPress);
    }

    QObject context_;
    PostedMessageRecorder parent_;
    Shown shown_;
};

// The five reads in the order the scan queues them: name, units, reference temperature, reference
// pressure, full scale.
std::vector<std::string> ReadsOf(int record) {
    const std::string r = std::to_string(record);
    return {"GI" + r + "4\r", "GI" + r + "7\r", "GI" + r + "22\r", "GI" + r + "23\r",
            "GI" + r + "18\r"};
}

TEST_F(GasSelection, ReadingARecordQueuesFiveRequestsIntoItsFields) {
    GetGasRecordInfo(9);
    const std::vector<Request> requests = Drain();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(Commands(requests), ReadsOf(9));
    GasRecord& record = GasRecords[9];
    const void* destinations[] = {record.Name, record.Units, &record.RefTemp, &record.RefPress,
                                  &record.FullScale};
    const uint32_t formats[] = {FMT_TEXT, FMT_TEXT, FMT_FLOAT, FMT_FLOAT, FMT_FLOAT};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].Kind, REQ_TEXT_COMMAND);
        EXPECT_EQ(requests[i].Destination, destinations[i]) << i;
        EXPECT_EQ(requests[i].Format, formats[i]) << i;
        EXPECT_EQ(requests[i].Reply,
                  i + 1 < requests.size() ? MSG_IGNORED_REPLY : MSG_GAS_RECORD_REPLY);
    }
    // Text destinations carry their buffer sizes.
    EXPECT_EQ(requests[0].Size, static_cast<uint32_t>(kGasNameSize));
    EXPECT_EQ(requests[1].Size, static_cast<uint32_t>(kGasUnitsSize));
}

TEST_F(GasSelection, NewerInstrumentsAreReadWhollyAndComparedWithRecord0) {
    DeviceID = kDeviceId740BV101;
    Instrument records = FreshInstrument();
    // Record 2 only extends record 0's name, 4 differs in reference temperature, 5 only in the
    // letter case of its units, and 9 entirely; records 6 to 8 stay copies of record 0.
    records[2] = {"Nitrogen Copy", "SLM", "10.000000", "0.000000", "760.000000", false};
    records[3] = {"Argon", "sccm", "14047.000000", "0.000000", "760.000000", false};
    records[4] = {"Nitrogen", "SLM", "10.000000", "20.000000", "760.000000", false};
    records[5] = {"Nitrogen", "slm", "10.000000", "0.000000", "760.000000", false};
    records[9] = {"Custom GCF", "SLM", "25.000000", "0.000000", "760.000000", false};
    WhenSelectGasShows(IDCANCEL);

    const std::vector<std::string> sent = RunScan(records);
    std::vector<std::string> expected;
    for (int record = 0; record < kGasRecordCount; ++record) {
        const std::vector<std::string> reads = ReadsOf(record);
        expected.insert(expected.end(), reads.begin(), reads.end());
    }
    EXPECT_EQ(sent, expected) << "all ten records, no activity query";

    // Equal to record 0, or a name that only continues record 0's: not in use.
    const int expectedFlags[kGasRecordCount] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1};
    for (int record = 0; record < kGasRecordCount; ++record) {
        EXPECT_EQ(GasRecordActive[record], expectedFlags[record]) << record;
    }
    EXPECT_STREQ(GasRecords[1].Name, "Nitrogen") << "blanks and line ends removed";
    EXPECT_STREQ(GasRecords[1].Units, "SLM");
    ASSERT_TRUE(shown_.Opened);
    EXPECT_FALSE(shown_.WaitCursor) << "the cursor is back before the dialog shows";
    // Record 1 is listed even though its flag is 0; the others follow their flags.
    EXPECT_EQ(shown_.Lines, (std::vector<std::string>{
                                "1: 10.00 SLM Nitrogen @ 0.00(°C) 760.00 Torr",
                                "3: 14047 sccm Argon @ 0.00(°C) 760.00 Torr",
                                "4: 10.00 SLM Nitrogen @ 20.00(°C) 760.00 Torr",
                                "5: 10.00 slm Nitrogen @ 0.00(°C) 760.00 Torr",
                                "9: 25.00 SLM Custom GCF @ 0.00(°C) 760.00 Torr",
                            }));
    // After all ten reads, the index rests on record 9.
    EXPECT_EQ(GasRecordReadIndex, 9);
    EXPECT_FALSE(GasRecordScanRunning());
}

TEST_F(GasSelection, OtherInstrumentsAreAskedWhichRecordsAreInUse) {
    DeviceID = kDeviceIdUnknown;
    Instrument records = FreshInstrument();
    records[3] = {"Argon", "sccm", "500.000000", "0.000000", "760.000000", true};
    records[9] = {"Helium", "SLM", "5.000000", "21.100000", "750.000000", true};
    std::strcpy(DeviceVersionStr, "KORVANE 740 SN 1");
    WhenSelectGasShows(IDCANCEL);

    const std::vector<std::string> sent = RunScan(records);
    // Records 0 and 1 are always read; then records 2 to 9 are asked with GIA, and only those
    // answering ACTIVE (3 and 9) are read.
    std::vector<std::string> expected = ReadsOf(0);
    for (const std::string& read : ReadsOf(1)) {
        expected.push_back(read);
    }
    for (int record = 2; record <= 9; ++record) {
        expected.push_back("GIA" + std::to_string(record) + "\r");
    }
    for (int record : {3, 9}) {
        for (const std::string& read : ReadsOf(record)) {
            expected.push_back(read);
        }
    }
    EXPECT_EQ(sent, expected);
    // Records 0 and 1 are marked in use here, unlike the newer model, where they stay 0.
    const int expectedFlags[kGasRecordCount] = {1, 1, 0, 1, 0, 0, 0, 0, 0, 1};
    for (int record = 0; record < kGasRecordCount; ++record) {
        EXPECT_EQ(GasRecordActive[record], expectedFlags[record]) << record;
    }
    EXPECT_STREQ(DeviceVersionStr, "KORVANE 740 SN 1") << "the identity text is kept";
    ASSERT_TRUE(shown_.Opened);
    EXPECT_EQ(shown_.Lines, (std::vector<std::string>{
                                "1: 10.00 SLM Nitrogen @ 0.00(°C) 760.00 Torr",
                                "3: 500.0 sccm Argon @ 0.00(°C) 760.00 Torr",
                                "9: 5.000 SLM Helium @ 21.10(°C) 750.00 Torr",
                            }));
}

TEST_F(GasSelection, NoRecordInUseFinishesAfterTheQueries) {
    DeviceID = kDeviceId740B;
    WhenSelectGasShows(IDCANCEL);
    const std::vector<std::string> sent = RunScan(FreshInstrument());
    // Five reads each for records 0 and 1 plus eight GIA queries; no record answers ACTIVE, so
    // nothing more is read.
    EXPECT_EQ(sent.size(), 10u + 8u);
    EXPECT_EQ(GasRecordReadIndex, kScanFinished);
    ASSERT_TRUE(shown_.Opened);
    EXPECT_EQ(shown_.Lines.size(), 1u) << "record 1 is always listed";
}

TEST_F(GasSelection, WaitCursorFromCommandUntilAbandoned) {
    OnGasSelectionCommand(&parent_);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_EQ(Drain().size(), 5u);

    OnGasSelectionCommand(&parent_);
    EXPECT_TRUE(Drain().empty()) << "a second command while the scan runs does nothing";

    // A disconnect empties the queue: the chain stops and the cursor comes back.
    AbandonGasRecordScan();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    OnGasRecordReply(&parent_);
    OnGasActivityReply(&parent_);
    EXPECT_TRUE(Drain().empty()) << "late replies are ignored";
    // A second abandon leaves the cursor cleared, so calling it twice is harmless.
    AbandonGasRecordScan();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

struct PreselectCase {
    const char* What;
    int CurrentActiveGas;
    std::vector<int> InUse;
    int Selected;
};

class GasListPreselection : public GasSelection,
                            public ::testing::WithParamInterface<PreselectCase> {};

TEST_P(GasListPreselection, SelectsTheActiveGasLine) {
    const PreselectCase& c = GetParam();
    for (int record : c.InUse) {
        GasRecordActive[record] = 1;
    }
    CurrentActiveGas = c.CurrentActiveGas;
    WhenSelectGasShows(IDCANCEL);
    EXPECT_FALSE(GetGasSelection(&parent_));
    ASSERT_TRUE(shown_.Opened);
    EXPECT_EQ(shown_.Selected, c.Selected) << c.What;
}

// Lines follow record order with record 1 always first. Gas 0 selects record 9's line (index 2 of
// 1, 3, 9), a listed record selects its own line, and a record with no line selects nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, GasListPreselection,
    ::testing::Values(PreselectCase{"gas 0 with record 9 in use", 0, {3, 9}, 2},
                      PreselectCase{"gas 0 without record 9", 0, {3}, -1},
                      PreselectCase{"an listed record", 3, {2, 3, 9}, 2},
                      PreselectCase{"record 1, listed though not in use", 1, {}, 0},
                      PreselectCase{"record 9 as itself (legacy model)", 9, {9}, 1},
                      PreselectCase{"a record not listed", 5, {2, 3}, -1}));

TEST_F(GasSelection, LinesAndHorizontalExtent) {
    GasRecords[1] = {"Nitrogen", "SLM", 10.0f, 0.0f, 760.0f};
    GasRecords[4] = {"Sulfur Hexafluoride", "SCFH", 0.05f, 21.1f, 750.0f};
    GasRecords[7] = {"Helium", "mol/min", 5000.0f, 15.0f, 760.0f};
    GasRecordActive[4] = GasRecordActive[7] = 1;
    WhenSelectGasShows(IDCANCEL);
    GetGasSelection(&parent_);
    const std::vector<std::string> expected = {
        "1: 10.00 SLM Nitrogen @ 0.00(°C) 760.00 Torr",
        "4: 0.05000 SCFH Sulfur Hexafluoride @ 21.10(°C) 750.00 Torr",
        "7: 5000 mol/min Helium @ 15.00(°C) 760.00 Torr",
    };
    EXPECT_EQ(shown_.Lines, expected);
    const int widest = static_cast<int>(QString::fromStdString(expected[1]).size());
    // The extent is the widest line, record 4's, times 7 pixels plus 15.
    EXPECT_EQ(shown_.Extent, widest * kCharWidth + 15);
    // GasIndex maps each list line to its record number.
    EXPECT_EQ(GasIndex[0], 1);
    EXPECT_EQ(GasIndex[1], 4);
    EXPECT_EQ(GasIndex[2], 7);
}

// A name byte above 127 reads as the Latin-1 character it is, as the window title (the display
// name) reads it: never as a replacement mark.
TEST_F(GasSelection, NamesAndUnitsReadAsLatin1) {
    GasRecords[1] = {"N\xE9on \xC6ther", "\xB5l/min", 10.0f, 20.0f, 760.0f};
    WhenSelectGasShows(IDCANCEL);
    GetGasSelection(&parent_);
    ASSERT_EQ(shown_.Lines.size(), 1u);
    EXPECT_EQ(shown_.Lines[0],
              "1: 10.00 \u00B5l/min N\u00E9on \u00C6ther @ 20.00(\u00B0C) 760.00 Torr");
    QWidget titled;
    SetWindowText(&titled, GasRecords[1].Name);
    // A title set from the same bytes appears inside the line, so both read the name the same way.
    EXPECT_NE(shown_.Lines[0].find(titled.windowTitle().toStdString()), std::string::npos);
}

TEST_F(GasSelection, OkSendsTheRecordAndRecord9StandsForGas0) {
    GasRecordActive[3] = GasRecordActive[9] = 1;
    for (auto [line, gas] : {std::pair{1, 3}, {2, 0}}) {
        // Cleared on each pass so that back() is this pass's message.
        parent_.Messages.clear();
        WhenSelectGasShows(IDOK, [line = line](QDialog* dialog) {
            Item<QListWidget>(dialog, kGasListId)->setCurrentRow(line);
        });
        EXPECT_TRUE(GetGasSelection(&parent_));
        ASSERT_TRUE(parent_.WaitFor(MSG_SELECT_GAS));
        EXPECT_EQ(parent_.Messages.back().LParam, gas);
        EXPECT_EQ(GasSelectDlg, nullptr);
    }
}

TEST_F(GasSelection, OkWithNothingSelectedKeepsTheDialogOpen) {
    CurrentActiveGas = 6;  // not listed: nothing preselected
    bool stillOpen = false;
    WhenDialogShows(&context_, kTitle, [&](QDialog* dialog) {
        Press(dialog, IDOK);
        stillOpen = dialog->isVisible();
        Press(dialog, IDCANCEL);
    });
    EXPECT_FALSE(GetGasSelection(&parent_));
    EXPECT_TRUE(stillOpen);
    // Events are pumped for 20 ms so that any stray post arrives before counting.
    parent_.PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(parent_.Count(MSG_SELECT_GAS), 0);
}

TEST_F(GasSelection, CustomGasGoesOnToTheCustomSetup) {
    bool customShown = false;
    bool selectGasClosed = false;
    WhenSelectGasShows(kCustomGasButtonId);
    WhenDialogShows(&context_, "Custom Gas Setup", [&](QDialog* dialog) {
        customShown = true;
        // Select Gas is already closed when the custom setup opens.
        selectGasClosed = GasSelectDlg == nullptr;
        Press(dialog, IDCANCEL);
    });
    // Returns true even though the setup was cancelled; cancelling the setup sends nothing.
    EXPECT_TRUE(GetGasSelection(&parent_));
    EXPECT_TRUE(customShown);
    EXPECT_TRUE(selectGasClosed);
    EXPECT_EQ(CustomGasSelectDlg, nullptr);
    EXPECT_TRUE(Drain().empty()) << "cancelling the setup sends nothing";
}

TEST_F(GasSelection, CancelPostedByTheMainWindowClosesIt) {
    WhenDialogShows(&context_, kTitle, [](QDialog* dialog) {
        EXPECT_EQ(GasSelectDlg, dialog);
        // IDCANCEL posted as WM_COMMAND to the dialog's global pointer ends it just as the button
        // does.
        PostMessage(GasSelectDlg, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_FALSE(GetGasSelection(&parent_));
    EXPECT_EQ(GasSelectDlg, nullptr);
}

}  // namespace
