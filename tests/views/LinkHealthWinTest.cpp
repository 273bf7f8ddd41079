// The link's health: counts of every connection added up, the last error with its time, and the
// window that shows them while it is open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "app/WaitUntil.h"
#include "support/ScreenPicture.h"
#include "windows/LinkHealthWin.h"
#include "worker/LinkHealthRecord.h"

namespace {

std::string Row(const LinkHealthReport& report, const std::string& label) {
    for (const auto& [name, value] : LinkHealthRows(report)) {
        if (name == label) {
            return value;
        }
    }
    return "(no row " + label + ")";
}

class LinkHealthTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetLinkHealth(); }
    void TearDown() override { ResetLinkHealth(); }
};

// Each run's link counts from 0; the report adds the runs up and keeps the latest of each.
TEST_F(LinkHealthTest, EveryConnectionsCountsAddUp) {
    NoteRunCounters(1, {10, 0, 1, 0});
    NoteRunCounters(1, {20, 1, 2, 3});  // the same run, later
    NoteRunCounters(2, {5, 0, 0, 1});   // after a reconnection
    NoteReconnection();
    const LinkHealthReport report = CurrentLinkHealth();
    EXPECT_EQ(report.Counters.Exchanges, 25u);
    EXPECT_EQ(report.Counters.FailedReads, 1u);
    EXPECT_EQ(report.Counters.ChecksumErrors, 2u);
    EXPECT_EQ(report.Counters.Timeouts, 4u);
    EXPECT_EQ(report.Reconnections, 1u);
    EXPECT_EQ(Row(report, "Last error"), "none");

    NoteLinkError("read /dev/ttyUSB0: Input/output error");
    const std::string last = Row(CurrentLinkHealth(), "Last error");
    EXPECT_TRUE(last.ends_with("  read /dev/ttyUSB0: Input/output error")) << last;
    EXPECT_EQ(last.size(), std::string("2026-12-13 20:00:00  ").size() +
                               std::string("read /dev/ttyUSB0: Input/output error").size());
}

TEST_F(LinkHealthTest, TheWindowShowsTheCountsAndFollowsThem) {
    auto owner = std::make_unique<QWidget>();
    owner->show();
    NoteRunCounters(1, {7, 0, 0, 0});
    ToggleLinkHealthWindow(owner.get());
    ASSERT_TRUE(LinkHealthWindowIsOpen());
    const auto shown = [&](const QString& text) {
        for (const QLabel* label : owner->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(shown("7"));
    EXPECT_TRUE(shown("Time-outs:"));
    NoteRunCounters(1, {12345, 0, 0, 0});
    EXPECT_TRUE(WaitUntil([&] { return shown("12345"); }));
    ToggleLinkHealthWindow(owner.get());
    EXPECT_TRUE(WaitUntil([] { return !LinkHealthWindowIsOpen(); }));
}

// A last error of 600 characters, of words or one unbroken run (a long device path): the window
// stays narrow and the error wraps onto as many lines as it needs, every character still shown,
// whether the error is there when the window opens or comes while it is open.
struct LongErrorCase {
    const char* Name;
    bool Words;
    bool BeforeOpening;
};

class LongLastError : public LinkHealthTest, public ::testing::WithParamInterface<LongErrorCase> {};

constexpr int kWidestWindow = 420;
constexpr size_t kErrorLength = 600;

std::string LongError(bool words) {
    std::string error;
    while (error.size() < kErrorLength) {
        error += words ? "read failed " : "FT232R_USB_UART_A50285BI";
    }
    error.resize(kErrorLength);
    return error;
}

TEST_P(LongLastError, WrapsWithinABoundedWidth) {
    const LongErrorCase& c = GetParam();
    auto owner = std::make_unique<QWidget>();
    owner->setGeometry(20, 40, 300, 200);
    owner->show();
    const std::string error = LongError(c.Words);
    if (c.BeforeOpening) {
        NoteLinkError(error);
    }
    ToggleLinkHealthWindow(owner.get());
    ASSERT_TRUE(LinkHealthWindowIsOpen());
    if (!c.BeforeOpening) {
        NoteLinkError(error);
    }
    const std::string expected = Row(CurrentLinkHealth(), "Last error");
    QLabel* shown = nullptr;
    const auto holdsTheError = [&] {
        for (QLabel* label : owner->findChildren<QLabel*>()) {
            // Break opportunities may be added; every character of the error stays.
            if (label->text().remove(QChar(0x200B)).toStdString() == expected) {
                shown = label;
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(holdsTheError));
    QWidget* window = shown->window();
    // Laid out, and grown to hold the text, once the event loop has run.
    EXPECT_TRUE(WaitUntil([&] { return shown->height() >= shown->heightForWidth(shown->width()); }))
        << "the text is cut: " << shown->height() << " of "
        << shown->heightForWidth(shown->width());
    EXPECT_LE(window->width(), kWidestWindow);
    EXPECT_TRUE(shown->wordWrap());
    SaveScreenPicture((std::string("link-health-") + c.Name).c_str());
    const int lineHeight = shown->fontMetrics().height();
    EXPECT_GE(shown->height(), 5 * lineHeight) << "not wrapped onto lines";
    // Copied, it is the error itself, without the break opportunities.
    shown->setSelection(0, static_cast<int>(shown->text().size()));
    QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
    ToggleLinkHealthWindow(owner.get());
    EXPECT_TRUE(WaitUntil([] { return !LinkHealthWindowIsOpen(); }));
}

INSTANTIATE_TEST_SUITE_P(Errors, LongLastError,
                         ::testing::Values(LongErrorCase{"WordsKnownOnOpening", true, true},
                                           LongErrorCase{"UnbrokenKnownOnOpening", false, true},
                                           LongErrorCase{"WordsWhileOpen", true, false},
                                           LongErrorCase{"UnbrokenWhileOpen", false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
