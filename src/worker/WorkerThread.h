#pragma once
// The device worker: owns the link to the instrument (one per run), connects, carries out queued
// requests one per pass and posts the results to the main window.
//
// Each start is a new run with a number of its own. Every message a run posts carries that
// number and is dropped on delivery unless its run is still the current one, so nothing from a
// run that has been stopped (or replaced) reaches the main window. The worker never writes the
// main window's state: a reply carries its request's id and its answer by value, and the answer
// is stored by the binding the id names (SerialCmdQ.h) on the receiving thread, when the message
// is delivered and before the receiver's procedure sees it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "link/LegacyBoardUtils.h"
#include "platform/PortName.h"
#include "platform/Window.h"

struct WorkerParams {
    WindowHandle MainWindow = nullptr;
    std::atomic<int> StopRequest{0};
    std::atomic<int> Connected{0};
    std::atomic<int> ConnectFailed{0};
    std::atomic<int> SimulatedMode{0};
    std::atomic<int> Running{0};
    // Written by the GUI thread only; each run takes a copy when it starts.
    char PortName[kPortNameSize] = {};
    // What the simulated mode reads of the GUI's state, mirrored here so the worker never reads
    // a GUI variable while the GUI thread writes it.
    std::atomic<float> SimSetPoint{0.0f};
    std::atomic<int> SimGraphOpen{0};
    // Set once before the first run when the program traces its line; every run's link writes
    // to it (one run at a time).
    WireTraceWriter* Trace = nullptr;
};

extern WorkerParams ThreadParams;

// Capacity of a text reply destination; the command window's answers need the largest.
constexpr int kUserCmdResultSize = 5000;

// Stores a text reply into a request's destination by its reply format: text copied within the
// capacity (NUL included), a number parsed ("%d", "%f", "x%x") or, when there is none, nothing.
void StoreTextReply(const char* reply, uint32_t format, void* destination, uint32_t capacity);

// A board state without the valve and setpoint mode words (the legacy model's 40-byte record, and
// the simulated mode's): the destination keeps the ones it holds.
struct BoardStateWithoutModes {
    BoardState State;
};

// The simulated mode's answer to a text request: its value depends on the reply format, which
// only the receiving side knows (the text, the integer 1, the float 0.0, nothing).
struct SimulatedTextReply {};

// What a reply brings back: nothing (the exchange failed: the destination keeps its contents), a
// reply text (stored by the request's format), a board state or a flow reading.
using WorkerAnswerValue = std::variant<std::monostate, std::string, SimulatedTextReply, BoardState,
                                       BoardStateWithoutModes, FlowValues>;

// The answer to the request with this id (0 for a message that answers no request).
struct WorkerAnswer {
    uint32_t Id = 0;
    WorkerAnswerValue Value;
};

// Why the current run's connection failed and the text that says so (the port named); Reason
// None while no failure stands. Set when MSG_CONNECT_FAILED is delivered, cleared when
// MSG_CONNECTED is.
struct ConnectFailureNotice {
    ConnectReason Reason = ConnectReason::None;
    std::string Text;
};

// The event of every message a worker run posts; its lParam is the id of the request it answers
// (0 for none), or for MSG_SERIAL_ERROR the link's error flags.
class WorkerMessageEvent : public PostedMessageEvent {
  public:
    WorkerMessageEvent(uint32_t run, uint32_t message, WorkerAnswer answer);

    uint32_t Run;
    WorkerAnswer Answer;
    ConnectFailureNotice Failure;  // MSG_CONNECT_FAILED only
    // What the run's link has counted so far, and why it is failing (MSG_SERIAL_ERROR); they go
    // to the link's health record on delivery.
    std::optional<LinkCounters> Counters;
    std::string LinkError;

  protected:
    // Drops a message of a run that is no longer current; stores the answer of a current one by
    // its request's binding, which goes with it.
    bool Deliver() override;
};

// True while the reply message being handled brought an answer; false when its exchange failed
// (the destination kept its contents). A handler that must tell a failed exchange from an empty
// answer reads it before it does anything else.
bool DeliveredReplyAnswered();
// The text of the reply message being handled when its request was queued with FMT_CARRIED,
// empty otherwise.
const std::string& DeliveredReplyText();

// The connection failure that stands (GUI thread).
const ConnectFailureNotice& DeliveredConnectFailure();

// GUI side. Starts a new run, unless a worker is running: joins a run that ended by itself (a
// failed connection), empties the request queue, copies the port name and makes the new run the
// current one. The running flag is set before the thread exists, so a stop asked for at once is
// not lost. False when a worker is running or no thread could be started. MainWindow and
// PortName (and SimulatedMode) must be set before.
bool StartWorkerThread();
// Asks the worker to stop, waits until it has ended and joins it; from then on no message of its
// run is delivered. A request in progress is finished first. Returns at once when no worker runs.
void StopWorkerThread();
// True from a start until the next stop: the run's messages are still being delivered. A run that
// failed to connect stays current until it is stopped (joined).
bool WorkerRunIsCurrent();
// The current run's number, 0 when none: a request queued under one number can only be answered
// while that number is current.
uint32_t CurrentWorkerRun();

// Test seam: called on the worker thread after a failed connection has been posted and before
// the run ends, so a test can hold the worker there. Taken by each run at its start.
void SetConnectFailedSeam(std::function<void()> seam);
