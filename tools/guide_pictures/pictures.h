#pragma once
// The screens that the technician's guide (docs/guide.md) shows, each drawn by a whole touchtest
// (or touchcal) run on the virtual PC: a touch controller model on COM1, keys typed at set times,
// the screen taken as it stood at one moment. The same code always draws the same pixels, so the
// pictures in docs/img/ can be checked against what the program draws today.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace guide {

struct Picture {
  std::string name;  // file name under docs/img/, e.g. "linear.png"
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;    // one palette index per pixel, row by row
  std::vector<uint32_t> palette;  // 0xRRGGBB: the adapter's
};

// Every picture of the guide, in a fixed order. With a directory, the sessions of the panel
// test are recorded there as captures, for touchreport: panel-good.txt (the straight panel)
// and panel-sagging.txt (the one whose middle sags), each starting at the same fixed time.
std::vector<Picture> draw_pictures(const std::filesystem::path& capture_dir = {});

// The names of the captures that draw_pictures records.
inline const std::vector<std::string> capture_names = {"panel-good.txt", "panel-sagging.txt"};

}  // namespace guide
