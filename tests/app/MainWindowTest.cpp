// The main window shell: events become window messages for WindowProc (the test stand-in).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <memory>

#include "app/AppState.h"
#include "app/MainWindow.h"
#include "app/TestWindowProc.h"
#include "app/WaitUntil.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"

namespace {

// Each test gets a new MainWindow, and ResetTestProcs runs both before it is created and after it
// is deleted. The QPointer lets tests see whether the window has been deleted.
class MainWindowShell : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetTestProcs();
        window_ = new MainWindow();
    }
    void TearDown() override {
        // If the window was already deleted, as in the destroy test, the QPointer is null and
        // deleting a null pointer does nothing.
        delete window_.data();
        ResetTestProcs();
    }
    void Show() {
        window_->show();
        // A failed ASSERT inside this void helper returns only from Show, not from the calling
        // test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    }

    // QPointer becomes null when the QObject is destroyed, which the destroy test checks after the
    // deferred delete.
    QPointer<MainWindow> window_;
};

TEST_F(MainWindowShell, PostedMessageReachesWindowProc) {
    // The unsigned 7 and the negative -3 show that WParam and LParam reach WindowProc unchanged,
    // including the sign of LParam.
    PostMessage(window_.data(), MSG_INFO_TICK, 7, -3);
    // Posted events are delivered here synchronously, so the count can be checked on the next line
    // without waiting.
    QCoreApplication::sendPostedEvents(window_.data());
    ASSERT_EQ(TestWindowProcCount(MSG_INFO_TICK), 1);
    EXPECT_EQ(TestWindowProcCalls.back().WParam, 7u);
    EXPECT_EQ(TestWindowProcCalls.back().LParam, -3);
}

TEST_F(MainWindowShell, ResizeSendsClientSizeAndKeepsTheCanvasClientSized) {
    Show();
    // Calls recorded while the window was shown are dropped, so only WM_SIZE messages caused by
    // this resize are scanned.
    TestWindowProcCalls.clear();
    window_->SetClientSize(321, 123);
    WaitUntil([&] { return window_->ClientSize() == QSize(321, 123); });
    EXPECT_EQ(window_->ClientSize(), QSize(321, 123));
    // WM_SIZE follows from the event loop, with the size the client has then.
    intptr_t lastSize = 0;
    // Several WM_SIZE messages may arrive with intermediate sizes, so the scan keeps the LParam of
    // the last one and waits until it matches 321 by 123.
    WaitUntil([&] {
        for (const TestProcCall& call : TestWindowProcCalls) {
            lastSize = call.Message == WM_SIZE ? call.LParam : lastSize;
        }
        return lastSize == PackClientSize(321, 123);
    });
    EXPECT_EQ(lastSize, PackClientSize(321, 123));
    EXPECT_EQ(window_->Context().Canvas->size(), QSize(321, 123));
    EXPECT_EQ(GetClientSize(window_.data()), QSize(321, 123));
}

TEST_F(MainWindowShell, PaintIsSentOnlyWhenInvalidated) {
    Show();
    // Exposing the window produces exactly one WM_PAINT.
    WaitUntil([&] { return TestWindowProcCount(WM_PAINT) == 1; });
    EXPECT_EQ(TestWindowProcCount(WM_PAINT), 1);
    // Drawing through the context only repaints: no further WM_PAINT.
    window_->Context().Widget->update();
    // The 50 ms wait lets the event loop deliver any paint the update caused before the count is
    // checked again.
    QTest::qWait(50);
    EXPECT_EQ(TestWindowProcCount(WM_PAINT), 1);
    InvalidateWindow(window_.data());
    WaitUntil([&] { return TestWindowProcCount(WM_PAINT) == 2; });
    EXPECT_EQ(TestWindowProcCount(WM_PAINT), 2);
}

TEST_F(MainWindowShell, CloseIsLeftToWindowProc) {
    Show();
    // close() returns false because the close event is not accepted. WindowProc gets WM_CLOSE and
    // decides what happens, so the window stays visible.
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(TestWindowProcCount(WM_CLOSE), 1);
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(MainWindowShell, DestroySendsDestroyThenDeletesTheWindow) {
    Show();
    // MainWindowHandle is set so the test can check that destruction clears it.
    MainWindowHandle = window_.data();
    DestroyMainWindow(window_.data());
    EXPECT_EQ(TestWindowProcCount(WM_DESTROY), 1);
    EXPECT_FALSE(window_->isVisible());
    // A message posted after WM_DESTROY must not reach WindowProc, even though the object still
    // exists until the deferred delete runs.
    PostMessage(window_.data(), MSG_INFO_TICK, 0, 0);
    QCoreApplication::sendPostedEvents(window_.data());
    EXPECT_EQ(TestWindowProcCount(MSG_INFO_TICK), 0);  // nothing after destruction
    // Deferred deletes are flushed explicitly, so the window is really deleted before the QPointer
    // and the handle are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    EXPECT_EQ(MainWindowHandle, nullptr);
}

TEST_F(MainWindowShell, MenuCommandIsPostedAndKeepsItsMark) {
    Show();
    SetMainMenu(window_.data(), MenuResource::KRV740CONTROLLER);
    QAction* graph = FindMenuItem(window_->menuBar(), IDM_GRAPH);
    ASSERT_NE(graph, nullptr);
    graph->trigger();
    // Triggering a markable item does not toggle its mark, so setting the mark is left to
    // WindowProc.
    EXPECT_FALSE(graph->isChecked());
    // The command is posted rather than sent, so nothing arrives until the posted events are
    // delivered.
    EXPECT_EQ(TestWindowProcCount(WM_COMMAND), 0);  // posted, as a menu command is
    QCoreApplication::sendPostedEvents(window_.data());
    ASSERT_EQ(TestWindowProcCount(WM_COMMAND), 1);
    EXPECT_EQ(TestWindowProcCalls.back().WParam, IDM_GRAPH);
}

TEST_F(MainWindowShell, PopupAnnouncesItselfWithItsPositionBeforeShowing) {
    Show();
    SetMainMenu(window_.data(), MenuResource::KRV740METER);
    // The View pop-up is at kViewPopupPosition among the top-level menu bar actions.
    QMenu* view = window_->menuBar()->actions().at(kViewPopupPosition)->menu();
    ASSERT_NE(view, nullptr);
    // The procedure marks the item while the pop-up is announced.
    TestWindowProcAction = [](WindowHandle, uint32_t message, uintptr_t menu, intptr_t) {
        if (message == WM_INITMENUPOPUP) {
            SetMenuItemChecked(menu, IDM_GRAPH, true);
        }
    };
    // Emitting aboutToShow directly stands in for opening the pop-up, without any real mouse or
    // keyboard input.
    emit view->aboutToShow();
    ASSERT_EQ(TestWindowProcCount(WM_INITMENUPOPUP), 1);
    // WParam converts back to the very QMenu being shown, and LParam carries its position on the
    // menu bar.
    EXPECT_EQ(MenuFromHandle(TestWindowProcCalls.back().WParam), view);
    EXPECT_EQ(TestWindowProcCalls.back().LParam, kViewPopupPosition);
    EXPECT_TRUE(FindMenuItem(view, IDM_GRAPH)->isChecked());
}

TEST_F(MainWindowShell, ReplacingTheMenuChangesTheClientArea) {
    Show();
    SetMainMenu(window_.data(), MenuResource::KRV740MENU);
    // Loading a different menu bar changes the client area, which must produce at least one
    // WM_SIZE.
    EXPECT_TRUE(WaitUntil([&] { return TestWindowProcCount(WM_SIZE) >= 1; }));
    EXPECT_NE(FindMenuItem(window_->menuBar(), IDM_CONNECT), nullptr);
    // The not-connected menu offers Connect but no Disconnect, so the later lookup shows that the
    // controller menu really replaced it.
    EXPECT_EQ(FindMenuItem(window_->menuBar(), IDM_DISCONNECT), nullptr);
    SetMainMenu(window_.data(), MenuResource::KRV740CONTROLLER);
    EXPECT_NE(FindMenuItem(window_->menuBar(), IDM_DISCONNECT), nullptr);
}

}  // namespace
