// Two links in one process at once, each on its own thread and its own simulated instrument: one
// instrument goes away, and the other link goes on exchanging as if nothing had happened.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "SpinUntil.h"
#include "link/LegacyBoardUtils.h"
#include "sim/SimInstrument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSteadyRate = 19200;
constexpr uint32_t kFailingRate = 9600;
// Exchanges the steady link must make after the other one has failed.
constexpr int kExchangesAfterTheFailure = 20;
constexpr auto kDeadline = 30s;

struct Outcome {
    bool Connected = false;
    int Good = 0;
    int Bad = 0;
    int GoodAfterTheFailure = 0;
};

TEST(TwoLinks, OneFailingLeavesTheOtherUntouched) {
    sim::SimOptions steadyOptions;
    steadyOptions.StartBaud = kSteadyRate;
    sim::SimInstrument steadyInstrument(steadyOptions);
    sim::SimOptions failingOptions;
    failingOptions.StartBaud = kFailingRate;
    sim::SimInstrument failingInstrument(failingOptions);
    ASSERT_TRUE(steadyInstrument.Start());
    ASSERT_TRUE(failingInstrument.Start());

    LinkContext steady;
    LinkContext failing;
    std::atomic<int> connected{0};
    std::atomic<bool> failureSeen{false};
    Outcome steadyOutcome;
    Outcome failingOutcome;

    std::thread steadyThread([&] {
        steadyOutcome.Connected =
            static_cast<bool>(ConnectToK740(steady, steadyInstrument.PortPath().c_str()));
        connected.fetch_add(1);
        const auto giveUpAt = Clock::now() + kDeadline;
        while (steadyOutcome.Connected && Clock::now() < giveUpAt &&
               steadyOutcome.GoodAfterTheFailure < kExchangesAfterTheFailure) {
            const bool afterTheFailure = failureSeen.load();
            BoardState state{};
            if (GetLegacyBoardStateVals(steady, &state)) {
                ++steadyOutcome.Good;
                steadyOutcome.GoodAfterTheFailure += afterTheFailure ? 1 : 0;
            } else {
                ++steadyOutcome.Bad;
            }
        }
    });
    std::thread failingThread([&] {
        failingOutcome.Connected =
            static_cast<bool>(ConnectToK740(failing, failingInstrument.PortPath().c_str()));
        connected.fetch_add(1);
        const auto giveUpAt = Clock::now() + kDeadline;
        // Exchanges until its instrument, gone away, no longer answers.
        while (failingOutcome.Connected && Clock::now() < giveUpAt) {
            BoardState state{};
            if (!GetLegacyBoardStateVals(failing, &state)) {
                ++failingOutcome.Bad;
                break;
            }
            ++failingOutcome.Good;
        }
        failureSeen.store(true);
    });

    const bool bothConnected = SpinUntil([&] { return connected.load() == 2; }, kDeadline);
    failingInstrument.Stop();  // the instrument goes away while its link is exchanging
    steadyThread.join();
    failingThread.join();
    ASSERT_TRUE(bothConnected);
    ASSERT_TRUE(steadyOutcome.Connected);
    ASSERT_TRUE(failingOutcome.Connected);

    // The failing link knows why, and keeps the rate its own instrument had.
    EXPECT_EQ(failingOutcome.Bad, 1);
    EXPECT_NE(GetSerialPortErrors(failing) & kSerialErrorTimeout, 0u);
    EXPECT_EQ(failing.ErrorReason.rfind("read " + failingInstrument.PortPath() + ": ", 0), 0u)
        << failing.ErrorReason;
    EXPECT_EQ(GetInitialBaudRate(failing), kFailingRate);

    // The steady link never noticed.
    EXPECT_EQ(steadyOutcome.GoodAfterTheFailure, kExchangesAfterTheFailure);
    EXPECT_EQ(steadyOutcome.Bad, 0);
    EXPECT_EQ(GetSerialPortErrors(steady), 0u);
    EXPECT_EQ(steady.SystemError, 0);
    EXPECT_EQ(steady.ErrorReason, "");
    EXPECT_EQ(GetInitialBaudRate(steady), kSteadyRate);

    // Each gives back what its own instrument had: the steady one its rate, the failing one,
    // whose line is down, nothing it could lose.
    DisconnectFromK740(steady);
    DisconnectFromK740(failing);
    EXPECT_TRUE(steadyInstrument.WaitForCommand("~BAUD=" + std::to_string(kSteadyRate), 2s));
    EXPECT_EQ(GetInitialBaudRate(failing), kFailingRate);
}

}  // namespace
