// guide_pictures DIR [CAPTURE_DIR]: draws the guide's pictures (pictures.h) and writes each
// into DIR as the indexed PNG that F12 saves; with CAPTURE_DIR, the panel test's sessions are
// recorded there too. A picture is written beside its final name and renamed over it,
// so an interrupted run leaves the old picture whole.

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/window/indexed_png.h"
#include "tools/guide_pictures/pictures.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: guide_pictures DIR [CAPTURE_DIR]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path capture_dir = argc == 3 ? argv[2] : "";
  for (const guide::Picture& picture : guide::draw_pictures(capture_dir)) {
    const std::filesystem::path path = dir / picture.name;
    const std::filesystem::path part = dir / (picture.name + ".part");
    std::error_code ec;
    std::filesystem::remove(part, ec);  // what an interrupted run left
    std::FILE* file = std::fopen(part.c_str(), "wbx");
    if (file == nullptr) {
      std::perror(part.c_str());
      return 1;
    }
    std::string failure = host::write_indexed_png(file, picture.width, picture.height,
                                                  picture.pixels, picture.palette);
    if (std::fclose(file) != 0 && failure.empty()) failure = "cannot close the file";
    if (failure.empty()) std::filesystem::rename(part, path, ec);
    if (!failure.empty() || ec) {
      std::filesystem::remove(part, ec);
      std::fprintf(stderr, "%s: %s\n", path.c_str(),
                   failure.empty() ? ec.message().c_str() : failure.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
