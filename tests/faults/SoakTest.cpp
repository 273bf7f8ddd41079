// The soak: the line faults of the fault tests, one after another for K740_SOAK_MINUTES minutes,
// met by the front end with its graph, totalizer and flow log open. Not run by CTest; run it with
// scripts/soak.sh MINUTES. Reports resident memory at start and end, reconnections, log rows and
// gaps, and fails when the front end froze, lost a row, did not come back or kept growing: after
// the first round of faults (which fills the caches) resident memory may grow by at most 1 MB.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "FaultFixture.h"
#include "app/FlowLog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kDefaultMinutes = 1.0;
constexpr float kSetpoints[] = {50.0f, 40.0f};
constexpr int kBackTimeoutMs = 20000;
constexpr int kRowsAfterMs = 1000;
constexpr double kLowestFlow = 0.3 * 10.0;
constexpr double kHighestFlow = 0.6 * 10.0;
constexpr auto kLongSilence = 15s;
constexpr auto kLongFaultTakes =
    35s;  // silence, port dialog, reconnection: start it only if it fits
constexpr int kPortDialogTimeoutMs = 25000;
constexpr long kMaxGrowthKb = 1024;

double SoakMinutes() {
    const char* text = std::getenv("K740_SOAK_MINUTES");
    if (text == nullptr) {
        return kDefaultMinutes;
    }
    char* end = nullptr;
    const double minutes = std::strtod(text, &end);
    return end != text && *end == '\0' && minutes > 0.0 ? minutes : kDefaultMinutes;
}

// Resident memory of this process in kB (VmRSS), 0 when it cannot be read.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

int CountOf(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

class SoakTest : public FaultTest {
  protected:
    // Closes the current log, adds what its rows show to the totals and removes it.
    void FinishLog() {
        StopLog();
        const FlowLogContents log = ReadFlowLog(logPath_);
        const LogFindings findings = ExamineFlowLog(log, watch_->RowsWhileRecovering(),
                                                    kLogIntervalMs, kLowestFlow, kHighestFlow);
        ++logs_;
        rows_ += findings.Rows;
        rowsWhileRecovering_ += findings.RowsWhileRecovering;
        malformed_ += log.Malformed.size();
        gaps_ += findings.Gaps;
        wrongValues_ += findings.WrongValues;
        if (log.Rows.size() != watch_->RowsWhileRecovering().size()) {
            ++rowCountMismatches_;
        }
        if (!findings.FirstProblem.empty()) {
            std::printf("soak: log %zu: %s\n", logs_, findings.FirstProblem.c_str());
        }
        std::remove(logPath_.c_str());
    }

    // Counts the connections the instrument saw (each identifies the product once).
    void CountConnections() {
        connections_ += CountOf(sim_->ReceivedCommands(), "S64");
        sim_->ClearReceived();  // the simulator's record would otherwise grow for the whole soak
    }

    float NextSetpoint() { return kSetpoints[++setpointIndex_ % std::size(kSetpoints)]; }

    void RideOutShortFault(const FaultCase& fault) {
        fault.Apply(*sim_);
        Pump(fault.DurationMs);
        if (fault.Clear) {
            fault.Clear(*sim_);
        }
        if (!ServingAgain(NextSetpoint(), kBackTimeoutMs)) {
            ++notBack_;
            std::printf("soak: not serving again after %s\n", fault.Name);
        }
        Pump(kRowsAfterMs);
        ++faults_;
        FinishLog();
        CountConnections();
        StartLog();
    }

    void RideOutLongSilence() {
        sim_->SilenceFor(kLongSilence);
        const auto silenceEnds = Clock::now() + kLongSilence;
        if (!ClosePortDialogWhenItOpens(kPortDialogTimeoutMs)) {
            ++notBack_;
            std::printf("soak: no port dialog after the long silence\n");
        }
        FinishLog();  // Disconnect ended it
        PumpUntil([&] { return Clock::now() > silenceEnds; }, kPortDialogTimeoutMs);
        PostMessage(window_, MSG_START_WORKER, 0, 0);
        if (!ServingAgain(NextSetpoint(), kBackTimeoutMs) ||
            !PumpUntil([&] { return WindowsOpen(); }, kBackTimeoutMs)) {
            ++notBack_;
            std::printf("soak: not serving again after the long silence\n");
        }
        ++faults_;
        CountConnections();
        StartLog();
    }

    size_t logs_ = 0;
    size_t rows_ = 0;
    size_t rowsWhileRecovering_ = 0;
    size_t malformed_ = 0;
    size_t gaps_ = 0;
    size_t wrongValues_ = 0;
    size_t rowCountMismatches_ = 0;
    int faults_ = 0;
    int notBack_ = 0;
    int connections_ = 0;
    size_t setpointIndex_ = 0;
};

TEST_F(SoakTest, FaultsOneAfterAnother) {
    const double minutes = SoakMinutes();
    ASSERT_NO_FATAL_FAILURE(StartEverything(kSetpoints[0]));
    const long residentAtStart = ResidentKb();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double, std::ratio<60>>(minutes));
    std::printf("soak: %.1f minutes, resident memory at start %ld kB\n", minutes, residentAtStart);

    long residentAfterFirstRound = 0;
    long highestResident = 0;
    while (Clock::now() < end) {
        for (const FaultCase& fault : ShortFaults()) {
            if (Clock::now() >= end) {
                break;
            }
            RideOutShortFault(fault);
        }
        if (Clock::now() + kLongFaultTakes < end) {
            RideOutLongSilence();
        }
        const long resident = ResidentKb();
        residentAfterFirstRound = residentAfterFirstRound == 0 ? resident : residentAfterFirstRound;
        highestResident = std::max(highestResident, resident);
        std::printf("soak: %.1f min, %d faults, resident memory %ld kB\n",
                    std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count(),
                    faults_, resident);
        std::fflush(stdout);
    }
    FinishLog();
    CountConnections();
    const long residentAtEnd = ResidentKb();
    highestResident = std::max(highestResident, residentAtEnd);

    std::printf(
        "soak: RESULT %.1f min, %d faults, %d automatic reconnections, %d connections, "
        "%d not back\n",
        std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count(), faults_,
        watch_->RecoveryStarts(), connections_, notBack_);
    std::printf(
        "soak: RESULT log: %zu rows in %zu files, %zu written while reconnecting, "
        "%zu gaps, %zu wrong values, %zu malformed\n",
        rows_, logs_, rowsWhileRecovering_, gaps_, wrongValues_, malformed_);
    std::printf("soak: RESULT longest stall of the GUI thread %lld ms\n",
                static_cast<long long>(watch_->LongestStallMs()));
    std::printf(
        "soak: RESULT resident memory %ld kB at start, %ld kB after the first round, "
        "%ld kB at most, %ld kB at end\n",
        residentAtStart, residentAfterFirstRound, highestResident, residentAtEnd);

    EXPECT_EQ(notBack_, 0);
    EXPECT_EQ(gaps_, 0u);
    EXPECT_EQ(wrongValues_, 0u);
    EXPECT_EQ(malformed_, 0u);
    EXPECT_EQ(rowCountMismatches_, 0u);
    EXPECT_LE(watch_->LongestStallMs(), kMaxStallMs);
    EXPECT_GT(residentAfterFirstRound, 0) << "no round of faults was completed";
    EXPECT_LE(highestResident - residentAfterFirstRound, kMaxGrowthKb);
    for (const std::string& text : watch_->RecoveringTexts()) {
        EXPECT_EQ(text, "Attempting to Re-Connect");
    }
    EXPECT_TRUE(DisconnectRestoresTheInstrument());
    EXPECT_TRUE(messageBoxes_.empty()) << messageBoxes_.front();
}

}  // namespace
