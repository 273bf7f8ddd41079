// The rates ports last answered at, kept in the user's configuration folder.

#include "platform/KnownPortRates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Tests the per-port rate memory. StablePortName picks a lasting name for a serial port,
// RememberPortRate stores the port's last rate under that name in a file in the configuration
// folder, and KnownPortRate reads it back, with 0 meaning nothing is known. The fixture points
// XDG_CONFIG_HOME at a folder under the test temporary folder and builds dev and by-id folders
// there, so the user's own configuration is never touched. Tests check the stored text, its
// newest-first order and length bound, concurrent writers, and a configuration folder that cannot
// be written.
class KnownPortRatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart, and remove_all clears what an interrupted
        // earlier run left behind.
        root_ = fs::path(testing::TempDir()) / ("k740-known-rates-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "by-id");
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root_);
    }
    // A stand-in for a device node: StablePortName only follows links.
    std::string Device(const std::string& name) {
        const fs::path path = root_ / "dev" / name;
        // One zero byte is enough for the path to exist. The returned path is what the tests pass
        // as the port.
        std::ofstream(path).put('\0');
        return path.string();
    }
    std::string Stored() {
        // Returns the whole store as text, or an empty string if the file does not exist.
        std::ifstream in(KnownRatesPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root_;
};

TEST_F(KnownPortRatesTest, AnAdapterIsKnownByItsByIdLinkWhateverItsDeviceIsCalledToday) {
    const std::string device = Device("ttyUSB0");
    const std::string other = Device("ttyUSB1");
    const fs::path byId = root_ / "by-id" / "usb-Korvane_740_A1B2-if00-port0";
    fs::create_symlink(device, byId);
    const fs::path alias = root_ / "dev" / "k740";  // a udev alias of the same device
    fs::create_symlink(device, alias);

    // The device and an alias link to it both resolve to the by-id link that points at the same
    // device, so a port is matched by its resolved target.
    EXPECT_EQ(StablePortName(device, (root_ / "by-id").string()), byId.string());
    EXPECT_EQ(StablePortName(alias.string(), (root_ / "by-id").string()), byId.string());
    EXPECT_EQ(StablePortName(other, (root_ / "by-id").string()), other);  // no link: the device
    const fs::path otherAlias = root_ / "dev" / "k740-bench";
    fs::create_symlink(other, otherAlias);
    // An alias with no by-id entry comes back as the alias itself, not as the device it points to.
    EXPECT_EQ(StablePortName(otherAlias.string(), (root_ / "by-id").string()), otherAlias.string());
    // Nothing lasting: a port that is not there, a pseudo-terminal.
    EXPECT_EQ(StablePortName(root_.string() + "/none"), "");
    EXPECT_EQ(StablePortName("/dev/pts/ptmx"), "");
    EXPECT_FALSE(RememberPortRate("/dev/pts/ptmx", 9600));
}

TEST_F(KnownPortRatesTest, TheLastRateIsKeptPerPortTheMostRecentFirst) {
    const std::string first = Device("ttyS0");
    const std::string second = Device("ttyS1");
    // A port that was never remembered reads as 0.
    EXPECT_EQ(KnownPortRate(first), 0u);
    ASSERT_TRUE(RememberPortRate(first, 19200));
    ASSERT_TRUE(RememberPortRate(second, 230400));
    ASSERT_TRUE(RememberPortRate(first, 9600));  // replaces, and moves to the front
    EXPECT_EQ(KnownPortRate(first), 9600u);
    EXPECT_EQ(KnownPortRate(second), 230400u);
    // One "rate path" line per port, newest first: first moved to the top when its rate changed to
    // 9600.
    EXPECT_EQ(Stored(), "9600 " + first + "\n230400 " + second + "\n");
    struct stat folder {};
    ASSERT_EQ(::stat((root_ / "config" / "k740").c_str(), &folder), 0);
    // The k740 folder is created for the owner only.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(KnownPortRatesTest, AStoreKeepsABoundedListAndSkipsWhatItCannotRead) {
    const std::string device = Device("ttyACM0");
    ASSERT_TRUE(RememberPortRate(device, 57600));
    {
        // Lines the reader cannot use: no number, a zero rate, no path, and a rate too large. The
        // remembered entry is still found among them.
        std::ofstream(KnownRatesPath(), std::ios::app) << "garbage\n0 /dev/x\n115200 \n"
                                                       << "99999999999 /dev/y\n";
    }
    EXPECT_EQ(KnownPortRate(device), 57600u);
    // 100 more ports overflow the bound. The store then holds exactly kKnownPortsKept lines, the
    // unreadable lines are gone after the rewrite, and the first device, now the oldest, has
    // dropped out.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(RememberPortRate(Device("ttyX" + std::to_string(i)), 38400));
    }
    const std::string stored = Stored();
    EXPECT_EQ(static_cast<size_t>(std::count(stored.begin(), stored.end(), '\n')), kKnownPortsKept);
    EXPECT_EQ(stored.find("garbage"), std::string::npos);
    EXPECT_EQ(KnownPortRate(device), 0u);  // the oldest went
    // A newline in the path would break the one-line-per-port format, so the call refuses it.
    EXPECT_FALSE(RememberPortRate(Device("tty\nS9"), 9600));
}

// Programs that remember at the same moment each add to what the others wrote: none is lost,
// and what is left is a whole list.
TEST_F(KnownPortRatesTest, WritersAtOnceLoseNoPort) {
    // Six forked writers each remember 41 times. Rates alternate so that every call changes the
    // stored value and rewrites the file, and each ends on 57600.
    constexpr int kWriters = 6;
    constexpr int kTimes = 40;
    std::vector<std::string> devices;
    for (int i = 0; i < kWriters; ++i) {
        devices.push_back(Device("ttyUSB" + std::to_string(i)));
    }
    std::vector<pid_t> writers;
    for (const std::string& device : devices) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            bool all = true;
            for (int time = 0; time < kTimes; ++time) {  // a new rate each time: each one writes
                all = RememberPortRate(device, time % 2 == 0 ? 9600 : 19200) && all;
            }
            all = RememberPortRate(device, 57600) && all;
            ::_exit(all ? 0 : 1);
        }
        writers.push_back(writer);
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // A child exits 0 only if every one of its RememberPortRate calls returned true.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string stored = Stored();
    for (const std::string& device : devices) {
        EXPECT_EQ(KnownPortRate(device), 57600u) << device << " in\n" << stored;
    }
    // Exactly one line per device: no port lost and none repeated.
    EXPECT_EQ(static_cast<size_t>(std::count(stored.begin(), stored.end(), '\n')), devices.size());
}

TEST_F(KnownPortRatesTest, AFolderThatCannotBeWrittenOnlyMeansNoMemory) {
    // Permission bits do not stop the superuser, so a regular file named config blocks the folder
    // instead.
    if (::geteuid() == 0) {
        // The superuser writes anywhere: a file in the folder's place stands in for it.
        std::ofstream(root_ / "config").put('x');
    } else {
        fs::create_directories(root_ / "config");
        fs::permissions(root_ / "config", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(RememberPortRate(Device("ttyS2"), 9600));
    EXPECT_EQ(KnownPortRate(Device("ttyS2")), 0u);
    // Restores write permission so that TearDown's remove_all can delete the folder.
    fs::permissions(root_ / "config", fs::perms::owner_all);
}

}  // namespace
