#pragma once
// Writing palette-index pixels as an indexed PNG: the form F12 saves the screen in, one byte of
// adapter memory per pixel and the adapter's palette, so that the file holds exactly what the
// program drew.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace host {

// Writes palette-index pixels (row by row) as an indexed PNG with this palette (at most 16
// colours). Returns an empty string, or what went wrong.
std::string write_indexed_png(std::FILE* file, int width, int height,
                              std::span<const uint8_t> pixels, std::span<const uint32_t> palette);

}  // namespace host
