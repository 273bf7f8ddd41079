/*
 * Queues a text command, passing IgnoreResult and its size as where the reply goes.
 */
#include "app/QueueCommand.h"

#include "platform/Messages.h"
#include "worker/SerialCmdQ.h"

void QueueCommand(const char* command) {
    EnqueueThreadMsg(REQ_TEXT_COMMAND, command, MSG_IGNORED_REPLY, FMT_TEXT, IgnoreResult,
                     sizeof IgnoreResult);
}
