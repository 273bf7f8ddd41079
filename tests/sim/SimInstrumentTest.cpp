// The simulated instrument, driven through its real pseudo-terminal.

#include "sim/SimInstrument.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "TestPort.h"
#include "platform/PortAnnouncements.h"
#include "sim/SimFrame.h"
#include "sim/SimModel.h"

namespace {

using simtest::Clock;
using simtest::TestPort;
using std::chrono::milliseconds;

// The rate the default instrument answers at: SetUp opens the port at it, and AnswersOnlyAtItsRate
// gets a reply there but none at 9600.
constexpr uint32_t kStartBaud = 19200;
// How long a test waits before it takes an empty reply as silence. Every test that expects no
// answer passes it, so a silent instrument costs about 0.3 s and not a full default wait.
constexpr milliseconds kNoReplyWait(300);
// Whole frame size: 2 length bytes, a 44-byte payload and 2 checksum bytes. The length byte
// carries this whole count, as BoardStateCarriesTheSetpoint checks against frame[1].
constexpr size_t kBoardStateFrame = 48;

// Board-state offsets inside a frame (2 length bytes ahead of the payload).
constexpr size_t kFlowAt = 2 + 4;
constexpr size_t kSetpointAt = 2 + 8;
constexpr size_t kValveStatusAt = 2 + 32;
constexpr size_t kAlarmsAt = 2 + 36;
constexpr size_t kGasAt = 2 + 38;
constexpr size_t kSetpointModeAt = 2 + 42;

// Reads a little-endian 32-bit float. The byte at offset+3 ends up most significant, and memcpy
// reinterprets the bits without breaking aliasing rules.
float FloatAt(const std::string& frame, size_t offset) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
        bits = (bits << 8) | static_cast<unsigned char>(frame[offset + i]);
    }
    float value = 0.0F;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Little-endian 16-bit word: the byte at offset is the low half.
uint16_t WordAt(const std::string& frame, size_t offset) {
    return static_cast<uint16_t>(static_cast<unsigned char>(frame[offset]) |
                                 (static_cast<unsigned char>(frame[offset + 1]) << 8));
}

// The receiver's rule: seed, length bytes, payload and checksum sum to 0 mod 65536.
bool ChecksumHolds(const std::string& frame) {
    // The loop adds every byte before the last two; those two are then added as one big-endian
    // word. Example for BuildFrame(""): 4660 + 0x00 + 0x04 = 4664, and 4664 + 0xEDC8 (60872) =
    // 65536, which is 0 mod 65536.
    uint32_t sum = 4660;
    for (size_t i = 0; i + 2 < frame.size(); ++i) {
        sum += static_cast<unsigned char>(frame[i]);
    }
    sum += (static_cast<unsigned char>(frame[frame.size() - 2]) << 8) |
           static_cast<unsigned char>(frame.back());
    return frame.size() >= 4 && sum % 65536 == 0;
}

// The process id keeps runs of the test program from sharing a link, and the tag keeps tests
// within one run apart.
std::string TempLinkPath(const char* tag) {
    return (std::filesystem::temp_directory_path() /
            ("k740-simtest-" + std::to_string(getpid()) + "-" + tag))
        .string();
}

class SimTest : public ::testing::Test {
  protected:
    // ASSERT in SetUp stops the test before its body when the instrument fails to start or the
    // port fails to open, so port is never dereferenced unopened.
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        port = std::make_unique<TestPort>(sim.PortPath(), kStartBaud);
        ASSERT_TRUE(port->IsOpen());
    }

    sim::SimInstrument sim;
    std::unique_ptr<TestPort> port;
};

// Traced for "abc": 4660 + 0 + 7 + 97 + 98 + 99 = 4961, and 4961 + 0xEC9F (60575) = 65536. The
// length byte 7 counts the whole frame.
TEST(SimFrameTest, MatchesTheWireExamples) {
    EXPECT_EQ(sim::BuildFrame("abc"), std::string("\x00\x07"
                                                  "abc\xEC\x9F",
                                                  7));
    EXPECT_EQ(sim::BuildFrame(""), std::string("\x00\x04\xED\xC8", 4));
}

// A command sent at the wrong rate arrives garbled, gets no reply and is not logged.
// ReceivedCommands holds commands without their carriage return.
TEST_F(SimTest, AnswersOnlyAtItsRate) {
    ASSERT_TRUE(port->SetBaud(9600));
    EXPECT_EQ(port->Ask("2", kNoReplyWait), "");
    ASSERT_TRUE(port->SetBaud(kStartBaud));
    EXPECT_EQ(port->Ask("2"), "Invalid Command\r>");
    // Only what arrived at the right rate is logged.
    EXPECT_EQ(sim.ReceivedCommands(), std::vector<std::string>{"2"});
}

// WaitForCommand ensures the rate change was taken before the port's own rate is compared. After
// it, the old rate gets nothing until the port follows to 115200.
TEST_F(SimTest, BaudCommandMovesTheInstrument) {
    ASSERT_TRUE(port->Send("~BAUD=115200\r"));
    ASSERT_TRUE(sim.WaitForCommand("~BAUD=115200", milliseconds(1000)));
    EXPECT_EQ(port->ReadUntil('>', kNoReplyWait), "");  // no reply to a rate change
    EXPECT_EQ(sim.CurrentBaud(), 115200U);
    EXPECT_EQ(port->Ask("2", kNoReplyWait), "");
    ASSERT_TRUE(port->SetBaud(115200));
    EXPECT_EQ(port->Ask("2"), "Invalid Command\r>");
}

// The steps share one instrument, so order matters. S65 reads x000D before "~SNLC=0x0D0A", x0D0A
// after it, and x000D again after "~SNLC=d". "S6=0" changes what G4 answers. Values written with
// "=" are read back by the next step.
TEST_F(SimTest, TextCommandsInOrder) {
    struct Step {
        const char* Command;
        const char* Reply;  // without the line end and prompt
    };
    const Step steps[] = {
        {"S65", "x000D"},
        {"~SNLC=0x0D0A", ""},
        {"S65", "x0D0A"},
        {"S112=0", ""},
        {"S1", "KORVANE 740B V1.01 SN 000123"},
        {"S64", "x0001"},
        {"V2", "x0046"},
        {"S6", "1"},
        {"S30", "10"},
        {"G4", "N2"},
        {"G7", "SLM"},
        {"G18", "10.000000"},
        {"S2=0801", ""},
        {"S2", "x0801"},
        {"V2=141", ""},
        {"V2", "x0141"},
        {"V13=2.5", ""},
        {"V13", "2.500000"},
        {"S54=Line 3", ""},
        {"S54", "Line 3"},
        {"V1=6", "Invalid Command"},
        {"S6=5", "Invalid Command"},  // record 5 is not in use
        {"V5=abc", "Invalid Command"},
        {"GIA1", "ACTIVE"},
        {"GIA5", "NOT ACTIVE"},
        {"GI94", "Argon"},
        {"GI918", "14047.000000"},
        {"S6=0", ""},
        {"G4", "Argon"},  // gas 0 works from record 9
        {"~SNLC=d", ""},
        {"S65", "x000D"},
        {"XYZ", "Invalid Command"},
    };
    // LineEnd() is read after each Ask, so the expected reply uses the line end the instrument has
    // just switched to.
    for (const Step& step : steps) {
        const std::string reply = port->Ask(step.Command);
        // The reply to "~SNLC=" already ends with the new line end.
        EXPECT_EQ(reply, step.Reply + sim::LineEndText(sim.LineEnd()) + ">") << step.Command;
    }
    // Register and SetRegister bypass the port. The raw "7" comes back from the port as
    // "7.000000", so formatting happens when the value is read.
    EXPECT_EQ(sim.Register("S2"), "x0801");
    sim.SetRegister("V17", "7");
    EXPECT_EQ(port->Ask("V17"), "7.000000\r>");
}

TEST_F(SimTest, BoardStateCarriesTheSetpoint) {
    EXPECT_EQ(port->Ask("V5=50.000000"), "\r>");
    // Gives the simulated flow time to approach the new setpoint. The flow check allows 1.0 either
    // side, while the setpoint itself must match exactly.
    std::this_thread::sleep_for(milliseconds(1000));
    const std::string frame = port->AskFrame("~GLSV");
    ASSERT_EQ(frame.size(), kBoardStateFrame);
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), kBoardStateFrame);
    EXPECT_TRUE(ChecksumHolds(frame));
    EXPECT_FLOAT_EQ(FloatAt(frame, kSetpointAt), 50.0F);
    EXPECT_NEAR(FloatAt(frame, kFlowAt), 50.0F, 1.0F);
    EXPECT_EQ(WordAt(frame, kGasAt), 1);
    EXPECT_EQ(WordAt(frame, kSetpointModeAt), 2);  // digital, from V2 0x46
}

// Each mode is set before its frame is read, so every frame shows the status of the mode just
// chosen. The loop ends on V1=1, whose status word is 0.
TEST_F(SimTest, ValveModeAndAlarmsShowInTheBoardState) {
    struct Case {
        const char* Mode;
        uint16_t ValveStatus;
    };
    for (const Case& c : {Case{"V1=3", 0x10}, Case{"V1=4", 0x20}, Case{"V1=2", 0x30},
                          Case{"V1=5", 0x40}, Case{"V1=1", 0x00}}) {
        port->Ask(c.Mode);
        EXPECT_EQ(WordAt(port->AskFrame("~GLSV"), kValveStatusAt), c.ValveStatus) << c.Mode;
    }
    port->Ask("V1=2");  // hold keeps the flow where it is set
    sim.SetFlow(50.0F);
    port->Ask("G10=20");
    port->Ask("S2=8000");
    // With these three settings the alarm word shows 0x0002. SetAlarmBits then adds 0x4000 on top
    // of it rather than replacing it: 0x4000 | 0x0002 = 0x4002.
    EXPECT_EQ(WordAt(port->AskFrame("~GLSV"), kAlarmsAt), 0x0002);
    sim.SetAlarmBits(0x4000);
    EXPECT_EQ(WordAt(port->AskFrame("~GLSV"), kAlarmsAt), 0x4002);
}

// The writes sit between UNLOCK and LOCK, and each must answer with a bare "\r>". After them
// record 5 is ACTIVE, so "S6=5", which is rejected in TextCommandsInOrder, is accepted here.
TEST_F(SimTest, GasRecordWriteIsReadBack) {
    const char* writes[] = {"UNLOCK",   "GI54=Helium", "GI57=sccm", "GI515=1", "GI518=250.5",
                            "GI522=20", "GI523=750",   "S6=5",      "LOCK"};
    for (const char* command : writes) {
        EXPECT_EQ(port->Ask(command), "\r>") << command;
    }
    EXPECT_EQ(port->Ask("GIA5"), "ACTIVE\r>");
    EXPECT_EQ(port->Ask("G4"), "Helium\r>");
    EXPECT_EQ(port->Ask("G18"), "250.500000\r>");
    EXPECT_EQ(port->Ask("GI523"), "750.000000\r>");
    EXPECT_EQ(WordAt(port->AskFrame("~GLSV"), kGasAt), 5);
}

TEST_F(SimTest, ReadingsBlocks) {
    std::this_thread::sleep_for(milliseconds(200));
    const std::string raw = port->AskFrame("~GRF");
    ASSERT_TRUE(ChecksumHolds(raw));
    // Frame size less 4 header and checksum bytes, at 4 bytes per float. In 200 ms at one float
    // per 5 ms about 40 would arrive; asking for 10 leaves room for a slow machine.
    EXPECT_GE((raw.size() - 4) / 4, 10U);          // one float per 5 ms
    EXPECT_EQ(port->AskFrame("~GSV").size(), 4U);  // nothing collected before "~EFSC"
    EXPECT_EQ(port->Ask("~EFSC"), "\r>");
    std::this_thread::sleep_for(milliseconds(100));
    const std::string states = port->AskFrame("~GSV");
    ASSERT_TRUE(ChecksumHolds(states));
    // After "~EFSC" the states arrive as whole 12-byte entries, and at least one is collected in
    // 100 ms.
    EXPECT_EQ((states.size() - 4) % 12, 0U);
    EXPECT_GT(states.size(), 4U);
    const std::string values = port->AskFrame("~GAFV");
    ASSERT_TRUE(ChecksumHolds(values));
    EXPECT_GT(values.size(), 4U);
}

// The first Ask ends about 300 ms into the 600 ms silence. The 400 ms sleep takes the clock to
// about 700 ms, past the silence, so the next Ask is answered.
TEST_F(SimTest, SilenceThenAnswers) {
    sim.SilenceFor(milliseconds(600));
    EXPECT_EQ(port->Ask("2", kNoReplyWait), "");
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(port->Ask("2"), "Invalid Command\r>");
}

TEST_F(SimTest, PausesBetweenCharacters) {
    sim.SetCharacterPause(milliseconds(40));
    const auto start = Clock::now();
    EXPECT_EQ(port->Ask("2", milliseconds(5000)), "Invalid Command\r>");
    // 16 pauses between 17 characters: at least 0.64 s, whatever the machine's load.
    EXPECT_GE(Clock::now() - start, milliseconds(600));
}

// Each fault counter is set to 1, so the frame right after each fault must be whole again.
TEST_F(SimTest, FrameFaultsHitOnlyTheNextFrames) {
    sim.CorruptNextChecksums(1);
    EXPECT_FALSE(ChecksumHolds(port->AskFrame("~GLSV")));
    EXPECT_TRUE(ChecksumHolds(port->AskFrame("~GLSV")));

    sim.WrongLengthNextFrames(1);
    port->Send("~GLSV\r");
    const std::string header = port->ReadBytes(2, milliseconds(1000));
    ASSERT_EQ(header.size(), 2U);
    // The length byte says 49 while the frame itself stays 48 bytes long. After the 2 header bytes
    // only 46 more arrive, and the reader stops at kNoReplyWait instead of the 48 it asked for.
    EXPECT_EQ(static_cast<unsigned char>(header[1]), kBoardStateFrame + 1);
    EXPECT_EQ(port->ReadBytes(kBoardStateFrame, kNoReplyWait).size(), kBoardStateFrame - 2);
    EXPECT_TRUE(ChecksumHolds(port->AskFrame("~GLSV")));

    sim.InjectGarbage("\x01zz");
    // The garbage goes ahead of the next reply only; the following reply is clean.
    EXPECT_EQ(port->Ask("2"), "\x01zzInvalid Command\r>");
    EXPECT_EQ(port->Ask("2"), "Invalid Command\r>");
}

// HangUp's 300 ms is how long the line stays down; the loop then retries opening the link every 20
// ms for up to 3 s.
TEST(SimHangUpTest, ComesBackAtTheSameLink) {
    sim::SimOptions options;
    options.LinkPath = TempLinkPath("hangup");
    sim::SimInstrument sim(options);
    ASSERT_TRUE(sim.Start());
    {
        TestPort port(options.LinkPath, kStartBaud);
        ASSERT_TRUE(port.IsOpen());
        EXPECT_EQ(port.Ask("2"), "Invalid Command\r>");
        sim.HangUp(milliseconds(300));
        // The scope closes this first port before the link is opened again.
        EXPECT_TRUE(port.HungUp(milliseconds(0))) << "the line is down once HangUp returns";
    }
    // The link comes back to a new pseudo-terminal (its number may be reused) that answers.
    std::unique_ptr<TestPort> again;
    const auto deadline = Clock::now() + milliseconds(3000);
    while (Clock::now() < deadline) {
        again = std::make_unique<TestPort>(options.LinkPath, kStartBaud);
        if (again->IsOpen()) {
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(again->IsOpen());
    // The link now points at the instrument's current pseudo-terminal. After Stop the link is
    // gone.
    EXPECT_EQ(std::filesystem::read_symlink(options.LinkPath).string(), sim.SlavePath());
    EXPECT_EQ(again->Ask("2"), "Invalid Command\r>");
    again.reset();
    sim.Stop();
    EXPECT_FALSE(std::filesystem::is_symlink(options.LinkPath));
}

TEST(SimAnnounceTest, ListedWhileRunning) {
    sim::SimOptions options;
    options.Announce = true;
    sim::SimInstrument sim(options);
    ASSERT_TRUE(sim.Start());
    auto ports = AnnouncedPorts();
    EXPECT_NE(std::find(ports.begin(), ports.end(), sim.PortPath()), ports.end());
    // The path is kept before Stop so that the listing taken afterwards is searched for the same
    // name.
    const std::string path = sim.PortPath();
    sim.Stop();
    ports = AnnouncedPorts();
    EXPECT_EQ(std::find(ports.begin(), ports.end(), path), ports.end());
}

// Controller=false makes S64 read x0000, where the default instrument reads x0001. LineEnd 0x0D0A
// makes replies end in "\r\n". The port must open at the chosen start rate, 57600.
TEST(SimOptionsTest, MeterAndStartSettings) {
    sim::SimOptions options;
    options.Controller = false;
    options.StartBaud = 57600;
    options.LineEnd = 0x0D0A;
    sim::SimInstrument sim(options);
    ASSERT_TRUE(sim.Start());
    TestPort port(sim.PortPath(), 57600);
    EXPECT_EQ(port.Ask("S64"), "x0000\r\n>");
    sim.SetFlow(42.0F);
    EXPECT_NEAR(FloatAt(port.AskFrame("~GLSV"), kFlowAt), 42.0F, 0.5F);

    sim::SimOptions bad;
    bad.StartBaud = 12345;
    // Start fails for a rate the instrument does not support, here 12345.
    EXPECT_FALSE(sim::SimInstrument(bad).Start());
}

// The legacy model may send its board state without the two mode words; only its identity does.
TEST(SimOptionsTest, TheShortBoardStateIsTheLegacyModelsOnly) {
    // ShortBoardState cuts the frame by 4 bytes only for the legacy identity. The 740B ignores it
    // and still sends the full 48 bytes, with the length byte telling the same size.
    struct Case {
        const char* Identity;
        bool Short;
        size_t FrameSize;
    };
    const Case cases[] = {
        {"KORVANE 740 V3.2", true, kBoardStateFrame - 4},
        {"KORVANE 740 V3.2", false, kBoardStateFrame},
        {"KORVANE 740B V1.01", true, kBoardStateFrame},
    };
    for (const Case& c : cases) {
        sim::SimOptions options;
        options.Identity = c.Identity;
        options.ShortBoardState = c.Short;
        sim::SimInstrument sim(options);
        ASSERT_TRUE(sim.Start());
        TestPort port(sim.PortPath(), kStartBaud);
        const std::string frame = port.AskFrame("~GLSV");
        EXPECT_EQ(frame.size(), c.FrameSize) << c.Identity << " " << c.Short;
        EXPECT_EQ(static_cast<unsigned char>(frame[1]), c.FrameSize) << c.Identity;
        EXPECT_TRUE(ChecksumHolds(frame)) << c.Identity;
    }
}

}  // namespace

namespace {

// A replayed trace answers each command as the trace did, at the trace's rate only, and walks
// on through the trace when a command is asked again.
TEST(SimReplay, AnswersAsTheTracedInstrumentDid) {
    // Each exchange gives a rate, the command with its carriage return, and the reply, where an
    // empty reply means silence. V1 is traced twice, so a third V1 wraps back to the first reply:
    // 1.0, 2.0, then 1.0.
    sim::SimOptions options;
    options.Replay = std::vector<TraceExchange>{
        {19200, "2\r", ""},  // the search's first rate: nothing answered
        {9600, "2\r", "Invalid Command\r>"},
        {9600, "V1\r", "1.0\r>"},
        {9600, "V1\r", "2.0\r>"},
        {9600, "FLOK=****\r", "\r>"},  // a trace never holds the unlock code
    };
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());
    TestPort port(instrument.PortPath(), 19200);
    ASSERT_TRUE(port.IsOpen());

    // Sent at 19200, the trace's first rate, so this command is logged although nothing answers
    // it.
    ASSERT_TRUE(port.Send("2\r"));
    EXPECT_EQ(port.ReadUntil('>', kNoReplyWait), "");
    ASSERT_TRUE(port.SetBaud(9600));
    ASSERT_TRUE(port.Send("2\r"));
    EXPECT_EQ(port.ReadUntil('>', milliseconds(5000)), "Invalid Command\r>");
    for (const char* expected : {"1.0\r>", "2.0\r>", "1.0\r>"}) {
        ASSERT_TRUE(port.Send("V1\r"));
        EXPECT_EQ(port.ReadUntil('>', milliseconds(5000)), expected);
    }
    ASSERT_TRUE(port.Send("FLOK=5802\r"));  // whatever code is sent
    EXPECT_EQ(port.ReadUntil('>', milliseconds(5000)), "\r>");
    // A command the trace never held gets no reply, but it is still logged with the others.
    ASSERT_TRUE(port.Send("S9\r"));  // never traced: silent
    EXPECT_EQ(port.ReadUntil('>', kNoReplyWait), "");
    EXPECT_EQ(instrument.ReceivedCommands(),
              (std::vector<std::string>{"2", "2", "V1", "V1", "V1", "FLOK=5802", "S9"}));
}

}  // namespace
