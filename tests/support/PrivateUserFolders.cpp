// Every test program keeps what the programs it runs remember (the rates ports answered at) in a
// configuration folder of its own, and what they tell each other while they run (control
// sockets, where front ends' windows stand, announced ports) in a runtime folder of its own, both
// removed when it ends: never the user's, and never shared with another test running beside it,
// whose front ends would otherwise be seen as the user's other front ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string kConfigFolder = "/tmp/k740-test-config-" + std::to_string(::getpid());

const bool kPrivateFolders = [] {
    ::setenv("XDG_CONFIG_HOME", kConfigFolder.c_str(), 1);
    static std::string runtimeFolder = "/tmp/k740-test-runtime-XXXXXX";
    if (::mkdtemp(runtimeFolder.data()) != nullptr) {  // made 0700, as a runtime folder is
        ::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(kConfigFolder, ignored);
        std::filesystem::remove_all(runtimeFolder, ignored);
    });
    return true;
}();

}  // namespace
