#pragma once
// Collects the link's diagnostics while it lives, in place of whatever hook was installed.

#include <string>

#include "link/LinkLog.h"

class LinkLogCapture {
  public:
    LinkLogCapture() : previous_(SetLinkLogHook(&Collect)) { Collected().clear(); }
    ~LinkLogCapture() { SetLinkLogHook(previous_); }
    LinkLogCapture(const LinkLogCapture&) = delete;
    LinkLogCapture& operator=(const LinkLogCapture&) = delete;

    // Everything logged since the capture started, as formatted.
    std::string Text() const { return Collected(); }

  private:
    static std::string& Collected() {
        static std::string text;
        return text;
    }
    static void Collect(const char* text) { Collected() += text; }

    LinkLogHook previous_;
};
