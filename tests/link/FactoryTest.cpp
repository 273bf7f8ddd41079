// Factory operations against the simulated instrument: the exact command sequences, the unlock
// code setting, identity codes, fast readings and the bounded settle wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "LinkLogCapture.h"
#include "PtyPair.h"
#include "link/LegacyBoardUtils.h"
#include "sim/SimInstrument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Commands = std::vector<std::string>;

// Drops every command that starts with "~G" (rfind at position 0 is a prefix test), leaving the
// control commands whose order is fixed while the number of reading fetches varies.
Commands WithoutReadings(const Commands& commands) {
    Commands kept;
    for (const std::string& c : commands) {
        if (c.rfind("~G", 0) != 0) {
            kept.push_back(c);
        }
    }
    return kept;
}

class Factory : public testing::Test {
  protected:
    // The code variable is unset so the default unlock code is used, and commands sent while
    // connecting are cleared, so each test sees only its own.
    void SetUp() override {
        unsetenv("K740_FACTORY_CODE");
        ASSERT_TRUE(instrument_.Start());
        ASSERT_TRUE(ConnectToK740(link_, instrument_.PortPath().c_str()));
        instrument_.ClearReceived();
    }
    void TearDown() override {
        DisconnectFromK740(link_);
        // Unset again so a code one test sets never reaches the next.
        unsetenv("K740_FACTORY_CODE");
    }

    sim::SimInstrument instrument_;
    LinkContext link_;
};

TEST_F(Factory, CalibrationModeSavesAndRestoresWhatItChanges) {
    instrument_.SetRegister("V1", "2");
    instrument_.SetRegister("V12", "1");
    instrument_.SetRegister("V2", "4a");
    const std::string v2Before = instrument_.Register("V2");

    // Entry unlocks, reads V1, V12 and V2 to save them, changes V2 and V12, then turns on state
    // collection.
    EnterK740CalMode(link_);
    EXPECT_EQ(instrument_.ReceivedCommands(),
              (Commands{"FLOK=7391", "S112=0", "V1", "V12", "V2", "V2=141", "V12=0", "~EFSC"}));
    EXPECT_EQ(instrument_.Register("V12"), "0");

    instrument_.ClearReceived();
    // Exit turns collection off, then writes back each saved register with the value read on
    // entry, V1 included though entry did not write it, and sends FLOK with no value.
    ExitK740CalMode(link_);
    EXPECT_EQ(instrument_.ReceivedCommands(),
              (Commands{"~DFSC", "V12=1", "V1=2", "V2=4a", "FLOK"}));
    EXPECT_EQ(instrument_.Register("V1"), "2");
    EXPECT_EQ(instrument_.Register("V12"), "1");
    // Compared with the value read back after it was set, so the check doesn't depend on how the
    // simulator stores "4a".
    EXPECT_EQ(instrument_.Register("V2"), v2Before);
}

TEST_F(Factory, UnlockCodeIsASettingCheckedBeforeUse) {
    setenv("K740_FACTORY_CODE", "1234", 1);
    EXPECT_TRUE(EnableFactoryMode(link_));
    EXPECT_EQ(instrument_.ReceivedCommands(), (Commands{"FLOK=1234"}));

    // A non-digit, five digits, three digits and empty are all refused with the same message, and
    // nothing goes to the instrument.
    for (const char* bad : {"12a4", "12345", "123", ""}) {
        instrument_.ClearReceived();
        setenv("K740_FACTORY_CODE", bad, 1);
        const LinkLogCapture log;
        EXPECT_FALSE(EnableFactoryMode(link_)) << bad;
        std::string out = log.Text();
        EXPECT_NE(out.find("K740_FACTORY_CODE is not a four-digit code"), std::string::npos);
        // Skipped for the empty value because std::string::find matches an empty string anywhere.
        if (bad[0] != '\0') {
            EXPECT_EQ(out.find(bad), std::string::npos) << bad;
        }
        EXPECT_TRUE(instrument_.ReceivedCommands().empty()) << bad;
    }
}

TEST_F(Factory, FlowStateCollectionAndRamValues) {
    EXPECT_TRUE(EnableFlowStateCollection(link_));
    EXPECT_TRUE(DisableFlowStateCollection(link_));
    SetProportionalRam(link_, 1.5f);
    SetIntegralRam(link_, 0.25f);
    SetDerivativeRam(link_, 2.0f);
    // 4000000000 is beyond a signed 32-bit int, so this shows the bias is written as an unsigned
    // number.
    SetControlBiasRam(link_, 4000000000u);
    SendSetPoint(link_, 42.5f);
    // Floats go out with six decimals, and SendSetPoint writes register V5.
    EXPECT_EQ(instrument_.ReceivedCommands(),
              (Commands{"~EFSC", "~DFSC", "~PR=1.500000", "~IR=0.250000", "~DR=2.000000",
                        "~CBR=4000000000", "V5=42.500000"}));
    // A value that is not a number never goes on the wire.
    instrument_.ClearReceived();
    SetProportionalRam(link_, std::numeric_limits<float>::quiet_NaN());
    SetIntegralRam(link_, std::numeric_limits<float>::infinity());
    SendSetPoint(link_, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(instrument_.ReceivedCommands().empty());
}

TEST(FactoryIdentity, DeviceIdFromTheIdentityText) {
    struct Case {
        const char* Identity;
        int Id;
    } cases[] = {{"KORVANE 740B V1.01 SN 000123", kDeviceId740BV101},
                 {"KORVANE 740B V1.05 SN 7", kDeviceId740B},
                 {"KORVANE 740 V3.2", kDeviceId740V3},
                 {"ACME FLOW 9", kDeviceIdUnknown}};
    for (const Case& c : cases) {
        sim::SimOptions options;
        // V1.01 and V1.05 of the same model must map to different ids, and text naming no known
        // model gives kDeviceIdUnknown.
        options.Identity = c.Identity;
        sim::SimInstrument instrument(options);
        ASSERT_TRUE(instrument.Start());
        LinkContext link;
        ASSERT_TRUE(ConnectToK740(link, instrument.PortPath().c_str()));
        EXPECT_EQ(GetDeviceID(link), c.Id) << c.Identity;
        DisconnectFromK740(link);
    }
}

TEST_F(Factory, ReadingsOverATimeSpan) {
    float* readings = nullptr;
    int count = 0;
    // More than the buffer holds: refused before anything is sent.
    EXPECT_FALSE(GetFlowReadings(link_, 25005, kReadingsFiltered, &readings, &count));
    EXPECT_TRUE(instrument_.ReceivedCommands().empty());

    // 200 ms of state records gives exactly 40 below, one reading per 5 ms, so 2000 ms must give
    // at least 400.
    ASSERT_TRUE(GetFlowReadings(link_, 2000, kReadingsFiltered, &readings, &count));
    EXPECT_GE(count, 400);
    EXPECT_LE(count, kFlowReadingsCapacity);
    for (const std::string& c : instrument_.ReceivedCommands()) {
        EXPECT_EQ(c, "~GFF");
    }

    instrument_.ClearReceived();
    ASSERT_TRUE(GetFlowReadings(link_, 100, kReadingsRaw, &readings, &count));
    EXPECT_GE(count, 20);
    EXPECT_EQ(instrument_.ReceivedCommands().front(), "~GRF");

    // State records: the flow of each, exactly as many as asked for.
    EXPECT_TRUE(EnableFlowStateCollection(link_));
    instrument_.ClearReceived();
    ASSERT_TRUE(GetFlowReadings(link_, 200, kReadingsStateRecords, &readings, &count));
    EXPECT_EQ(count, 40);
    EXPECT_EQ(instrument_.ReceivedCommands().front(), "~GSV");
}

TEST_F(Factory, SettleWaitReturnsOnceTheFlowIsInsideAndGivesUpAtItsBound) {
    // V1 is set to 1 before the setpoint is sent.
    instrument_.SetRegister("V1", "1");
    SendSetPoint(link_, 50.0f);
    // The third argument is how long the flow must stay inside the limits (500 ms, 100 readings at
    // 5 ms each), the fourth the bound on the whole wait.
    EXPECT_TRUE(WaitForFilteredFlowToSettleBetween(link_, 48.0f, 52.0f, 500, 20000));

    const LinkLogCapture log;
    auto start = Clock::now();
    // The simulated flow never reaches 200 to 300, so the wait must stop near its 1000 ms bound
    // and log the limits.
    EXPECT_FALSE(WaitForRawFlowToSettleBetween(link_, 200.0f, 300.0f, 500, 1000));
    std::string out = log.Text();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_NE(out.find("Flow did not settle between 200.000000 and 300.000000"), std::string::npos);
}

TEST_F(Factory, BumpValveDriveSendsItsSequence) {
    const LinkLogCapture log;
    uint32_t driveAtFinal = 0;
    uint32_t driveAtFirst = 0;
    // Only driveAtFirst is sent with ~BVD; driveAtFinal is read at the second, higher setpoint.
    BumpValveDrive(link_, kReadingsFiltered, 60.0f, 20.0f, &driveAtFinal, &driveAtFirst);
    std::string out = log.Text();
    EXPECT_EQ(WithoutReadings(instrument_.ReceivedCommands()),
              (Commands{"V1=1", "~PR=500.000000", "V5=20.000000", "V27", "V5=60.000000", "V1=5",
                        "V27", "~BVD=" + std::to_string(driveAtFirst)}));
    // The log must match exactly, one line for each settle wait, each drive read and the bump
    // command.
    EXPECT_EQ(out,
              "Waiting for the flow to settle at 20.000000\nGet the Current Valve Drive\n"
              "Waiting for the flow to settle at 60.000000\nGet the Current Valve Drive\n"
              "Send the BumpValveDrive command\n");
    EXPECT_GT(driveAtFinal, driveAtFirst);  // more flow takes more drive
}

// Readings played by hand: the run of readings inside the limits carries across batches and
// restarts on any reading outside them, a reading that is not a number included.
void AppendFloat(std::vector<uint8_t>* bytes, float value) {
    // Little-endian bit pattern, matching the floats the readers decode.
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes->push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
}

// Length (two bytes, high first), payload, checksum.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
    const size_t length = payload.size() + kFrameOverhead;
    // Sized first and filled in place: GCC 12 at -O3 wrongly reports an insert into the two-byte
    // vector as out of bounds (-Warray-bounds).
    std::vector<uint8_t> frame(kFrameLengthBytes + payload.size());
    frame[0] = static_cast<uint8_t>(length >> 8);
    frame[1] = static_cast<uint8_t>(length & 0xFF);
    std::copy(payload.begin(), payload.end(), frame.begin() + kFrameLengthBytes);
    // Covers the two length bytes and the payload, before the checksum's own bytes are appended.
    const uint16_t checksum = FrameChecksum(frame);
    frame.push_back(static_cast<uint8_t>(checksum >> 8));
    frame.push_back(static_cast<uint8_t>(checksum & 0xFF));
    return frame;
}

std::vector<uint8_t> FloatFrame(const std::vector<float>& values) {
    std::vector<uint8_t> payload;
    for (float v : values) {
        AppendFloat(&payload, v);
    }
    return Frame(payload);
}

TEST(SettleWait, AReadingOutsideTheLimitsStartsTheCountAgain) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(OpenComPort(link, pty.SlavePath().c_str(), 115200, 'N', 8, 1.0f));
    std::vector<uint8_t> wire;
    for (const auto& batch : {std::vector<float>{50.0f, 48.0f, 52.0f, 52.1f},
                              std::vector<float>{50.0f, 50.0f, 50.0f, std::nanf("")},
                              std::vector<float>{50.0f, 50.0f}, std::vector<float>{51.0f, 49.0f}}) {
        auto frame = FloatFrame(batch);
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    // All four replies are queued at once; the wait must take them one fetch at a time.
    pty.Send(wire);
    // Four in a row wanted (20 ms). The first two batches end outside the limits; the third
    // fetch holds only two readings and asks again, and its four readings settle it.
    EXPECT_TRUE(WaitForFilteredFlowToSettleBetween(link, 48.0f, 52.0f, 20, 10000));
    // One fetch per batch: after the fourth batch settles the run, no further fetch is made.
    EXPECT_EQ(pty.Received(), "~GFF\r~GFF\r~GFF\r~GFF\r");
    CloseComPort(link);
}

// The longest span the buffer allows, 25004 ms, wants 5000 readings: the batches are fetched
// until that many are held, and no further. The readings are numbered so that their order shows.
struct LongestSpanCase {
    const char* Name;
    int Source;
    const char* Command;
    std::vector<int> Batches;  // readings per reply
    // The exact number of requests expected, so fetching one batch too many fails the test.
    int Fetches;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const LongestSpanCase& c, std::ostream* out) {
    *out << c.Name;
}

class LongestSpan : public testing::TestWithParam<LongestSpanCase> {};

TEST_P(LongestSpan, CollectsExactlyTheBufferFull) {
    const LongestSpanCase& c = GetParam();
    // Each state record is 12 bytes: the flow float first, then eight 0xFF filler bytes.
    constexpr size_t kStateRecordBytes = 12;
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(OpenComPort(link, pty.SlavePath().c_str(), 115200, 'N', 8, 1.0f));
    std::vector<uint8_t> wire;
    // Readings are numbered across batches, so a dropped, repeated or reordered reading shows as a
    // mismatch with its index.
    float next = 0.0f;
    for (int batch : c.Batches) {
        std::vector<uint8_t> payload;
        for (int i = 0; i < batch; ++i) {
            AppendFloat(&payload, next++);
            if (c.Source == kReadingsStateRecords) {
                payload.resize(payload.size() + kStateRecordBytes - sizeof(float), 0xFF);
            }
        }
        const auto frame = Frame(payload);
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    pty.Send(wire);

    float* readings = nullptr;
    int count = 0;
    ASSERT_TRUE(GetFlowReadings(link, 25004, c.Source, &readings, &count));
    // Filtered: three batches of 1250 plus 1249 hold 4999, so a fifth fetch of one is needed. Raw:
    // 5001 arrive and the last is dropped. State: seven batches of 666 hold 4662, and only 338 of
    // the eighth batch's 400 are taken.
    EXPECT_EQ(count, kFlowReadingsCapacity);
    int outOfOrder = 0;
    for (int i = 0; i < count; ++i) {
        // Counted rather than asserted one by one, so a fault reports once instead of up to 5000
        // times.
        outOfOrder += readings[i] == static_cast<float>(i) ? 0 : 1;
    }
    EXPECT_EQ(outOfOrder, 0);
    std::string asked;
    for (int i = 0; i < c.Fetches; ++i) {
        asked += std::string(c.Command) + "\r";
    }
    EXPECT_EQ(pty.Received(), asked);
    CloseComPort(link);
}

// Frames of at most 1999 floats or 666 state records fit the 8000-byte reply buffer.
INSTANTIATE_TEST_SUITE_P(
    Sources, LongestSpan,
    testing::Values(
        LongestSpanCase{
            "OneShortNeedsAnotherFetch", kReadingsFiltered, "~GFF", {1250, 1250, 1250, 1249, 1}, 5},
        LongestSpanCase{
            "MoreThanFitsIsCutAtTheBuffer", kReadingsRaw, "~GRF", {1250, 1250, 1250, 1251}, 4},
        LongestSpanCase{"StateRecordsStopAtTheCount",
                        kReadingsStateRecords,
                        "~GSV",
                        {666, 666, 666, 666, 666, 666, 666, 400},
                        8}),
    [](const testing::TestParamInfo<LongestSpanCase>& info) { return info.param.Name; });

TEST(FactoryDiagnostics, NeverShowTheUnlockCode) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(OpenComPort(link, pty.SlavePath().c_str(), 115200, 'N', 8, 1.0f));
    unsetenv("K740_FACTORY_CODE");
    // The reply echoes the default code and has no prompt, so the exchange fails and the text that
    // arrived is logged.
    pty.Send("FLOK=7391 echoed, no prompt");
    const LinkLogCapture log;
    EXPECT_FALSE(EnableFactoryMode(link));
    std::string out = log.Text();
    // The logged reply shows the code masked as ****.
    EXPECT_EQ(out, "\nError, FLOK Resp: FLOK=**** echoed, no prompt\n");
    CloseComPort(link);
}

}  // namespace
