#include "platform/Logging.h"

// Debug is below each category's default level: off until asked for. Warnings show.
Q_LOGGING_CATEGORY(LogLink, "k740.link", QtInfoMsg)
Q_LOGGING_CATEGORY(LogWorker, "k740.worker", QtInfoMsg)
Q_LOGGING_CATEGORY(LogControl, "k740.control", QtInfoMsg)
