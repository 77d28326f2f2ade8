#pragma once
// The fixture of the fault tests: a private X server and a scratch directory for each test.

#include <gtest/gtest.h>

#include <memory>

#include "tests/host_faults/program.h"

namespace host_faults {

class HostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb::find_program("Xvfb").empty() || xvfb::find_program("xdotool").empty())
      GTEST_SKIP() << "Xvfb or xdotool is not installed (apt-get install xvfb xdotool)";
    server_ = std::make_unique<xvfb::Server>();
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    char dir_template[] = "/tmp/host_faults_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    scratch_ = dir_template;
  }
  void TearDown() override {
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }
  const std::string& display() const { return server_->display(); }

  std::unique_ptr<xvfb::Server> server_;
  fs::path scratch_;
};

}  // namespace host_faults
