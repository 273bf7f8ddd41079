// Every test program keeps what the programs it runs remember (the rates ports answered at) in a
// configuration folder of its own, removed when it ends: never in the user's, and never shared
// with another test, whose port names may be the same.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string kFolder = "/tmp/k740-test-config-" + std::to_string(::getpid());

const bool kPrivateConfigHome = [] {
    ::setenv("XDG_CONFIG_HOME", kFolder.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(kFolder, ignored);
    });
    return true;
}();

}  // namespace
