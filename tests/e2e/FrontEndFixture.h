#pragma once
// Runs the whole front end in the test process — main window, worker, link — against a simulated
// instrument on a real pseudo-terminal, and pumps the event loop while waiting for it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "app/LegacyAppDisplay.h"
#include "app/MainWindow.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "resources/Menus.h"
#include "sim/SimInstrument.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

template <typename Condition>
bool PumpUntil(Condition condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

class FrontEndTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        ClearMsgQueue();
        ThreadParams.ConnectFailed = 0;  // the worker keeps it from the last attempt
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            messageBoxes_.push_back(request.Caption + ": " + request.Text);
            return IDOK;
        });
    }

    void TearDown() override {
        if (window_) {
            WindowProc(window_, WM_CLOSE, 0, 0);
        }
        PumpUntil([] { return ThreadParams.Running == 0; }, 10000);
        QTest::qWait(20);
        SetMessageBoxHandler({});
        if (sim_) {
            sim_->Stop();
        }
        ThreadParams.SimulatedMode = 0;
    }

    void StartSim(sim::SimOptions options = {}) {
        options.LinkPath = testing::TempDir() + "k740-e2e-" + std::to_string(::getpid());
        sim_ = std::make_unique<sim::SimInstrument>(options);
        ASSERT_TRUE(sim_->Start());
    }

    // Starts the front end as the command line would, with the simulator's port.
    void StartFrontEnd(QStringList extra = {}) {
        QStringList arguments{"k740"};
        if (sim_) {
            arguments << QString::fromStdString(sim_->PortPath());
        }
        arguments << extra;
        window_ = qobject_cast<MainWindow*>(::StartFrontEnd(arguments));
        ASSERT_NE(window_, nullptr);
    }

    bool WaitForConnection(int timeoutMs = 15000) {
        return PumpUntil(
            [] {
                return ThreadParams.Connected && CurrentActiveGas >= 0 && LastFullScaleFlow > 0.0f;
            },
            timeoutMs);
    }

    // Waits, pumping the event loop (the simulator's own wait would block it), until the
    // simulated instrument has received the command.
    bool Received(const std::string& command, int timeoutMs = 5000) const {
        return PumpUntil(
            [&] {
                const auto commands = sim_->ReceivedCommands();
                return std::find(commands.begin(), commands.end(), command) != commands.end();
            },
            timeoutMs);
    }

    std::string Title() const { return window_->windowTitle().toStdString(); }
    std::string InfoText() const { return ComposeInformationText(CurrentInformationInputs()).Text; }
    bool HasMenuItem(uint32_t id) const { return FindMenuItem(window_->menuBar(), id) != nullptr; }

    std::unique_ptr<sim::SimInstrument> sim_;
    QPointer<MainWindow> window_;
    std::vector<std::string> messageBoxes_;
};
