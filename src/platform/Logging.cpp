#include "platform/Logging.h"

// Debug messages only, and debug is below each category's default level: off until asked for.
Q_LOGGING_CATEGORY(LogLink, "k740.link", QtInfoMsg)
Q_LOGGING_CATEGORY(LogWorker, "k740.worker", QtInfoMsg)
