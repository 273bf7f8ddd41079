#pragma once
// The local control interface: while the front end runs, scripts on the same machine (and
// k740ctl's "app" port) reach the instrument through it instead of opening the port themselves.
// It listens on a Unix-domain socket in the user's private runtime folder, never on a network.
// Newline-delimited JSON, one reply per request:
//   {"op":"state"}                      every board-state field, flow and setpoint, gas, range
//   {"op":"setpoint","value":2.5}       in the gas units, or {"op":"setpoint","percent":50}
//   {"op":"command","text":"V13"}       a raw command, refused as the command window refuses it
//   {"op":"watch","interval_ms":500}    a state row every interval until the client leaves
// A request may carry an "id", which its reply repeats as it was written. Every request is
// served on the main window's thread; commands and setpoints go to the instrument through the
// request queue, one at a time per client, the rest waiting in the client's own short queue.
// A setpoint is answered once the instrument has taken it; nothing accepted is dropped unsaid.
// Every error reply says its "kind", so that a script knows whether trying again can help.

#include <cstdint>

// Every running front end has its own socket, "app-<pid>.sock", in the user's private runtime
// folder of this name.
constexpr const char* kControlSocketFolderName = "k740";
constexpr const char* kControlSocketPrefix = "app-";
constexpr const char* kControlSocketSuffix = ".sock";

// Limits a client is held to.
constexpr int kControlMaxLineBytes = 4096;
constexpr int64_t kControlMaxUnsentBytes = 1 << 20;  // a client that stops reading is dropped
constexpr int kControlReplyTimeoutMs = 10000;
constexpr int kControlMinWatchMs = 50;
constexpr int kControlMaxWatchMs = 86400000;
constexpr int kControlDefaultWatchMs = 1000;
// Requests for the instrument that wait behind a client's one in hand; more are refused "busy".
constexpr int kControlMaxWaiting = 16;
// Raised when a reply changes in a way a script must know of.
constexpr int kControlProtocolVersion = 4;

// An error reply's "kind": what became of the request.
// The request itself is refused (malformed, against a rule, not for this instrument); nothing
// was sent, and the same request will be refused again.
constexpr const char* kControlRefused = "refused";
// No room for it now (the connection's waiting requests, the request queue); not sent, and it
// may be tried again.
constexpr const char* kControlBusy = "busy";
// No instrument now, also while the front end is getting it back after a line fault.
constexpr const char* kControlNotConnected = "not_connected";
// The instrument did not answer in time; it may still have been carried out.
constexpr const char* kControlNoReply = "no_reply";
