/*
 * Checks the image, converts the palette, then has libpng write header, palette and rows to a file
 * the caller opened and still has to close. A libpng error jumps back into the writer, which frees
 * the png structs and returns the message kept in PngError.
 */
#include "host/window/indexed_png.h"

#include <png.h>

#include <csetjmp>

namespace host {
namespace {

struct PngError {
  char message[200] = "";
};

// libpng requires that an error handler does not return, so this one copies the text, cut to 199
// characters, and jumps to the setjmp point.
void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(error->message, sizeof error->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

std::string write_indexed_png(std::FILE* file, int width, int height,
                              std::span<const uint8_t> pixels, std::span<const uint32_t> palette) {
  // Widening width first keeps the product from overflowing int.
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height ||
      palette.empty() || palette.size() > 16)
    return "no image to save";
  const int count = static_cast<int>(palette.size());
  // The smallest depth that holds every index: 2 colours take 1 bit, 3 take 2, 5 to 16 take 4.
  const int bit_depth = count <= 2 ? 1 : count <= 4 ? 2 : 4;
  png_color colours[16];
  for (int i = 0; i < count; ++i) {
    // Entries are 0xRRGGBB: 0xAA5500 gives red AA, green 55, blue 00.
    colours[i].red = static_cast<png_byte>(palette[i] >> 16);
    colours[i].green = static_cast<png_byte>(palette[i] >> 8);
    colours[i].blue = static_cast<png_byte>(palette[i]);
  }

  PngError error;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  // libpng reports errors by longjmp: nothing between here and the end owns a resource.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return error.message;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, count);
  png_write_info(png, info);
  png_set_packing(png);  // one index per byte in, bit_depth bits per pixel in the file
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels.data() + static_cast<size_t>(y) * width);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace host
