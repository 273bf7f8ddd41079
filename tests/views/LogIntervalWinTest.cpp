/*
 * Checks the log interval window: the formatted length of a full log file at a given interval, the
 * up/down arrows that set minutes, seconds and milliseconds, what OK, Cancel, Escape and closing
 * post to the main window, focus drawing, the layout worked out from font metrics, and the
 * start-log command that opens only one window. The fixture swaps text measurement for a fixed 8
 * pixels per character so layout numbers can be computed, shows a RecordingMain as owner, and
 * creates the window in SetUp. Messages the window posts to its owner land in
 * RecordingMain::Messages and are counted by id after Pump delivers them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/WaitUntil.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "platform/TextMetrics.h"
#include "views/ViewsTestSupport.h"
#include "windows/LogIntervalWin.h"

namespace {

struct DurationCase {
    int intervalMs;
    const char* text;
};

class LogDurationTest : public testing::TestWithParam<DurationCase> {};

// Worked case: 4096 rows at 250 ms is 1,024,000 ms, or 1024 s, which is 0 hours, 17 minutes, 4
// seconds; at 1000 ms it is 4096 s, which is 1 hour, 8 minutes, 16 seconds.
TEST_P(LogDurationTest, FullFileDurationOf4096Rows) {
    char text[96];
    FormatLogDuration(text, sizeof text, GetParam().intervalMs);
    // The formatted text always ends in six spaces, so the expected text gets them appended before
    // the strings are compared.
    EXPECT_EQ(std::string(text), std::string(GetParam().text) + "      ");
}

// 359750 ms is the largest interval the arrows allow (5 min 59.750 s); times 4096 it is 1,473,536
// s, which is 409 h 18 min 56 s, so hours are not wrapped at 24. The 0 case gives all zeros.
INSTANTIATE_TEST_SUITE_P(Table, LogDurationTest,
                         testing::Values(DurationCase{250, "0 Hours, 17 Minutes, 4 Sec"},
                                         DurationCase{1000, "1 Hours, 8 Minutes, 16 Sec"},
                                         DurationCase{0, "0 Hours, 0 Minutes, 0 Sec"},
                                         DurationCase{359750, "409 Hours, 18 Minutes, 56 Sec"}));

// A main window stand-in that records what is posted to it.
class RecordingMain : public QWidget {
  public:
    std::vector<RecordedMessage> Messages;
    // Each recorded posting counts separately, so a message posted twice counts as 2.
    int Count(uint32_t message) const {
        int count = 0;
        for (const RecordedMessage& m : Messages) {
            count += m.Message == message ? 1 : 0;
        }
        return count;
    }

  protected:
    // Posted messages are stored and consumed by returning true, so QWidget never sees them; every
    // other event takes the normal path.
    bool event(QEvent* event) override {
        if (const PostedMessageEvent* posted = AsPostedMessage(event)) {
            Messages.push_back({posted->Message, posted->WParam, posted->LParam});
            return true;
        }
        return QWidget::event(event);
    }
};

constexpr int kCharWidth = 8;

// The font is ignored: " CANCEL " (8 characters) measures 64 pixels, which the layout test relies
// on.
int FixedWidth(const QFont&, const QString& text) {
    return kCharWidth * static_cast<int>(text.size());
}

class LogIntervalTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        // The replaced function is kept so TearDown can restore it for tests that follow.
        previous_ = SetTextWidthFunction(FixedWidth);
        main_.setGeometry(200, 150, 300, 180);
        main_.show();
        // The 10,10 position and 500x500 size are not what the window ends up with: the layout
        // test expects it beside the main window and sized from the font.
        window_ = static_cast<QWidget*>(
            CreateLogIntervalWin(&main_, 0, "Select Log Interval", 10, 10, 500, 500));
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The window is deleted before the width function is restored. The empty handler removes
        // any message box handler a test installed.
        delete window_;
        SetTextWidthFunction(previous_);
        SetMessageBoxHandler({});
    }
    // Controls are found by object name, which is the control id written in decimal. The arrows
    // widget holds child tool buttons named "up" and "down". A failed ASSERT only leaves this
    // helper, so the calling test goes on.
    void Arrow(int id, const char* which, int times = 1) {
        auto* arrows = window_->findChild<QWidget*>(QString::number(id));
        ASSERT_NE(arrows, nullptr);
        auto* button = arrows->findChild<QToolButton*>(which);
        ASSERT_NE(button, nullptr);
        for (int i = 0; i < times; ++i) {
            button->click();
        }
    }
    QString Field(int id) { return window_->findChild<QLineEdit*>(QString::number(id))->text(); }
    void Press(int id) { window_->findChild<QPushButton*>(QString::number(id))->click(); }
    // Several passes let events posted while earlier ones are handled, such as a message to the
    // main window after a click, arrive before the test counts them.
    void Pump() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    RecordingMain main_;
    QWidget* window_ = nullptr;
    TextWidthFunction previous_;
};

// Each up step adds 250 and stops at 750, so the fourth press repeats 750. Down steps stop at 0 in
// the same way.
TEST_F(LogIntervalTest, MillisecondsStepBy250UpTo750AndBack) {
    EXPECT_EQ(Field(IDC_MSEC_DISPLAY), "0");
    const char* expected[] = {"250", "500", "750", "750"};
    for (const char* text : expected) {
        Arrow(IDC_MSEC_UPDOWN, "up");
        EXPECT_EQ(Field(IDC_MSEC_DISPLAY), text);
    }
    for (const char* text : {"500", "250", "0", "0"}) {
        Arrow(IDC_MSEC_UPDOWN, "down");
        EXPECT_EQ(Field(IDC_MSEC_DISPLAY), text);
    }
}

// The counts go past each limit on purpose: 8 presses stop at 5 minutes, 70 at 59 seconds and 5 at
// 750 ms. OK then posts the total as 5*60000 + 59*1000 + 750 = 359750 in LParam.
TEST_F(LogIntervalTest, LargestIntervalIsFiveMinutes59Seconds750) {
    Arrow(IDC_MINUTE_UPDOWN, "up", 8);
    Arrow(IDC_SEC_UPDOWN, "up", 70);
    Arrow(IDC_MSEC_UPDOWN, "up", 5);
    EXPECT_EQ(Field(IDC_MINUTE_DISPLAY), "5");
    EXPECT_EQ(Field(IDC_SEC_DISPLAY), "59");
    EXPECT_EQ(Field(IDC_MSEC_DISPLAY), "750");
    Press(IDC_LOG_INTERVAL_OK);
    Pump();
    ASSERT_EQ(main_.Count(MSG_LOG_INTERVAL_SET), 1);
    EXPECT_EQ(main_.Messages.back().LParam, 359750);
}

TEST_F(LogIntervalTest, ArrowKeysStepTheFocusedArrows) {
    // The window is activated first so that setFocus gives the arrows keyboard focus and the Up
    // key reaches them.
    window_->activateWindow();
    auto* arrows = window_->findChild<QWidget*>(QString::number(IDC_MSEC_UPDOWN));
    arrows->setFocus();
    QTest::keyClick(arrows, Qt::Key_Up);
    EXPECT_EQ(Field(IDC_MSEC_DISPLAY), "250");
    Press(IDC_LOG_INTERVAL_OK);
    Pump();
    ASSERT_EQ(main_.Count(MSG_LOG_INTERVAL_SET), 1);
    EXPECT_EQ(main_.Messages.back().LParam, 250);
}

TEST_F(LogIntervalTest, OkWithoutAnIntervalIsRefusedAndPostsNothing) {
    std::vector<MessageBoxRequest> boxes;
    // The handler returns IDOK as if the box were dismissed, and records each request so the text,
    // caption and owner can be checked.
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        boxes.push_back(request);
        return IDOK;
    });
    Press(IDC_LOG_INTERVAL_OK);
    Pump();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Log Interval Not Set");
    EXPECT_EQ(boxes[0].Caption, "Log Setup Error");
    EXPECT_EQ(boxes[0].Owner, static_cast<WindowHandle>(window_));
    EXPECT_TRUE(main_.Messages.empty());
    EXPECT_TRUE(window_->isVisible());
}

// Cancel and a close each post one MSG_LOG_INTERVAL_CANCELLED, so the count goes from 1 to 2.
// Neither posts MSG_LOG_INTERVAL_SET.
TEST_F(LogIntervalTest, CancelAndClosingBothTellTheMainWindow) {
    Press(IDC_LOG_INTERVAL_CANCEL);
    Pump();
    EXPECT_EQ(main_.Count(MSG_LOG_INTERVAL_CANCELLED), 1);
    // Closed from its system menu: the main window is told and closes it.
    window_->close();
    Pump();
    EXPECT_EQ(main_.Count(MSG_LOG_INTERVAL_CANCELLED), 2);
    EXPECT_EQ(main_.Count(MSG_LOG_INTERVAL_SET), 0);
}

// Escape is CANCEL wherever the focus is, as in every dialog.
TEST_F(LogIntervalTest, EscapeIsCancel) {
    // The names are control ids; the count taken before each key press shows that every press
    // posts exactly one cancel.
    for (const char* focus : {"1020", "1022", "1036", "1021"}) {
        auto* widget = window_->findChild<QWidget*>(focus);
        ASSERT_NE(widget, nullptr) << focus;
        const int before = main_.Count(MSG_LOG_INTERVAL_CANCELLED);
        QTest::keyClick(widget, Qt::Key_Escape);
        Pump();
        EXPECT_EQ(main_.Count(MSG_LOG_INTERVAL_CANCELLED), before + 1) << focus;
    }
    EXPECT_EQ(main_.Count(MSG_LOG_INTERVAL_SET), 0);
}

// The arrows that take the keys show that they have the focus.
TEST_F(LogIntervalTest, FocusedArrowsShowTheFocus) {
    // Real glyph widths are restored so the saved picture shows true text.
    SetTextWidthFunction(previous_);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    auto* arrows = window_->findChild<QWidget*>(QString::number(IDC_SEC_UPDOWN));
    arrows->setFocus();
    Pump();
    ASSERT_TRUE(arrows->hasFocus());
    SaveShot(window_, "log-interval-focus");
    // The image is grabbed while the arrows have focus. Once focus moves to OK, a different image
    // shows that the focus was drawn.
    const QImage focused = arrows->grab().toImage();
    window_->findChild<QWidget*>(QString::number(IDC_LOG_INTERVAL_OK))->setFocus();
    Pump();
    EXPECT_NE(arrows->grab().toImage(), focused);
}

// Worked numbers for a font height h5 of 16: s = 34, y1 = 58, rows at y 58, 92 and 126, each 80 x
// 24 at x 50. Then yb = 58 + 68 + 16 + 28 = 170, the buttons are 68 x 24 at x 30 and x 128, and
// the frame is 226 x 228. Its top-left is 40 pixels left of the main frame's right edge and 20
// below its top.
TEST_F(LogIntervalTest, LaysOutFromTheFontAndSitsBesideTheMainWindow) {
    const int h5 = QFontMetrics(window_->font()).height();
    const int w5 = 5 * kCharWidth;
    const int bw = 8 * kCharWidth;  // " CANCEL "
    const int s = h5 + 18;
    const int y1 = s + h5 + 8;
    // Each row is a line edit joined with the arrows beside it, so the whole row is checked as one
    // rectangle.
    const QRect rows[] = {
        window_->findChild<QLineEdit*>("1025")->geometry().united(
            window_->findChild<QWidget*>("1024")->geometry()),
        window_->findChild<QLineEdit*>("1023")->geometry().united(
            window_->findChild<QWidget*>("1022")->geometry()),
        window_->findChild<QLineEdit*>("1021")->geometry().united(
            window_->findChild<QWidget*>("1020")->geometry()),
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i], QRect(50, y1 + i * s, 2 * w5, h5 + 8)) << "row " << i;
    }
    const int yb = y1 + 2 * s + h5 + 28;
    EXPECT_EQ(window_->findChild<QPushButton*>("1036")->geometry(), QRect(30, yb, bw + 4, h5 + 8));
    EXPECT_EQ(window_->findChild<QPushButton*>("1047")->geometry(),
              QRect(bw + 64, yb, bw + 4, h5 + 8));
    const QRect main = main_.frameGeometry();
    const QRect expected(main.left() + main.width() - 40, main.top() + 20, bw + 64 + bw + 4 + 30,
                         yb + 2 * (h5 + 8) + 10);
    // The frame is polled until it matches. On failure its last position and size are printed.
    EXPECT_TRUE(WaitUntil([&] { return window_->frameGeometry() == expected; }))
        << window_->frameGeometry().x() << "," << window_->frameGeometry().y() << " "
        << window_->frameGeometry().width() << "x" << window_->frameGeometry().height();
}

TEST_F(LogIntervalTest, Picture) {
    SetTextWidthFunction(previous_);  // real glyphs for the picture
    // The window from SetUp was laid out with fixed widths, so it is rebuilt under real metrics
    // before it is set to 2 s 250 ms and pictured.
    delete window_;
    window_ = static_cast<QWidget*>(
        CreateLogIntervalWin(&main_, 0, "Select Log Interval", 10, 10, 500, 500));
    Pump();
    Arrow(IDC_SEC_UPDOWN, "up", 2);
    Arrow(IDC_MSEC_UPDOWN, "up");
    Pump();
    EXPECT_EQ(Field(IDC_SEC_DISPLAY), "2");
    SaveShot(window_, "log_interval");
}

// A second start-log command keeps the existing LogIntervalWin rather than opening another window.
// The test deletes the window and clears the global itself, because no fixture does so.
TEST(LogIntervalCommand, StartLogOpensOneWindowOnly) {
    ResetAppState();
    RecordingMain main;
    main.show();
    OnStartLogCommand(&main);
    ASSERT_NE(LogIntervalWin, nullptr);
    WindowHandle first = LogIntervalWin;
    EXPECT_EQ(static_cast<QWidget*>(first)->windowTitle(), "Select Log Interval");
    OnStartLogCommand(&main);
    EXPECT_EQ(LogIntervalWin, first);
    delete static_cast<QWidget*>(first);
    LogIntervalWin = nullptr;
}

}  // namespace
