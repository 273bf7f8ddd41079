// The wire trace's text: every byte comes back as it was, and a trace reads back into the
// exchanges a replay answers from.

#include "link/WireTrace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks the trace text and the functions built on it: byte escaping and unescaping, one-line
// event formatting and parsing, grouping events into exchanges, writing and reading trace files,
// masking the unlock code, and how a trace file is created. Most tests run a pure function over a
// table of inputs and expected texts. Round trips are the main check: EscapeTraceBytes then
// UnescapeTraceBytes, and FormatTraceEvent then ParseTraceEvent, must give back exactly what went
// in. Tests that touch disk name their files with the process id and remove them afterwards.
TEST(WireTrace, BytesAreWrittenReadablyAndComeBackExactly) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // From the expected texts: carriage return and line feed become upper-case \x0D and \x0A, a
    // backslash is doubled, a printable byte such as ',' stays as it is, and only a space at the
    // end is escaped. The third case passes an explicit length of 4, because a string built from a
    // char pointer would stop at the leading zero byte.
    const Case cases[] = {
        {"2\r", "2\\x0D"},
        {"Invalid Command\r\n>", "Invalid Command\\x0D\\x0A>"},
        {std::string("\x00\x2C\xff\\", 4), "\\x00,\\xFF\\\\"},
        {"V5=50 ", "V5=50\\x20"},  // a space at the end could be lost by an editor
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeTraceBytes(c.bytes), c.text);
        std::string back;
        // ASSERT ends the whole test when a text is refused, and streaming c.text names the case
        // that failed.
        ASSERT_TRUE(UnescapeTraceBytes(c.text, &back)) << c.text;
        EXPECT_EQ(back, c.bytes) << c.text;
    }
    std::string all;
    // All 256 byte values in one string, so every escape path, including zero and 0xFF, has to
    // round-trip.
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    std::string back;
    ASSERT_TRUE(UnescapeTraceBytes(EscapeTraceBytes(all), &back));
    EXPECT_EQ(back, all);
    // Refused: a lone backslash, \x with no digits or only one, a non-hex digit, and an unknown
    // escape letter. The test checks only the false result, not what back holds afterwards.
    for (const char* bad : {"\\", "\\x", "\\x4", "\\xG0", "\\q"}) {
        EXPECT_FALSE(UnescapeTraceBytes(bad, &back)) << bad;
    }
}

TEST(WireTrace, EventsReadBackAndMalformedLinesAreRefused) {
    // One event of each kind. The Seconds values have at most six decimals, the precision the
    // fixed text below shows, so parsing the formatted text gives the same double.
    const TraceEvent events[] = {
        {0.0, 19200, TraceEventKind::Open, "/dev/ttyUSB0"},
        {0.000310, 19200, TraceEventKind::Sent, "2\r"},
        {0.151902, 19200, TraceEventKind::Received, "Invalid Command\r>"},
        {12.5, 115200, TraceEventKind::Close, ""},
    };
    for (const TraceEvent& event : events) {
        const std::optional<TraceEvent> back = ParseTraceEvent(FormatTraceEvent(event));
        ASSERT_TRUE(back) << FormatTraceEvent(event);
        EXPECT_DOUBLE_EQ(back->Seconds, event.Seconds);
        EXPECT_EQ(back->Rate, event.Rate);
        EXPECT_EQ(back->Kind, event.Kind);
        EXPECT_EQ(back->Bytes, event.Bytes);
    }
    // The layout is seconds with six decimals, the rate, a kind sign ('>' for Sent) and the
    // escaped bytes, separated by single spaces.
    EXPECT_EQ(FormatTraceEvent(events[1]), "0.000310 19200 > 2\\x0D");
    // Refused: empty or short lines, non-numeric seconds or rate, an unknown kind sign, and bytes
    // whose last escape has only one hex digit.
    for (const char* bad : {"", "0.1", "0.1 19200", "x 19200 > 2", "0.1 fast > 2", "0.1 19200 ? 2",
                            "0.1 19200 close now", "0.1 19200 > \\x0"}) {
        EXPECT_FALSE(ParseTraceEvent(bad)) << bad;
    }
}

TEST(WireTrace, ExchangesPairWhatWasSentWithWhatCameBack) {
    const std::vector<TraceEvent> events = {
        {0, 19200, TraceEventKind::Open, "/dev/x"},
        {0, 19200, TraceEventKind::Sent, "2\r"},  // silent at this rate
        {0, 19200, TraceEventKind::Close, ""},
        {0, 9600, TraceEventKind::Open, "/dev/x"},
        {0, 9600, TraceEventKind::Sent, "2"},
        {0, 9600, TraceEventKind::Sent, "\r"},  // one command in two writes
        {0, 9600, TraceEventKind::Received, "Invalid"},
        {0, 9600, TraceEventKind::Received, " Command\r>"},
        {0, 9600, TraceEventKind::Sent, "S1\r"},
        {0, 9600, TraceEventKind::Received, "KORVANE\r>"},
    };
    // The assertions show the grouping. Consecutive Sent writes join into one command, and
    // consecutive Received reads join into its reply. A Close ends the exchange, so the 19200
    // command keeps an empty reply. Each exchange takes the rate of the session it was in.
    const std::vector<TraceExchange> exchanges = TraceExchanges(events);
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].Rate, 19200u);
    EXPECT_EQ(exchanges[0].Sent, "2\r");
    EXPECT_EQ(exchanges[0].Received, "");
    EXPECT_EQ(exchanges[1].Rate, 9600u);
    EXPECT_EQ(exchanges[1].Sent, "2\r");
    EXPECT_EQ(exchanges[1].Received, "Invalid Command\r>");
    EXPECT_EQ(exchanges[2].Sent, "S1\r");
    EXPECT_EQ(exchanges[2].Received, "KORVANE\r>");
}

TEST(WireTrace, AWrittenTraceReadsBackWhole) {
    // The process id in the name keeps parallel runs of the test from sharing a file.
    const std::string path = testing::TempDir() + "k740-trace-" + std::to_string(getpid());
    {
        WireTraceWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, &error)) << error;
        // SecondsNow supplies the time stamps. The only check on them below is that they never
        // decrease.
        EXPECT_TRUE(writer.Write({writer.SecondsNow(), 19200, TraceEventKind::Open, "/dev/x"}));
        EXPECT_TRUE(writer.Write({writer.SecondsNow(), 19200, TraceEventKind::Sent, "2\r"}));
        // Already on disk before the writer is gone.
        std::vector<TraceEvent> soFar;
        // Reading while the writer is still open shows that each Write reaches the file at once,
        // not when the writer is destroyed.
        ASSERT_TRUE(ReadWireTrace(path, &soFar, &error)) << error;
        EXPECT_EQ(soFar.size(), 2u);
    }
    std::vector<TraceEvent> events;
    std::string error;
    ASSERT_TRUE(ReadWireTrace(path, &events, &error)) << error;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Bytes, "2\r");
    EXPECT_LE(events[0].Seconds, events[1].Seconds);

    // The bad line is the fourth because the file holds a header line and two events. Its \xZZ
    // escape makes ParseTraceEvent fail, and the error names the file, the line and its text.
    std::ofstream(path, std::ios::app) << "0.5 19200 > \\xZZ\n";
    EXPECT_FALSE(ReadWireTrace(path, &events, &error));
    EXPECT_EQ(error, path + ": line 4: not an event: 0.5 19200 > \\xZZ");
    // A fresh ofstream truncates the file, so its first line is no longer the header. The error
    // quotes the header a trace must begin with.
    std::ofstream(path) << "flow log\n";
    EXPECT_FALSE(ReadWireTrace(path, &events, &error));
    EXPECT_EQ(error, path + ": line 1: not a wire trace (it begins \"k740 wire trace 1\")");
    ::unlink(path.c_str());

    WireTraceWriter nowhere;
    // The parent folder is missing, so Open fails and adds the system's error text. A writer whose
    // Open failed then refuses every Write.
    EXPECT_FALSE(nowhere.Open(path + "/in/no/folder", &error));
    EXPECT_EQ(error, "cannot write the trace " + path + "/in/no/folder: No such file or directory");
    EXPECT_FALSE(nowhere.Write({0, 0, TraceEventKind::Close, ""}));
}

// The code's argument never reaches a trace, however the command was cased, spaced or split
// into writes; the reply to the unlock is masked too, and nothing else is touched.
TEST(WireTrace, TheUnlockCodeIsMaskedWhateverSentIt) {
    struct Case {
        std::vector<std::string> writes;
        std::vector<std::string> traced;
    };
    // Spaces around '=' are dropped along with the argument, and the masked text is always four
    // stars here. In the split case the mask remembers across writes that an argument has started:
    // "43" becomes the stars and "21" is removed. Text after the carriage return is untouched. A
    // bare FLOK, digits in another command and ~FLOKX pass unchanged.
    const Case cases[] = {
        {{"FLOK=4321\r"}, {"FLOK=****\r"}},
        {{"flok = 4321\r"}, {"flok =****\r"}},
        {{"FL", "OK=43", "21\r"}, {"FL", "OK=****", "\r"}},
        {{"FLOK=1111\rV13\r"}, {"FLOK=****\rV13\r"}},
        {{"FLOK\r", "V5=43.21\r", "~FLOKX=1\r"}, {"FLOK\r", "V5=43.21\r", "~FLOKX=1\r"}},
    };
    for (const Case& c : cases) {
        // A new mask for each case, because it carries state from one write to the next.
        UnlockCodeMask mask;
        std::vector<std::string> traced;
        for (const std::string& write : c.writes) {
            traced.push_back(mask.Sent(write));
        }
        EXPECT_EQ(traced, c.traced) << c.writes.front();
    }
    // MaskUnlockCode masks one complete text without keeping any state.
    EXPECT_EQ(MaskUnlockCode("FLOK=9876\r"), "FLOK=****\r");

    UnlockCodeMask mask;
    mask.Sent("FLOK=4321\r");
    // Only the reply that follows an unlock command is masked. After "V13\r" is sent, a reply that
    // happens to contain 4321 comes through as it arrived.
    EXPECT_EQ(mask.Received("FLOK=4321 OK\r>"), "FLOK=**** OK\r>");
    mask.Sent("V13\r");
    EXPECT_EQ(mask.Received("14321.0\r>"), "14321.0\r>");  // another reply: left as it came
}

// A trace is private to its owner, and never replaces a file or writes through a link: one
// planted in a shared folder would otherwise have the trace written over its target.
TEST(WireTrace, ATraceIsANewPrivateFileAndNeverFollowsALink) {
    const std::string folder = testing::TempDir() + "k740-trace-files-" + std::to_string(getpid());
    ::mkdir(folder.c_str(), 0700);
    const std::string fresh = folder + "/fresh";
    const std::string existing = folder + "/existing";
    const std::string link = folder + "/link";
    const std::string dangling = folder + "/dangling";
    std::ofstream(existing) << "someone's data\n";
    // One link points to an existing file, and a dangling one points to a target that does not
    // exist.
    ASSERT_EQ(::symlink(existing.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink((folder + "/target").c_str(), dangling.c_str()), 0);

    // With the mask cleared, the mode checked below is exactly the one Open asked for. The saved
    // mask is restored right after.
    const mode_t umask = ::umask(0);  // the mode the trace asks for, not the user's mask
    std::string error;
    {
        WireTraceWriter writer;
        EXPECT_TRUE(writer.Open(fresh, &error)) << error;
    }
    ::umask(umask);
    struct stat status {};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Refused: the file just created, a plain existing file, a link to it and a dangling link. All
    // four give the same message.
    for (const std::string& refused : {fresh, existing, link, dangling}) {
        WireTraceWriter writer;
        EXPECT_FALSE(writer.Open(refused, &error)) << refused;
        EXPECT_EQ(error, "cannot write the trace " + refused +
                             ": it exists already (a trace never replaces a file)");
    }
    std::ifstream in(existing);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "someone's data");
    // The dangling link's target is still missing, so Open did not create a file through the link.
    EXPECT_NE(::access((folder + "/target").c_str(), F_OK), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
