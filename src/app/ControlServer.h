#pragma once
// The local control interface's server side (the protocol: app/ControlProtocol.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/ControlProtocol.h"
#include "platform/Window.h"

// The folder the sockets live in (created 0700 when missing), or empty when no private one can
// be had.
std::string ControlSocketFolder();

// Starts listening for the main window; the socket goes when the program ends. False (and a
// line on standard error) when it cannot listen: the front end works on without it.
bool StartControlServer(WindowHandle mainWindow);
void StopControlServer();
// The path listened on, empty when not listening.
std::string ControlSocketPath();

// The main window hands over each MSG_CONTROL_CMD_REPLY: its request's id, whether the
// instrument answered, and the text it carried.
void ControlCommandReplied(uint32_t id, bool answered, const std::string& text);

// What the server holds for requests not answered yet or not back from the request queue yet.
struct ControlBacklog {
    size_t Requests = 0;
    size_t Bytes = 0;
};
ControlBacklog ControlServerBacklog();
