// The gas record scan driven by fuzzed instrument answers, for both families of instruments
// (those that keep copies of record 0 in unused slots, and those that are asked whether a record
// is active). The first byte picks the instrument, the second the active gas; the rest are the
// answers, NUL-separated, stored into each request's destination as the worker stores them,
// one request at a time in queue order, with the completion handlers called as the main window
// calls them. The dialog that ends the scan is cancelled as soon as it shows.
// - every destination is a field of a gas record, of its exact size, or the scan's own reply
//   text; the worker's copy never exceeds it (AddressSanitizer sees each byte it may write);
// - a completion queues at most one record's five reads, the whole scan at most every record's
//   reads and the eight activity queries, and the scan has finished when its requests are done;
// - the record texts stay terminated within their fields;
// - the records marked in use, and the records read, are the ones an independent reading of the
//   answers gives.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "app/AppState.h"
#include "fuzz/FuzzSupport.h"
#include "gas/GasTables.h"
#include "gas/SelectGasMain.h"
#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"
#include "platform/Messages.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

constexpr int kDeviceFamilies = 4;  // identity codes 0 to 3
constexpr size_t kReadsPerRecord = 5;
constexpr size_t kActivityQueries = kGasRecordCount - kFirstSavableRecord;
constexpr size_t kMaxScanRequests = kReadsPerRecord * kGasRecordCount + kActivityQueries;
constexpr std::string_view kNotActive = "NOT ACTIVE";

struct Request {
    uint32_t Kind;
    std::string Command;
    uint32_t Reply;
    uint32_t Format;
    void* Destination;
    uint32_t Size;
};

std::deque<Request> Pending;
size_t Queued = 0;

size_t TakeQueued() {
    ThreadMsg request;
    size_t taken = 0;
    while (DequeueThreadMsg(&request) != 0) {
        const ReplyBinding* binding = FindReplyBinding(request.Id);
        Pending.push_back({request.Kind, request.Command, request.ReplyMessage, binding->Format,
                           binding->Destination, binding->Capacity});
        ++taken;
    }
    Queued += taken;
    return taken;
}

template <typename Field>
bool Is(const Request& request, Field& field) {
    return request.Destination == static_cast<void*>(&field) && request.Size == sizeof field;
}

// The record whose field the request fills, or -1.
int RecordOf(const Request& request) {
    for (int n = 0; n < kGasRecordCount; ++n) {
        GasRecord& gas = GasRecords[n];
        const bool text =
            request.Format == FMT_TEXT && (Is(request, gas.Name) || Is(request, gas.Units));
        const bool number =
            request.Format == FMT_FLOAT &&
            (Is(request, gas.FullScale) || Is(request, gas.RefTemp) || Is(request, gas.RefPress));
        if (text || number) {
            return n;
        }
    }
    return -1;
}

bool Terminated(const char* field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

// An unused slot repeats record 0: equal numbers, texts that begin with record 0's.
bool ModelSameAsRecordZero(int n) {
    const GasRecord& base = GasRecords[kCalibrationRecord];
    const GasRecord& gas = GasRecords[n];
    return gas.FullScale == base.FullScale && gas.RefTemp == base.RefTemp &&
           gas.RefPress == base.RefPress && std::string_view(gas.Name).starts_with(base.Name) &&
           std::string_view(gas.Units).starts_with(base.Units);
}

void CancelModalDialog() {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_gas_scan";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // Fires only inside an event loop, that is while the scan's dialog runs modally.
    auto* closer = new QTimer;
    closer->setInterval(0);
    QObject::connect(closer, &QTimer::timeout, &CancelModalDialog);
    closer->start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input{{data, size}};
    ResetAppState();
    ResetGasRecords();
    ClearMsgQueue();
    Pending.clear();
    Queued = 0;
    DeviceID = TakeByte(input) % kDeviceFamilies;
    CurrentActiveGas = TakeByte(input) % kGasRecordCount;
    const bool copiesInUnusedSlots = DeviceID == kDeviceId740BV101 || DeviceID == kDeviceId740V3;

    OnGasSelectionCommand(nullptr);
    FUZZ_CHECK(GasRecordScanRunning());
    FUZZ_CHECK(TakeQueued() == kReadsPerRecord);

    bool recordRead[kGasRecordCount] = {};
    bool asked[kGasRecordCount] = {};
    std::string activity[kGasRecordCount];
    while (!Pending.empty()) {
        const Request request = Pending.front();
        Pending.pop_front();
        const int record = RecordOf(request);
        const bool activityQuery = request.Reply == MSG_GAS_ACTIVITY_REPLY;
        FUZZ_CHECK(request.Kind == REQ_TEXT_COMMAND);
        FUZZ_CHECK(record >= 0 || (activityQuery && request.Format == FMT_TEXT &&
                                   request.Size <= kTextResultSize));
        // Every byte the worker may write must belong to the destination.
        const volatile char* last =
            static_cast<const char*>(request.Destination) + request.Size - 1;
        static_cast<void>(*last);

        const std::string answer = TakeUntil(input, 0);
        StoreTextReply(answer.c_str(), request.Format, request.Destination, request.Size);
        if (request.Reply == MSG_GAS_RECORD_REPLY) {
            FUZZ_CHECK(record >= 0 && Is(request, GasRecords[record].FullScale));
            recordRead[record] = true;
            OnGasRecordReply(nullptr);
        } else if (activityQuery) {
            int asking = -1;
            FUZZ_CHECK(std::sscanf(request.Command.c_str(), "GIA%d", &asking) == 1);
            FUZZ_CHECK(asking >= kFirstSavableRecord && asking < kGasRecordCount);
            FUZZ_CHECK(Terminated(static_cast<const char*>(request.Destination), request.Size));
            asked[asking] = true;
            activity[asking] = static_cast<const char*>(request.Destination);
            OnGasActivityReply(nullptr);
        } else {
            FUZZ_CHECK(request.Reply == MSG_IGNORED_REPLY);
        }
        FUZZ_CHECK(TakeQueued() <= kReadsPerRecord);
        FUZZ_CHECK(Queued <= kMaxScanRequests);
    }
    FUZZ_CHECK(!GasRecordScanRunning());

    for (int n = 0; n < kGasRecordCount; ++n) {
        const GasRecord& gas = GasRecords[n];
        FUZZ_CHECK(Terminated(gas.Name, sizeof gas.Name));
        FUZZ_CHECK(Terminated(gas.Units, sizeof gas.Units));
        bool inUse = false;
        bool read = false;
        if (copiesInUnusedSlots) {
            inUse = !ModelSameAsRecordZero(n);
            read = true;
        } else if (n < kFirstSavableRecord) {
            inUse = true;  // records 0 and 1 are read, not judged
            read = true;
        } else {
            FUZZ_CHECK(asked[n]);
            inUse = !activity[n].starts_with(kNotActive);
            read = inUse;
        }
        FUZZ_CHECK(GasRecordActive[n] == (inUse ? 1 : 0));
        FUZZ_CHECK(recordRead[n] == read);
    }
    return 0;
}
