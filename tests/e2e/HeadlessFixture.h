/*
 * Runs the front end as a child process with no display, inside a private runtime directory, and
 * talks to it over its Unix control socket with one-line JSON requests and replies. SetUp must run
 * first: it creates that directory and points XDG_RUNTIME_DIR at it, and SocketPath builds the
 * socket name from it and the child's pid. StartFrontEnd polls State every 100 ms, each time
 * through a fresh SocketClient, until Serving holds, and gives up after 60 seconds with the
 * child's stderr attached. TearDown stops the child with SIGTERM before it removes the error file
 * and directories.
 */
#pragma once
// A headless k740, started as a service manager starts it, on a simulated instrument served from
// the test process, and plain blocking clients of its control socket, as a script in any
// language would be.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/FinishedRun.h"

// One connection to a front end's control socket.
class SocketClient {
  public:
    explicit SocketClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // A failed connect is only recorded here. Send on the unconnected socket then fails, so
        // Ask returns an empty object.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketClient() { ::close(fd_); }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    bool Connected() const { return connected_; }

    bool Send(const std::string& lines) {
        size_t sent = 0;
        while (sent < lines.size()) {
            // MSG_NOSIGNAL turns a peer that has closed into an error return rather than a SIGPIPE
            // that would end the test process. The loop resends whatever a partial send left over.
            const ssize_t n = ::send(fd_, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // The next reply line as a JSON object; empty when none came in time.
    QJsonObject NextReply(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Bytes after the first newline stay in input_, so a second reply that arrived in the
            // same recv is returned by the next call.
            const size_t end = input_.find('\n');
            if (end != std::string::npos) {
                const std::string line = input_.substr(0, end);
                input_.erase(0, end + 1);
                // A line that is not a JSON object gives an empty object, the same as a timeout.
                return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            }
            // The timeout is one deadline across every wait. For example, after 4 s of a 10 s
            // timeout, the next poll gets 6 s.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            // A closed peer (0) or a read error ends the wait with an empty object.
            if (got <= 0) {
                return {};
            }
            input_.append(buffer, static_cast<size_t>(got));
        }
    }

    QJsonObject Ask(const std::string& request,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return Send(request + "\n") ? NextReply(timeout) : QJsonObject{};
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string input_;
};

class HeadlessFixture : public testing::Test {
  protected:
    void SetUp() override {
        // The pid in the name keeps test processes that run at the same time apart.
        runtime_ = testing::TempDir() + "k740-headless-runtime-" + std::to_string(::getpid());
        ::mkdir(runtime_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        StopFrontEnd();
        ::unlink(ErrorsPath().c_str());
        ::rmdir((runtime_ + "/k740").c_str());
        ::rmdir(runtime_.c_str());
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // `k740 ARGUMENTS...` with no display at all; returns once its socket serves a front end
    // connected to its instrument with the active gas's range read.
    void StartFrontEnd(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{K740_APP_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        frontEnd_ = ::fork();
        ASSERT_GE(frontEnd_, 0);
        // In the child, the display variables are cleared so that no display can be found. stderr
        // goes to ErrorsPath so that a start that fails can report why.
        if (frontEnd_ == 0) {
            ::unsetenv("QT_QPA_PLATFORM");
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            std::vector<char*> pointers;
            for (std::string& argument : argv) {
                pointers.push_back(argument.data());
            }
            pointers.push_back(nullptr);
            ::dup2(::open(ErrorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
            ::execv(K740_APP_PATH, pointers.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Serving()) {
            // A fatal assertion only returns from this helper, so callers wrap it in
            // ASSERT_NO_FATAL_FAILURE.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the front end never served: " << ReadWholeFile(ErrorsPath());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // SIGTERM, as a service manager stops it: the instrument gets its own rate back.
    void StopFrontEnd() {
        // The guard skips a child that was never forked or was already stopped, so TearDown can
        // call this after a test has done so.
        if (frontEnd_ > 0) {
            ::kill(frontEnd_, SIGTERM);
            ::waitpid(frontEnd_, nullptr, 0);
            frontEnd_ = -1;
        }
    }

    std::string SocketPath() const {
        return runtime_ + "/k740/app-" + std::to_string(frontEnd_) + ".sock";
    }

    QJsonObject State() {
        SocketClient client(SocketPath());
        return client.Ask(R"({"op":"state"})", std::chrono::seconds(10)).value("state").toObject();
    }

    // A connection alone is not enough: the units and the 10.0 full scale must also have been
    // read.
    bool Serving() {
        const QJsonObject state = State();
        return state.value("connection") == "connected" && state.value("units") == "SLM" &&
               state.value("full_scale") == 10.0;
    }

    std::string ErrorsPath() const { return runtime_ + "/front-end.err"; }

    std::string runtime_;
    pid_t frontEnd_ = -1;
};
