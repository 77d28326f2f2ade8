// scripts/guide-pictures.sh draws again exactly what docs/ holds: run into a fresh directory
// with the programs of this build, it leaves the same files in img/ and examples/ as the
// committed ones, each picture with the same pixels (decoded, so that a different zlib cannot
// make a difference) and each capture with the same bytes. This covers touchreport's page,
// which only the script makes (touchreport's PDF, rendered by pdftoppm). And what the guide
// says of its example sessions holds on the real program: replayed with --replay in a window,
// the sagging panel's session ends on the picture drawn from it on the virtual PC.

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/process.h"
#include "tests/support/program.h"
#include "tests/support/wait.h"
#include "tests/support/work_dir.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path source_dir = TB_SOURCE_DIR;
const fs::path binary_dir = TB_BINARY_DIR;

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Rgba&) const = default;
};

// Any PNG decoded to 8-bit RGBA; empty when it cannot be read.
Rgba decode(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return out;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels = std::move(pixels);
  return out;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(GuidePicturesScript, DrawsAgainWhatDocsHolds) {
  test_support::WorkDir dir;
  const host_harness::Outcome run =
      host_harness::run_to_end({"/bin/bash", (source_dir / "scripts/guide-pictures.sh").string(),
                                "--no-build", dir.path().string()},
                               {"TB_BUILD_DIR=" + binary_dir.string()}, 60s);
  ASSERT_EQ(run.status, 0) << run.err;

  for (const char* folder : {"img", "examples"}) {
    SCOPED_TRACE(folder);
    const fs::path committed = source_dir / "docs" / folder;
    const fs::path drawn = dir.path() / folder;
    EXPECT_EQ(names_in(drawn), names_in(committed));
    for (const std::string& name : names_in(drawn)) {
      SCOPED_TRACE(name);
      if (name.ends_with(".png")) {
        const Rgba now = decode(drawn / name);
        ASSERT_GT(now.width, 0);
        EXPECT_TRUE(now == decode(committed / name))
            << "docs/" << folder << "/" << name
            << " is not what the script draws now; run scripts/guide-pictures.sh";
      } else {
        EXPECT_TRUE(host_harness::slurp(drawn / name) == host_harness::slurp(committed / name))
            << "docs/" << folder << "/" << name
            << " is not what the script records now; run scripts/guide-pictures.sh";
      }
    }
  }
}

TEST(GuideReplay, TheSaggingPanelsSessionEndsOnItsPicture) {
  if (const std::string missing = host_harness::missing_x_tools(); !missing.empty())
    GTEST_SKIP() << missing;
  host_harness::Png picture;
  ASSERT_TRUE(host_harness::read_png(source_dir / "docs/img/nonlinear.png", picture));
  host_harness::XServer x;
  ASSERT_FALSE(x.display().empty());
  host_harness::Options options;
  options.args = {"--replay", (source_dir / "docs/examples/panel-sagging.txt").string()};
  host_harness::Program program((binary_dir / "touchtest/touchtest").string(), x.display(), {},
                                options);
  ASSERT_TRUE(program.find_window()) << program.output();
  // The session lasts about ten seconds; its screen then stays as it ended.
  host_harness::Png screen;
  const bool same = host_harness::wait_until(
      [&] {
        if (!program.window().screenshot(screen, 5s)) return false;
        if (screen.pixels == picture.pixels) return true;
        std::this_thread::sleep_for(500ms);
        return false;
      },
      40s);
  EXPECT_TRUE(same) << "the last screen is " << program.window().last_screenshot();
  EXPECT_EQ(program.end(), 0) << program.output();
}

}  // namespace
