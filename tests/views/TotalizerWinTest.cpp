/*
 * Checks the totalizer window: its size and layout worked out from its height, digits that shrink
 * when they would be wider than the screen, resets only from left clicks inside the reset
 * rectangle, a total drawn in red, closing, the view command and the reset command it queues, and
 * that totals of many lengths are drawn without being cut. The fixture fakes text width as half
 * the font height per character and sets a nine-eight format with two decimals, so widths can be
 * computed. Make creates the window under a PostedMessageRecorder parent and waits for the width
 * to follow the digits. Layout is read back from the TotalizerDigitRect and TotalizerResetRect
 * globals.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "app/LegacyAppDisplay.h"
#include "app/WaitUntil.h"
#include "app/WindowUtils.h"
#include "link/Commands.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "platform/TextMetrics.h"
#include "views/ViewsTestSupport.h"
#include "windows/TotalizerWin.h"

namespace {

// Fixed metrics: every character is half as wide as the font's line is high.
int HalfHeightPerCharacter(const QFont& font, const QString& text) {
    // Example: with a font 20 pixels high, "888888888" measures 20 * 9 / 2 = 90.
    return QFontMetrics(font).height() * static_cast<int>(text.size()) / 2;
}

class TotalizerTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        previous_ = SetTextWidthFunction(HalfHeightPerCharacter);
        // Nine characters are why the widths below are digits * 9 / 2.
        std::snprintf(TotalizerFormatBuff, sizeof TotalizerFormatBuff, "888888888");
        NumTotalizerDecimalPlaces = 2;
    }
    void TearDown() override {
        delete widget_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetTextWidthFunction(previous_);
    }
    void Make(int width, int height) {
        // WaitUntil's result is ignored here. Each test checks the sizes it needs itself.
        widget_ = static_cast<QWidget*>(
            CreateTotalizerWin(&parent_, 0, "Test Total Flow", 30, 40, width, height));
        // The width follows the digits from the event loop.
        WaitUntil([&] { return widget_->width() == TotalizerDigitRect.Right; });
    }

    PostedMessageRecorder parent_;
    QWidget* widget_ = nullptr;
    TextWidthFunction previous_;
};

TEST_F(TotalizerTest, ATallNarrowWindowGrowsToTheDigitsWidth) {
    Make(50, 200);
    // Digits 78 % and button 18 % of the client height; the button text centred under the
    // digits; the window as wide as 9 eights of half the digit height.
    const int digits = widget_->height() * 78 / 100;
    const int button = widget_->height() * 18 / 100;
    EXPECT_GT(digits, 100);
    EXPECT_EQ(widget_->width(), digits * 9 / 2);
    EXPECT_EQ(TotalizerDigitRect.Left, 0);
    EXPECT_EQ(TotalizerDigitRect.Top, 0);
    EXPECT_EQ(TotalizerDigitRect.Right, digits * 9 / 2);
    EXPECT_EQ(TotalizerDigitRect.Bottom, digits);
    const int buttonWidth = button * 9 / 2;  // "  RESET  "
    EXPECT_EQ(TotalizerResetRect.Left, digits * 9 / 2 / 2 - buttonWidth / 2);
    EXPECT_EQ(TotalizerResetRect.Right, TotalizerResetRect.Left + buttonWidth);
    EXPECT_EQ(TotalizerResetRect.Top, digits);
    EXPECT_EQ(TotalizerResetRect.Bottom, digits + button);
}

// A window 1.5 screens tall would need digits wider than the screen. The loop repeats the window's
// shrinking: 2 % per step, with integer division each time, until digits * 9 / 2 fits.
TEST_F(TotalizerTest, DigitsTooWideForTheScreenShrinkInTwoPercentSteps) {
    Make(100, 3 * ScreenHeightPixels() / 2);
    int digits = widget_->height() * 78 / 100;
    int button = widget_->height() * 18 / 100;
    EXPECT_GT(digits * 9 / 2, ScreenWidthPixels());
    while (digits * 9 / 2 > ScreenWidthPixels()) {
        digits = digits * 98 / 100;
        button = button * 98 / 100;
    }
    EXPECT_EQ(ScreenWidth, ScreenWidthPixels());
    EXPECT_EQ(TotalizerDigitRect.Bottom, digits);
    EXPECT_EQ(TotalizerDigitRect.Right, digits * 9 / 2);
    EXPECT_LE(TotalizerDigitRect.Right, ScreenWidth);
    EXPECT_EQ(TotalizerResetRect.Bottom - TotalizerResetRect.Top, button);
}

// Left and top edges count as inside, while right and bottom are outside. A right click inside
// never resets. The short pump lets each posted reset reach the recorder before counting.
TEST_F(TotalizerTest, OnlyAClickInsideTheButtonTextResets) {
    Make(50, 200);
    const WindowRect b = TotalizerResetRect;
    struct Click {
        int x, y;
        bool resets;
    } clicks[] = {
        {b.Left, b.Top, true},
        {b.Right - 1, b.Bottom - 1, true},
        {b.Left + 10, b.Top + 5, true},
        {b.Left - 1, b.Top + 5, false},
        {b.Right, b.Top + 5, false},
        {b.Left + 5, b.Bottom, false},
        {b.Left + 5, b.Top - 1, false},
        {b.Left - 3, b.Top - 3, false},
        {5, 5, false},
    };
    int expected = 0;
    for (const Click& click : clicks) {
        QTest::mouseClick(widget_, Qt::LeftButton, {}, QPoint(click.x, click.y));
        expected += click.resets ? 1 : 0;
        parent_.PumpFor(std::chrono::milliseconds(5));
        EXPECT_EQ(parent_.Count(MSG_TOTALIZER_RESET), expected) << click.x << "," << click.y;
    }
    QTest::mouseClick(widget_, Qt::RightButton, {}, QPoint(b.Left + 5, b.Top + 5));
    parent_.PumpFor(std::chrono::milliseconds(5));
    EXPECT_EQ(parent_.Count(MSG_TOTALIZER_RESET), expected);
}

// Only pure red counts, with alpha masked off. Rows and columns stop before Bottom and Right.
int RedPixels(const QImage& image, const WindowRect& rect) {
    int red = 0;
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        for (int x = rect.Left; x < rect.Right; ++x) {
            red += (image.pixel(x, y) & 0xFFFFFF) == 0xFF0000 ? 1 : 0;
        }
    }
    return red;
}

// Before any value arrives the digit area holds no red. After one total, more than 100 red pixels
// show that it was drawn.
TEST_F(TotalizerTest, ShowsNothingBeforeTheFirstTotalThenTheTotalInRed) {
    SetTextWidthFunction(previous_);  // real glyphs for the picture
    Make(50, 120);
    EXPECT_EQ(RedPixels(widget_->grab().toImage(), TotalizerDigitRect), 0);
    PostMessage(widget_, MSG_TOTALIZER_VALUE, 0, FloatToLParam(1234.56f));
    parent_.PumpFor(std::chrono::milliseconds(20));
    EXPECT_GT(RedPixels(widget_->grab().toImage(), TotalizerDigitRect), 100);
    SaveShot(widget_, "totalizer");
}

// Closing posts MSG_TOTALIZER_CLOSED to the parent. widget_ is cleared so TearDown leaves the
// window to the deferred deletes just flushed. OnTotalizerClosed then sets the global handle to
// null and the saved position to kNoSavedPosition.
TEST_F(TotalizerTest, ClosingTellsTheParentWhichForgetsTheWindow) {
    Make(50, 120);
    TotalizerWin = widget_;
    TotalizerWinX = TotalizerWinWidth = 5;
    widget_->close();
    EXPECT_TRUE(parent_.WaitFor(MSG_TOTALIZER_CLOSED));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    widget_ = nullptr;
    OnTotalizerClosed();
    EXPECT_EQ(TotalizerWin, nullptr);
    EXPECT_EQ(TotalizerWinX, kNoSavedPosition);
    EXPECT_EQ(TotalizerWinWidth, kNoSavedPosition);
}

// One reset queues exactly one text command whose reply goes to IgnoreResult, and leaves the queue
// empty afterwards.
TEST_F(TotalizerTest, ResetQueuesTheInstrumentCommandWithItsAnswerIgnored) {
    ClearMsgQueue();
    OnTotalizerReset();
    ThreadMsg taken;
    ASSERT_EQ(DequeueThreadMsg(&taken), 1);
    EXPECT_EQ(taken.Kind, REQ_TEXT_COMMAND);
    EXPECT_STREQ(taken.Command, "G31=0\r");
    EXPECT_EQ(taken.ReplyMessage, MSG_IGNORED_REPLY);
    const ReplyBinding* binding = FindReplyBinding(taken.Id);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->Destination, static_cast<void*>(IgnoreResult));
    EXPECT_EQ(DequeueThreadMsg(&taken), 0);
}

// Each view command toggles the window. The first opens it titled from WindowTitle, with its
// frame's top-left just right of the main frame and its client 90 pixels high, which is
// FlowDigitRect's 130 - 40. The second closes it and forgets its position. With a saved position,
// the next open uses it.
TEST_F(TotalizerTest, TheViewCommandOpensItBesideTheMainWindowAndClosesIt) {
    QWidget main;
    main.setGeometry(100, 120, 300, 200);
    main.show();
    std::snprintf(WindowTitle, sizeof WindowTitle, "Meter On COM3");
    FlowDigitRect = {4, 40, 200, 130};
    OnTotalizerCommand(&main);
    ASSERT_NE(TotalizerWin, nullptr);
    auto* totalizer = static_cast<QWidget*>(TotalizerWin);
    EXPECT_EQ(totalizer->windowTitle(), "Meter On COM3 Total Flow");
    // Beside it, where it hides none of the digits.
    EXPECT_EQ(totalizer->frameGeometry().topLeft(),
              QPoint(main.frameGeometry().right() + 1, main.frameGeometry().top()));
    EXPECT_EQ(totalizer->frameGeometry().height(),
              main.frameGeometry().height() - main.height() + 90);

    OnTotalizerCommand(&main);
    EXPECT_EQ(TotalizerWin, nullptr);
    EXPECT_EQ(TotalizerWinX, kNoSavedPosition);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    TotalizerWinX = 150;
    TotalizerWinY = 160;
    TotalizerWinWidth = 400;
    TotalizerWinHeight = 100;
    OnTotalizerCommand(&main);
    ASSERT_NE(TotalizerWin, nullptr);
    EXPECT_EQ(static_cast<QWidget*>(TotalizerWin)->frameGeometry().topLeft(), QPoint(150, 160));
    OnTotalizerCommand(&main);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A total is never shown cut: the digits are sized again for a new full scale's format, and a
// total that outgrows even that is drawn in a smaller font. Each character's ink is checked in
// the window's picture: as many separate marks as the text has characters, none at the edges
// of the digit rectangle, where a cut would show.
struct TotalCase {
    // Case name, used for the instance name and the picture file.
    const char* Name;
    // Full scale that sets the format when the window opens.
    float FullScaleAtOpen;
    // Full scale that sets the format after the window is open, before any total arrives.
    float FullScaleNow;
    float Total;
    int Characters;  // of the total as shown
};

class TotalizerShowsEveryCharacter : public TotalizerTest,
                                     public ::testing::WithParamInterface<TotalCase> {};

// Any pixel that is not black counts as ink.
bool Lit(const QImage& image, int x, int y) {
    return (image.pixel(x, y) & 0xFFFFFF) != 0;
}

bool ColumnLit(const QImage& image, const WindowRect& rect, int x) {
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        if (Lit(image, x, y)) {
            return true;
        }
    }
    return false;
}

TEST_P(TotalizerShowsEveryCharacter, InsideTheDigitRectangle) {
    const TotalCase& c = GetParam();
    SetTextWidthFunction(previous_);  // real glyphs for the picture
    // The format is set from one full scale before the window opens and replaced before the first
    // total, so the window has to size its digits again from the new format.
    GetFormatInfo(c.FullScaleAtOpen, 4, TotalizerFormatBuff, &NumTotalizerDecimalPlaces);
    Make(50, 120);
    GetFormatInfo(c.FullScaleNow, 4, TotalizerFormatBuff, &NumTotalizerDecimalPlaces);
    // The main window sends the total every 250 ms; the width follows the digits meanwhile.
    PostMessage(widget_, MSG_TOTALIZER_VALUE, 0, FloatToLParam(c.Total));
    QImage image;
    constexpr int kGenerousMs = 30000;
    // The total is reposted on every poll, as the main window would do, until the width matches
    // the digits and red appears, for up to 30 seconds.
    ASSERT_TRUE(WaitUntil(
        [&] {
            PostMessage(widget_, MSG_TOTALIZER_VALUE, 0, FloatToLParam(c.Total));
            QCoreApplication::sendPostedEvents(widget_);
            image = widget_->grab().toImage();
            return widget_->width() == TotalizerDigitRect.Right &&
                   RedPixels(image, TotalizerDigitRect) > 0;
        },
        kGenerousMs));
    SaveShot(widget_, (std::string("totalizer-") + c.Name).c_str());

    const WindowRect& rect = TotalizerDigitRect;
    // Ink in the first or last column, or in the top or bottom row, would mean a character was cut
    // at that edge.
    EXPECT_FALSE(ColumnLit(image, rect, rect.Left)) << "cut at the left";
    EXPECT_FALSE(ColumnLit(image, rect, rect.Right - 1)) << "cut at the right";
    for (int x = rect.Left; x < rect.Right; ++x) {
        EXPECT_FALSE(Lit(image, x, rect.Top) || Lit(image, x, rect.Bottom - 1)) << "cut at " << x;
    }
    int marks = 0;
    // A mark starts where a lit column follows an unlit one. Since the left column was checked
    // unlit, each separate character adds one mark.
    for (int x = rect.Left + 1; x < rect.Right; ++x) {
        marks += ColumnLit(image, rect, x) && !ColumnLit(image, rect, x - 1) ? 1 : 0;
    }
    EXPECT_EQ(marks, c.Characters);
}

INSTANTIATE_TEST_SUITE_P(
    Totals, TotalizerShowsEveryCharacter,
    ::testing::Values(TotalCase{"FitsItsFormat", 10.0f, 10.0f, 1234.5f, 7},
                      TotalCase{"OutgrowsItsFormat", 10.0f, 10.0f, 12345678.0f, 11},
                      TotalCase{"FarOutgrowsItsFormat", 10.0f, 10.0f, 1.0e12f, 15},
                      TotalCase{"FormatWidensAfterOpening", 5000.0f, 0.05f, 1234.5f, 10},
                      TotalCase{"FormatNarrowsAfterOpening", 0.05f, 5000.0f, 12345678.0f, 8}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
