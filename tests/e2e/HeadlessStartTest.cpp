// How a front end starts: the rate a port's instrument answered at before is tried first, the
// rates the search passes over are no faults of the link, and a command line that does not make
// sense ends a headless one at once while the window's own arguments work as they always did.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "HeadlessFixture.h"
#include "platform/KnownPortRates.h"
#include "sim/SimInstrument.h"

namespace {

constexpr uint32_t kLastRateSearched = 230400;

// The rate of every probe in a wire trace, in order ("19200", ...).
std::vector<std::string> ProbeRates(const std::string& trace) {
    std::vector<std::string> rates;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with(" > 2\\x0D")) {
            const size_t rate = line.find(' ') + 1;
            rates.push_back(line.substr(rate, line.find(' ', rate) - rate));
        }
    }
    return rates;
}

class HeadlessStart : public HeadlessFixture {
  protected:
    void TearDown() override {
        HeadlessFixture::TearDown();
        ::unlink(TracePath().c_str());
    }
    std::string TracePath() const { return runtime_ + "/start.k740trace"; }
};

// A port with a lasting name (a link to the device, as a udev alias is) whose instrument answered
// at a rate before is probed at that rate first.
TEST_F(HeadlessStart, AKnownPortIsProbedFirstAtItsRememberedRate) {
    sim::SimOptions options;
    options.StartBaud = kLastRateSearched;
    options.LinkPath = testing::TempDir() + "k740-remembered-" + std::to_string(::getpid());
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());
    ASSERT_TRUE(RememberPortRate(instrument.PortPath(), kLastRateSearched));
    ASSERT_NO_FATAL_FAILURE(
        StartFrontEnd({"--headless", instrument.PortPath(), "--trace", TracePath()}));
    const std::vector<std::string> probes = ProbeRates(TracePath());
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes.front(), std::to_string(kLastRateSearched));
}

// An instrument at the rate searched last: every other rate is passed over with a time-out, and
// none of them counts against the link.
TEST_F(HeadlessStart, TheRatesTheSearchPassesOverAreNoFaults) {
    sim::SimOptions options;
    options.StartBaud = kLastRateSearched;
    sim::SimInstrument instrument(options);  // a pseudo-terminal: never remembered, always searched
    ASSERT_TRUE(instrument.Start());
    ASSERT_NO_FATAL_FAILURE(
        StartFrontEnd({"--headless", instrument.PortPath(), "--trace", TracePath()}));
    const std::vector<std::string> probes = ProbeRates(TracePath());
    ASSERT_GE(probes.size(), 6u);
    EXPECT_EQ(probes[5], std::to_string(kLastRateSearched));

    const QJsonObject link = State().value("link").toObject();
    EXPECT_GT(link.value("exchanges").toInteger(), 0);
    EXPECT_EQ(link.value("timeouts"), 0);
    EXPECT_EQ(link.value("failed_reads"), 0);
    EXPECT_EQ(link.value("last_error"), QJsonValue());
}

// Whatever a headless front end's command line does not make sense of ends it at once with the
// reason and the usage (a service must not run on without an option, or on a port named by two
// arguments), before any port is touched.
TEST_F(HeadlessStart, ACommandLineItCannotUseEndsItWithTheUsage) {
    const std::string port = runtime_ + "/no-such-port";
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    const Case cases[] = {
        {{"--headless", port, "--bogus"}, "k740: unknown option for --headless: --bogus"},
        {{"--bogus", "--headless", port}, "k740: unknown option for --headless: --bogus"},
        {{"--headless", port, "-platform", "xcb"},
         "k740: unknown option for --headless: -platform"},
        {{"--headless", port, port},
         "k740: --headless takes one port (or configuration file), not also " + port},
        {{"--headless", "P", "P"},
         "k740: --headless takes one port (or configuration file), not also P"},
        {{"--headless", port, "--log"}, "k740: --log needs a value"},
        {{"--headless", port, "--trace"}, "k740: --trace needs a file"},
        {{"--headless", port, "--give-up"}, "k740: --give-up needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const FinishedRun run = RunToTheEnd(K740_APP_PATH, c.args);
        EXPECT_EQ(run.Exit, 2);
        EXPECT_EQ(run.Err.substr(0, run.Err.find('\n')), c.firstLine);
        EXPECT_NE(run.Err.find("\nUsage: k740 "), std::string::npos) << run.Err;
    }
}

// The window's arguments are as they were: a port, and Qt's own options, which the toolkit takes.
TEST_F(HeadlessStart, TheWindowStillTakesAPortAndTheToolkitsOptions) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"-platform", "offscreen", instrument.PortPath()}));
    EXPECT_EQ(State().value("port").toString().toStdString(), instrument.PortPath());
}

}  // namespace
