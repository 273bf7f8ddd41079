// A configuration saved with the graph and totalizer open brings back the connection and both
// windows, at their places, when the program is started with it.

#include <filesystem>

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
    MoveWindow(GraphWin1, 300, 200, 420, 260);
    MoveWindow(TotalizerWin, 250, 520, 380, 120);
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

}  // namespace
