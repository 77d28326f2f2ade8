#pragma once
// touchtest reads and writes ts.def in the current directory, so a test that runs it works in
// a directory of its own: a fresh temporary directory, current for the life of the object,
// removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace test_support {

// ts.def as touchtest writes it, with H and V at 12.
inline constexpr const char* tolerances_12_12 = "  12  12\n";

class WorkDir {
 public:
  // With ts_def, the directory starts with a ts.def of that content.
  explicit WorkDir(const char* ts_def = nullptr) : previous_(std::filesystem::current_path()) {
    std::string name = (std::filesystem::temp_directory_path() / "touchtest-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary directory";
      return;
    }
    path_ = name;
    std::filesystem::current_path(path_);
    if (ts_def != nullptr) {
      std::FILE* f = std::fopen("ts.def", "w");
      if (f == nullptr) {
        ADD_FAILURE() << "cannot write ts.def";
        return;
      }
      std::fputs(ts_def, f);
      std::fclose(f);
    }
  }
  ~WorkDir() {
    std::filesystem::current_path(previous_);
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace test_support
