// scripts/guide-pictures.sh draws again exactly what docs/ holds: run into a fresh directory
// with the programs of this build, it leaves the same files in img/ and examples/ as the
// committed ones, each picture with the same pixels (decoded, so that a different zlib cannot
// make a difference) and each capture with the same bytes. This covers touchreport's page,
// which only the script makes (touchreport's PDF, rendered by pdftoppm).

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/process.h"
#include "tests/support/work_dir.h"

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

}  // namespace
