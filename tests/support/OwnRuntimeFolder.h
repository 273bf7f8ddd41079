#pragma once
// A runtime folder of the test's own for as long as it lives: XDG_RUNTIME_DIR points into a new
// folder under /tmp, and is given back, and the folder removed, at the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class OwnRuntimeFolder {
  public:
    explicit OwnRuntimeFolder(const char* prefix) {
        if (const char* old = std::getenv(kVariable)) {
            old_ = old;
        }
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
        setenv(kVariable, pattern.c_str(), 1);
    }
    OwnRuntimeFolder(const OwnRuntimeFolder&) = delete;
    OwnRuntimeFolder& operator=(const OwnRuntimeFolder&) = delete;
    ~OwnRuntimeFolder() {
        if (old_) {
            setenv(kVariable, old_->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

  private:
    static constexpr const char* kVariable = "XDG_RUNTIME_DIR";
    std::filesystem::path path_;
    std::optional<std::string> old_;
};
