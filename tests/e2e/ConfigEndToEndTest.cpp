// A configuration saved with the graph and totalizer open brings back the connection and both
// windows, at their places, when the program is started with it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FrontEndFixture.h"
#include "platform/WindowGeometry.h"

namespace {

WindowRect RectOf(WindowHandle window) {
    WindowRect rect;
    GetWindowRect(window, &rect);
    return rect;
}

void ExpectSamePlace(const WindowRect& a, const WindowRect& b) {
    EXPECT_EQ(a.Left, b.Left);
    EXPECT_EQ(a.Top, b.Top);
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
}

TEST_F(FrontEndTest, SavedConfigurationRestoresConnectionAndWindows) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    PostMessage(window_, WM_COMMAND, IDM_GRAPH, 0);
    PostMessage(window_, WM_COMMAND, IDM_TOTALIZER, 0);
    ASSERT_TRUE(PumpUntil([] { return GraphWin1 != nullptr && TotalizerWin != nullptr; }, 3000));
    // Below the main window, clear of its digits: a place over them would not be kept.
    MoveWindow(GraphWin1, 0, 360, 420, 230);
    MoveWindow(TotalizerWin, 430, 400, 360, 120);
    QTest::qWait(50);
    const WindowRect graph = RectOf(GraphWin1);
    const WindowRect totalizer = RectOf(TotalizerWin);

    const std::string path =
        testing::TempDir() + "Lab Setup " + std::to_string(::getpid()) + ".Qsx_K740";
    SetSaveFileHandler([&](const SaveFileRequest&, std::string& chosen) {
        chosen = path;
        return true;
    });
    PostMessage(window_, WM_COMMAND, IDM_SAVE_CONFIG_AS, 0);
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(path); }, 3000));
    SetSaveFileHandler({});

    // Close the program and start it again with the file, as a double-click would.
    WindowProc(window_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([] { return ThreadParams.Running == 0; }, 10000));
    QTest::qWait(50);
    ResetAppState();
    window_ = qobject_cast<MainWindow*>(
        ::StartFrontEnd(QStringList{"k740", QString::fromStdString("\"" + path + "\"")}));
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(WaitForConnection());
    EXPECT_STREQ(ConfigFileName, path.c_str());
    ASSERT_TRUE(PumpUntil([] { return GraphWin1 != nullptr && TotalizerWin != nullptr; }, 5000));
    QTest::qWait(50);
    ExpectSamePlace(RectOf(GraphWin1), graph);
    ExpectSamePlace(RectOf(TotalizerWin), totalizer);
    EXPECT_EQ(CmdWin, nullptr);
    std::filesystem::remove(path);
}

// A configuration whose port does not exist: the start-up attempt fails and the program is
// left unconnected, saying so in its information strip, with no message box and no dialog.
TEST_F(FrontEndTest, AConfigurationNamingAMissingPortStartsUnconnectedWithoutAMessageBox) {
    const std::string path =
        testing::TempDir() + "Missing Port " + std::to_string(::getpid()) + ".qsx_k740";
    {
        std::ofstream file(path);
        file << "/dev/k740-no-such-port 100, 120, 260\n"
                "8000, 8000, 8000, 8000\n8000, 8000\n8000, 8000, 8000, 8000\n"
                "8000, 8000, 8000, 8000\n1\n";
    }
    std::vector<std::string> dialogs;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogs.push_back(modal->windowTitle().toStdString());
            modal->close();
        }
    });
    watcher.start(50);
    window_ = qobject_cast<MainWindow*>(
        ::StartFrontEnd(QStringList{"k740", QString::fromStdString("\"" + path + "\"")}));
    ASSERT_NE(window_, nullptr);
    EXPECT_STREQ(ThreadParams.PortName, "/dev/k740-no-such-port");
    // The failed attempt has been handled once its run is no longer current.
    EXPECT_TRUE(PumpUntil(
        [] {
            return ThreadParams.ConnectFailed == 1 && ThreadParams.Running == 0 &&
                   !WorkerRunIsCurrent();
        },
        30000));
    // Longer than the spacing of a retried start: no second attempt, no dialog follows.
    QTest::qWait(400);
    watcher.stop();

    EXPECT_EQ(ThreadParams.Running, 0);
    EXPECT_FALSE(WorkerRunIsCurrent());
    EXPECT_TRUE(messageBoxes_.empty()) << messageBoxes_.front();
    EXPECT_TRUE(dialogs.empty()) << dialogs.front();
    EXPECT_EQ(ThreadParams.Connected, 0);
    EXPECT_EQ(TryingToRecoverFromSerialError, 0);
    EXPECT_TRUE(HasMenuItem(IDM_CONNECT));
    EXPECT_FALSE(HasMenuItem(IDM_DISCONNECT));
    EXPECT_EQ(InfoText(), "ERROR -- Not Connected: no such port: /dev/k740-no-such-port");
    std::filesystem::remove(path);
}

}  // namespace
