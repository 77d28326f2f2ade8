#pragma once
// The GoogleTest fixture of the host tests that need a window: a private X server for each
// test, skipped where Xvfb or xdotool is not installed; and a scratch directory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/x_server.h"

namespace host_harness {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_x_tools(); !missing.empty()) GTEST_SKIP() << missing;
    server_ = std::make_unique<XServer>();
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    std::string dir = (std::filesystem::temp_directory_path() / "host_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    scratch_ = dir;
  }
  void TearDown() override {
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
  }
  const std::string& display() const { return server_->display(); }

  std::unique_ptr<XServer> server_;
  std::filesystem::path scratch_;
};

}  // namespace host_harness
