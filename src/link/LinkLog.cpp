#include "link/LinkLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// A reply quoted in full fits: the text buffer's size and the words around it.
constexpr int kLogTextSize = 8192;

std::atomic<LinkLogHook> Hook{nullptr};

}  // namespace

LinkLogHook SetLinkLogHook(LinkLogHook hook) {
    return Hook.exchange(hook);
}

void LinkLog(const char* format, ...) {
    const LinkLogHook hook = Hook.load();
    if (hook == nullptr) {
        return;
    }
    char text[kLogTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    hook(text);
}
