// The gas dialogs against the real worker and the simulated instrument: the record scan reads
// what the instrument holds, and activating a custom gas rewrites its record 9.

#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "gas/GasTables.h"
#include "gas/GasTestSupport.h"
#include "gas/SelectCustomGas.h"
#include "gas/SelectGasMain.h"
#include "link/LegacyBoardUtils.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "sim/SimInstrument.h"
#include "worker/WorkerThread.h"

using namespace gastest;
using namespace std::chrono_literals;

namespace {

// Stands in for the main window: records every message and hands the scan's replies on, as
// the main window procedure does.
class GasWindow : public PostedMessageRecorder {
  public:
    // The recorder handles the event first and its result is returned unchanged; only the two scan
    // replies are then passed on to the gas reply handlers, with this window as their target.
    bool event(QEvent* event) override {
        const bool handled = PostedMessageRecorder::event(event);
        if (const PostedMessageEvent* posted = AsPostedMessage(event)) {
            if (posted->Message == MSG_GAS_RECORD_REPLY) {
                OnGasRecordReply(this);
            } else if (posted->Message == MSG_GAS_ACTIVITY_REPLY) {
                OnGasActivityReply(this);
            }
        }
        return handled;
    }
};

// Runs once for each device family listed at the end of the file, and each run starts its own
// simulator and worker thread.
class GasWithSimulator : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ResetAppState();
        ResetGasRecords();
        ClearMsgQueue();
        sim_ = std::make_unique<sim::SimInstrument>();
        ASSERT_TRUE(sim_->Start());
        // ThreadParams must name this window and the simulator's port before StartWorkerThread;
        // snprintf cuts a path that is longer than PortName.
        ThreadParams.MainWindow = &window_;
        std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                      sim_->PortPath().c_str());
        ASSERT_TRUE(StartWorkerThread());
        ASSERT_TRUE(window_.WaitFor(MSG_CONNECTED));
        // Commands sent while connecting are cleared only after MSG_CONNECTED arrives, so
        // ReceivedCommands below holds only what the gas dialogs caused.
        sim_->ClearReceived();
    }
    void TearDown() override {
        // Any scan still running is abandoned before the worker stops, and the window is detached
        // only after the queue has been emptied.
        AbandonGasRecordScan();
        StopWorkerThread();
        ClearMsgQueue();
        ThreadParams.MainWindow = nullptr;
        sim_->Stop();
    }

    // Owns the dialog-polling timers of WhenDialogShows, so any pending polls end when the fixture
    // is destroyed.
    QObject context_;
    GasWindow window_;
    std::unique_ptr<sim::SimInstrument> sim_;
};

TEST_P(GasWithSimulator, ScanListsTheRecordsInUseAndActivateRewritesRecord9) {
    DeviceID = GetParam();
    // Active gas 2 is why the list's current row is expected to be 1, the line for record 2.
    CurrentActiveGas = 2;
    std::vector<std::string> lines;
    int selected = -1;
    // The Custom Gas Setup watcher is registered before the button press, so it is already polling
    // if the press enters that dialog's modal loop.
    WhenDialogShows(&context_, "Select Gas", [&](QDialog* dialog) {
        auto* list = Item<QListWidget>(dialog, kGasListId);
        lines = Lines(list);
        selected = list->currentRow();
        Screenshot(dialog, "gas-selection.png");
        WhenDialogShows(&context_, "Custom Gas Setup", [](QDialog* setup) {
            // Row 20 of the unit table is g/h, a mass unit.
            Choose(setup, kUnitsListId, 20);  // g/h
            Press(setup, IDOK);
        });
        Press(dialog, kCustomGasButtonId);
    });

    OnGasSelectionCommand(&window_);
    // The replies come back through the event loop: pump it until the write sequence ends.
    for (int waited = 0; waited < 10000 && !sim_->WaitForCommand("LOCK", 0ms); waited += 10) {
        // Each pass pumps for 10 ms, so the loop gives up after about 10 s. The assert below then
        // fails if LOCK, the last command of the write, never arrived.
        window_.PumpFor(10ms);
    }
    ASSERT_TRUE(sim_->WaitForCommand("LOCK", 0ms));
    EXPECT_FALSE(GasRecordScanRunning());

    // The simulator's delivery state: 1 a copy of 0, Ar in 2, He in 3, Argon in 9.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1: 10.00 SLM N2 @ 0.00(°C) 760.00 Torr",
                         "2: 500.0 sccm Ar @ 0.00(°C) 760.00 Torr",
                         "3: 5.000 SLM He @ 0.00(°C) 760.00 Torr",
                         "9: 14047 sccm Argon @ 0.00(°C) 760.00 Torr",
                     }));
    EXPECT_EQ(selected, 1);

    const std::vector<std::string> received = sim_->ReceivedCommands();
    // The values follow the argon g/h terms: GCF 1.4047, full scale 1502.157837 from 10 × 1.4047 ×
    // 1.7823 / 0.016667, time factor 0.016667, argon density 1.7823, mass factor 1 and 760 Torr.
    const std::vector<std::string> expected = {"UNLOCK",
                                               "GI94=Argon",
                                               "GI97=g/h",
                                               "GI915=0",
                                               "GI916=1.404700",
                                               "GI918=1502.157837",
                                               "GI919=0.016667",
                                               "GI920=1.782300",
                                               "GI921=1.000000",
                                               "GI922=0.000000",
                                               "GI923=760.000000",
                                               "S6=9",
                                               "LOCK"};
    // Only the tail is compared, because the scan's reads come before the write sequence.
    ASSERT_GE(received.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(received.end() - static_cast<long>(expected.size()),
                                       received.end()),
              expected);
    EXPECT_EQ(sim_->Register("GI97"), "g/h");
    EXPECT_EQ(sim_->Register("GI918"), "1502.157837");
    // After S6=9, the active-gas register carries record 9's full scale.
    EXPECT_EQ(sim_->Register("G18"), "1502.157837") << "record 9 is the active gas";
    EXPECT_TRUE(window_.WaitFor(MSG_CUSTOM_GAS_ACTIVATED));
}

// Both device families must produce the same scan lines and the same write sequence.
INSTANTIATE_TEST_SUITE_P(DeviceFamilies, GasWithSimulator,
                         ::testing::Values(kDeviceId740BV101, kDeviceIdUnknown));

}  // namespace
