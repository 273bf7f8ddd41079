#pragma once
// The program's own diagnostics: one Qt logging category per subsystem, all off by default.
// QT_LOGGING_RULES="k740.*=true" (or "k740.link=true", ...) turns them on; they go to standard
// error, or wherever the Qt message handler sends them.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(LogLink)     // "k740.link": the serial line and the instrument
Q_DECLARE_LOGGING_CATEGORY(LogWorker)   // "k740.worker": connections and serial errors
Q_DECLARE_LOGGING_CATEGORY(LogControl)  // "k740.control": the control socket's clients
