#pragma once
// The link's diagnostics. The link writes nowhere itself: a program that wants them installs a
// hook (the front ends forward them to their logging); without one they are dropped.

// Receives each diagnostic as formatted (its line ends included); called on whichever thread
// runs the link.
using LinkLogHook = void (*)(const char* text);

// Installs the hook (nullptr: none); returns the one it replaces.
LinkLogHook SetLinkLogHook(LinkLogHook hook);

// Formats a diagnostic (bounded) and hands it to the hook, if there is one.
void LinkLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
