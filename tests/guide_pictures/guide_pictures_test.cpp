// The pictures in docs/img/ are the screens the program draws today: each is drawn again by its
// whole-program run on the virtual PC, written as F12 writes a screen, and compared with the
// committed file, pixel for pixel and colour for colour; the sessions recorded on the way are
// the captures in docs/examples/, byte for byte. A drawing that changes makes this fail until
// scripts/guide-pictures.sh has drawn the pictures again.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/window/indexed_png.h"
#include "tests/support/png_file.h"
#include "tests/support/work_dir.h"
#include "tools/guide_pictures/pictures.h"

namespace {

const std::filesystem::path source_dir = TB_SOURCE_DIR;
const std::filesystem::path image_dir = source_dir / "docs" / "img";
const std::filesystem::path example_dir = source_dir / "docs" / "examples";

// The pictures made by other means than a screen of the virtual PC: touchreport's pages, which
// the script renders from the panels' captures (checked by the host test of the script).
const std::set<std::string> made_elsewhere = {"report.png", "report-comparison.png",
                                              "report-criteria.png"};

std::string describe_difference(const host_harness::Png& drawn,
                                const host_harness::Png& committed) {
  if (drawn.width != committed.width || drawn.height != committed.height)
    return "drawn " + std::to_string(drawn.width) + " x " + std::to_string(drawn.height) +
           ", committed " + std::to_string(committed.width) + " x " +
           std::to_string(committed.height);
  if (drawn.palette != committed.palette) return "the palettes differ";
  int differ = 0;
  int first_x = -1;
  int first_y = -1;
  for (int y = 0; y < drawn.height; ++y)
    for (int x = 0; x < drawn.width; ++x)
      if (drawn.at(x, y) != committed.at(x, y) && differ++ == 0) {
        first_x = x;
        first_y = y;
      }
  if (differ == 0) return {};
  return std::to_string(differ) + " pixels differ, the first at (" + std::to_string(first_x) +
         ", " + std::to_string(first_y) + ")";
}

TEST(GuidePictures, CommittedPicturesAreWhatTheCodeDrawsNow) {
  test_support::WorkDir dir;
  for (const guide::Picture& picture : guide::draw_pictures(dir.path())) {
    SCOPED_TRACE(picture.name);
    std::FILE* file = std::fopen(picture.name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(host::write_indexed_png(file, picture.width, picture.height, picture.pixels,
                                      picture.palette),
              "");
    std::fclose(file);

    host_harness::Png drawn;
    host_harness::Png committed;
    ASSERT_TRUE(host_harness::read_png(picture.name, drawn));
    ASSERT_TRUE(host_harness::read_png(image_dir / picture.name, committed))
        << "docs/img/" << picture.name << " is missing; run scripts/guide-pictures.sh";
    EXPECT_EQ(describe_difference(drawn, committed), "")
        << "docs/img/" << picture.name
        << " is not what the program draws now; run scripts/guide-pictures.sh";
  }
  for (const std::string& name : guide::capture_names) {
    SCOPED_TRACE(name);
    const std::string recorded = host_harness::slurp(dir.path() / name);
    EXPECT_FALSE(recorded.empty());
    EXPECT_TRUE(recorded == host_harness::slurp(example_dir / name))
        << "docs/examples/" << name
        << " is not the session the program records now; run scripts/guide-pictures.sh";
  }
}

// The names of the pictures a Markdown text shows: the targets of links "](img/NAME.png)" and
// "](docs/img/NAME.png)".
std::vector<std::string> shown_pictures(const std::string& text) {
  std::vector<std::string> names;
  for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
    size_t start = at + 2;
    if (text.compare(start, 5, "docs/") == 0) start += 5;
    if (text.compare(start, 4, "img/") != 0) continue;
    start += 4;
    const size_t end = text.find(')', start);
    if (end == std::string::npos) break;
    const std::string name = text.substr(start, end - start);
    if (name.size() > 4 && name.ends_with(".png") &&
        name.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
            std::string::npos)
      names.push_back(name);
  }
  return names;
}

// Every picture drawn is shown in the guide or the README, every picture they show exists,
// and docs/img/ holds no picture that nothing draws.
TEST(GuidePictures, EveryPictureIsShownAndEveryShownPictureIsDrawn) {
  std::set<std::string> drawn = made_elsewhere;
  for (const guide::Picture& picture : guide::draw_pictures()) drawn.insert(picture.name);

  std::set<std::string> shown;
  for (const char* document : {"docs/guide.md", "README.md"}) {
    const std::string text = host_harness::slurp(source_dir / document);
    ASSERT_FALSE(text.empty()) << document;
    for (const std::string& name : shown_pictures(text)) shown.insert(name);
  }
  for (const std::string& name : shown) {
    EXPECT_TRUE(drawn.contains(name)) << name << " is shown but nothing draws it";
    EXPECT_TRUE(std::filesystem::is_regular_file(image_dir / name)) << name << " is missing";
  }
  for (const std::string& name : drawn)
    EXPECT_TRUE(shown.contains(name)) << name << " is drawn but shown nowhere";
  for (const auto& entry : std::filesystem::directory_iterator(image_dir))
    EXPECT_TRUE(drawn.contains(entry.path().filename().string()))
        << "docs/img/" << entry.path().filename().string() << " is drawn by nothing";
  const std::set<std::string> recorded(guide::capture_names.begin(), guide::capture_names.end());
  for (const auto& entry : std::filesystem::directory_iterator(example_dir))
    EXPECT_TRUE(recorded.contains(entry.path().filename().string()))
        << "docs/examples/" << entry.path().filename().string() << " is recorded by nothing";
}

}  // namespace
