// The link's health: counts of every connection added up, the last error with its time, and the
// window that shows them while it is open.

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>

#include "worker/LinkHealthRecord.h"
#include "app/WaitUntil.h"
#include "windows/LinkHealthWin.h"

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

}  // namespace
