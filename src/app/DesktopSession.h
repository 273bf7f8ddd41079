#pragma once
// Whether the toolkit can open windows here, decided before it tries (it aborts when it cannot).

// True when a display server is named (DISPLAY or WAYLAND_DISPLAY set and not empty), or the
// platform asked for (from -platform NAME on the command line, else QT_QPA_PLATFORM) includes
// one that needs no display server: offscreen, minimal, vnc, linuxfb, eglfs and the like. A
// platform text may list several ("wayland;xcb"), each with options ("offscreen:size=...").
bool DesktopSessionAvailable(int argc, char** argv);

// The same decision on given values (nullptr or empty for unset).
bool CanOpenWindows(const char* display, const char* waylandDisplay, const char* platform);
