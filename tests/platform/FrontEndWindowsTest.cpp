// Where the other front ends stand: what one announces another reads, until it withdraws or
// ends; nothing but an announcement of a running process of the user's is read, and a folder
// that others may write is not used at all.

#include "platform/FrontEndWindows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/OwnRuntimeFolder.h"

namespace {

const QRect kFrame(200, 75, 320, 260);
const QRect kDigits(212, 143, 267, 198);

std::optional<FrontEndWindow> WindowOf(pid_t pid) {
    for (const FrontEndWindow& window : OtherFrontEndWindows()) {
        if (window.Pid == pid) {
            return window;
        }
    }
    return std::nullopt;
}

// Another process that announces a window, then withdraws it or simply ends, when told.
class OtherFrontEnd {
  public:
    enum class Ending { Withdraws, JustEnds };
    explicit OtherFrontEnd(Ending ending) {
        int ready[2];
        int done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(done[1]);
            const char ok = AnnounceFrontEndWindow(kFrame, kDigits) ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            char ignored = 0;
            (void)!read(done[0], &ignored, 1);  // until told to go
            if (ending == Ending::Withdraws) {
                WithdrawFrontEndWindow();
            }
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        done_ = done[1];
        char ok = 0;
        announced_ = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~OtherFrontEnd() { End(); }
    OtherFrontEnd(const OtherFrontEnd&) = delete;
    OtherFrontEnd& operator=(const OtherFrontEnd&) = delete;

    void End() {
        if (done_ >= 0) {
            close(done_);
            done_ = -1;
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    bool Announced() const { return announced_; }

  private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool announced_ = false;
};

class FrontEndWindowsTest : public testing::Test {
  protected:
    std::filesystem::path Folder() const { return runtime_ / "k740-windows"; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Folder() / name) << text;
    }

    OwnRuntimeFolder runtimeFolder_{"k740-windows-test"};
    const std::filesystem::path& runtime_ = runtimeFolder_.Path();
};

TEST_F(FrontEndWindowsTest, ReadUntilWithdrawnOrEnded) {
    for (const auto ending : {OtherFrontEnd::Ending::Withdraws, OtherFrontEnd::Ending::JustEnds}) {
        SCOPED_TRACE(ending == OtherFrontEnd::Ending::Withdraws ? "withdraws" : "just ends");
        OtherFrontEnd other(ending);
        ASSERT_TRUE(other.Announced());
        const std::optional<FrontEndWindow> seen = WindowOf(other.Pid());
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->Frame, kFrame);
        EXPECT_EQ(seen->Digits, kDigits);
        other.End();
        EXPECT_FALSE(WindowOf(other.Pid()).has_value());
        // Gone from the folder too, either way.
        EXPECT_FALSE(std::filesystem::exists(Folder() / std::to_string(other.Pid())));
    }
}

TEST_F(FrontEndWindowsTest, OwnWindowIsNotAnother) {
    ASSERT_TRUE(AnnounceFrontEndWindow(kFrame, kDigits));
    EXPECT_FALSE(WindowOf(getpid()).has_value());
    WithdrawFrontEndWindow();
    EXPECT_FALSE(std::filesystem::exists(Folder() / std::to_string(getpid())));
}

// Files that a running process's name might carry but that are no announcement of it.
TEST_F(FrontEndWindowsTest, OnlyAnnouncementsAreRead) {
    OtherFrontEnd other(OtherFrontEnd::Ending::Withdraws);
    ASSERT_TRUE(other.Announced());
    const std::string name = std::to_string(other.Pid());
    struct Case {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"words missing", "200 75 320 260 212 143 267 198\n"},
        {"too few numbers", "frame 200 75 320 260 digits 212 143\n"},
        {"an empty frame", "frame 200 75 0 0 digits 212 143 267 198\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(name, c.Text);
        EXPECT_FALSE(WindowOf(other.Pid()).has_value());
    }
    // A FIFO under its name is passed over without waiting for a writer.
    std::filesystem::remove(Folder() / name);
    ASSERT_EQ(mkfifo((Folder() / name).c_str(), 0600), 0);
    EXPECT_FALSE(WindowOf(other.Pid()).has_value());
    std::filesystem::remove(Folder() / name);
}

// A folder that anyone else may write is not the user's own: what is in it is not believed.
TEST_F(FrontEndWindowsTest, AFolderOthersMayWriteIsNotUsed) {
    OtherFrontEnd other(OtherFrontEnd::Ending::Withdraws);
    ASSERT_TRUE(other.Announced());
    ASSERT_TRUE(WindowOf(other.Pid()).has_value());
    ASSERT_EQ(chmod(Folder().c_str(), 0777), 0);
    EXPECT_TRUE(OtherFrontEndWindows().empty());
    chmod(Folder().c_str(), 0700);
}

}  // namespace
