#pragma once
// The indexed PNG that F12 writes, read back; and a whole file read into a string.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host_harness {

struct Png {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<uint8_t> pixels;    // one index per byte
  uint8_t at(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0 : pixels[size_t(y) * width + x];
  }
};

// False when the file is missing, not an indexed PNG, or not whole yet.
bool read_png(const std::filesystem::path& path, Png& out);

// The file's bytes; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

}  // namespace host_harness
