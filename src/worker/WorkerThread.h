#pragma once
// The device worker: owns the serial port, connects, carries out queued requests one per pass
// and posts the results to the main window.

#include <atomic>
#include <cstdint>

#include "platform/Window.h"

constexpr int kPortNameSize = 100;

struct WorkerParams {
    WindowHandle MainWindow = nullptr;
    std::atomic<uint32_t> PortHandle{0};
    std::atomic<int> StopRequest{0};
    std::atomic<int> Connected{0};
    std::atomic<int> ConnectFailed{0};
    std::atomic<int> SimulatedMode{0};
    std::atomic<int> Running{0};
    char PortName[kPortNameSize] = {};
    // What the simulated mode reads of the GUI's state, mirrored here so the worker never reads
    // a GUI variable while the GUI thread writes it.
    std::atomic<float> SimSetPoint{0.0f};
    std::atomic<int> SimGraphOpen{0};
};

extern WorkerParams ThreadParams;

// Capacity of a text reply destination; the command window's answers need the largest.
constexpr int kUserCmdResultSize = 5000;

// Stores a text reply into a request's destination by its reply format: text copied within the
// capacity (NUL included), a number parsed ("%d", "%f", "x%x") or, when there is none, nothing.
void StoreTextReply(const char* reply, uint32_t format, void* destination, uint32_t capacity);

// The thread body; its argument is the address of ThreadParams.
void WorkerThreadFunction(WorkerParams* params);

// GUI side. Starts a thread doing what WorkerThreadFunction(&ThreadParams) does, unless one is
// running; false when a worker is already running or no thread could be started. The running
// flag is set before the thread exists, so a stop asked for at once is not lost. MainWindow and
// PortName (and SimulatedMode) must be set before.
bool StartWorkerThread();
// Asks the worker to stop and waits until it has ended (its running flag is 0); returns at once
// when no worker runs. A request in progress is finished first.
void StopWorkerThread();
