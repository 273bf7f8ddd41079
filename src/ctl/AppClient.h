#pragma once
// k740ctl's way to a running front end: "app" names the one running, "app:PORT" the one holding
// PORT when several run, "unix:PATH" the one whose socket is at PATH (a socket forwarded from
// another machine). Requests and replies are JSON lines on its control socket.

#include <QJsonObject>
#include <chrono>
#include <string>

#include "ctl/RunProgram.h"

bool IsAppTarget(const std::string& target);

class AppClient {
  public:
    AppClient() = default;
    ~AppClient();
    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;

    // Connects to the front end the target names; false with the reason in *error. A socket
    // left by a front end that was killed is removed on the way; one that does not answer
    // within 5 s is passed over.
    bool Connect(const std::string& target, std::string* error);
    const std::string& SocketPath() const { return path_; }

    // One request and its reply; an empty object when the front end went away or gave no
    // reply in time (5 s for what it answers by itself, longer for what waits for the
    // instrument), and from then on: a front end that does not answer is given up.
    QJsonObject Ask(const QJsonObject& request);
    // The same, asked again a few times a second while the front end says it is busy, for up to
    // its own reply wait: the last reply.
    QJsonObject AskWhileBusy(const QJsonObject& request);

    // Why the front end was given up: it ended (its socket was closed), or it did not answer.
    enum class Loss { None, Exited, NoAnswer };
    Loss GivenUp() const { return givenUp_; }

    enum class Next { Message, Stopped, Gone };
    // The next message the front end sends of its own (a watch row); Stopped when a stop
    // signal (held by the caller) came first.
    Next NextMessage(QJsonObject* message);

  private:
    // The socket at the path, which must answer as a front end does.
    bool ConnectToSocket(const std::string& path, std::string* error);
    // 0, or the errno value of the failed connection.
    int ConnectTo(const std::string& path);
    void Close();
    // Closes the connection to a front end given up on, and says why.
    void GiveUp(Loss why);
    // What the front end has sent since, taken into the input; false once it has gone.
    bool ReceiveMore();
    bool TakeLine(std::string* line);
    enum class Wait { Readable, Stopped, TimedOut, Gone };
    Wait WaitReadable(std::chrono::steady_clock::time_point deadline, bool stopOnSignal);

    int fd_ = -1;
    Loss givenUp_ = Loss::None;
    std::string path_;
    std::string input_;
};

// The front end's instrument as a setpoint target: setpoints take the setpoint window's path.
class AppTarget : public SetpointTarget {
  public:
    explicit AppTarget(AppClient& client) : client_(client) {}
    bool ReadStart(const char* command, InstrumentStart* start) override;
    SetpointSent SendSetpoint(double percent) override;
    bool ReadFlow(float* percent) override;
    LinkState Link() override;
    bool Settled(double percent) override;  // kept 3 s by a front end that stays connected

  private:
    AppClient& client_;
};
