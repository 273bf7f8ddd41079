/*
 * Writes the text in a loop, resuming after partial writes and EINTR; any other failure truncates
 * the file back to *whole, dropping the partial line.
 */
#include "app/WholeLines.h"

#include <unistd.h>

#include <cerrno>

int AppendWholeLines(int fd, std::string_view text, off_t* whole) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 sets no errno, so it is reported as ENOSPC.
        const int failure = n < 0 ? errno : ENOSPC;
        if (written > 0 && ::ftruncate(fd, *whole) == 0) {
            ::lseek(fd, *whole, SEEK_SET);
        }
        return failure;
    }
    *whole += static_cast<off_t>(written);
    return 0;
}
