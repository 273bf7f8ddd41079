#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/FlowLog.h"
#include "platform/Dialogs.h"

namespace {

struct HeaderCase {
    int intervalMs;
    const char* expected;
};

class LogHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(LogHeaderTest, NamesTheIntervalInParts) {
    char header[128];
    FormatLogHeader(header, sizeof header, GetParam().intervalMs);
    EXPECT_EQ(std::string(header),
              std::string("Date, Time, Flow Rate, Log Interval: ") + GetParam().expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LogHeaderTest,
                         testing::Values(HeaderCase{1000, "1 Second"},
                                         HeaderCase{1500, "1 Second500 Msec"},
                                         HeaderCase{60000, "1 Minute"},
                                         HeaderCase{90000, "1 Minute30 Seconds"},
                                         HeaderCase{120000, "2 Minutes"},
                                         HeaderCase{250, "250 Msec"}));

TEST(LogRow, WithAndWithoutMilliseconds) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 7;
    char row[128];
    FormatLogRow(row, sizeof row, when, 250, true, 12.5);
    EXPECT_STREQ(row, "12/05/2026,14:03:07.250,12.500000\n");
    FormatLogRow(row, sizeof row, when, 250, false, 12.5);
    EXPECT_STREQ(row, "12/05/2026,14:03:07,12.500000\n");
}

class FlowLogFileTest : public testing::Test {
protected:
    void SetUp() override {
        ResetAppState();
        path_ = testing::TempDir() + "k740-log-" + std::to_string(::getpid()) + ".csv";
        LogFile = std::fopen(path_.c_str(), "w");
        ASSERT_NE(LogFile, nullptr);
        LoggingActive = 1;
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            messages_.push_back(request.Text + "|" + request.Caption);
            return IDOK;
        });
    }
    void TearDown() override {
        StopFlowLog();
        SetMessageBoxHandler({});
        std::remove(path_.c_str());
    }
    std::vector<std::string> Rows() const {
        std::ifstream in(path_);
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);) {
            rows.push_back(line);
        }
        return rows;
    }
    static std::string ValueOf(const std::string& row) { return row.substr(row.rfind(',') + 1); }

    std::string path_;
    std::vector<std::string> messages_;
};

TEST_F(FlowLogFileTest, ValueFollowsDisplayModeAndMarksReconnection) {
    SystemState.Flow = 50.0f;
    FullScaleFlow = 10.0f;
    ShowFlowDisplayInUnits = 1;
    WriteFlowLogRow();
    ShowFlowDisplayInUnits = 0;
    WriteFlowLogRow();
    TryingToRecoverFromSerialError = 1;
    WriteFlowLogRow();
    // Each row is already in the file: nothing waits in a buffer.
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(ValueOf(rows[0]), "5.000000");
    EXPECT_EQ(ValueOf(rows[1]), "50.000000");
    EXPECT_EQ(ValueOf(rows[2]), "-1000.000000");
}

TEST_F(FlowLogFileTest, The4096thRowIsTheLast) {
    for (int i = 0; i < kMaxLogRows + 5; ++i) {
        WriteFlowLogRow();
    }
    EXPECT_EQ(Rows().size(), static_cast<size_t>(kMaxLogRows));
    EXPECT_EQ(LoggingActive, 0);
    EXPECT_EQ(LogFile, nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Flow Sample Limit Reached, Closing File|Logging Terminated");
}

TEST_F(FlowLogFileTest, AFailedWriteStopsTheLogAndTellsTheUser) {
    std::fclose(LogFile);
    LogFile = std::fopen("/dev/full", "w");
    ASSERT_NE(LogFile, nullptr);
    WriteFlowLogRow();
    EXPECT_EQ(LoggingActive, 0);
    EXPECT_EQ(LogFile, nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("FILE ERROR"), std::string::npos);
}

}  // namespace
