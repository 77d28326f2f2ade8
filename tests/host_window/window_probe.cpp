// A small program on the host PC for the window test: it sets the VGA graphics mode, draws a
// pattern of every colour with some text, saves the adapter memory to adapter.raw, and then
// polls like a test loop, appending every key byte it reads to keys.txt, until it is asked
// to end.
#include <cstdio>

#include "host/window/window_screen.h"

int main() {
  host::WindowPc machine;
  pc::Pc& pc = machine.pc();
  pc.video.set_mode(pc::mode_vga_graphics);
  for (int y = 0; y < pc.video.height(); ++y) {
    for (int x = 0; x < pc.video.width(); ++x)
      pc.video.plot(x, y, static_cast<uint8_t>((x / 40 + y / 30 + (x == y)) % 16));
  }
  pc.console.write("F12 saves this screen\r\n");

  std::FILE* raw = std::fopen("adapter.raw.part", "wb");
  if (!raw) return 2;
  const auto memory = pc.video.memory();
  std::fwrite(memory.data(), 1, memory.size(), raw);
  std::fclose(raw);
  std::rename("adapter.raw.part", "adapter.raw");

  while (!pc.console.quit_requested()) {
    if (pc.console.key_waiting()) {
      const int key = pc.console.read_key();
      if (key == pc::key_quit) break;
      if (std::FILE* keys = std::fopen("keys.txt", "ab")) {
        std::fputc(key, keys);
        std::fclose(keys);
      }
    }
    pc.console.idle(10);
  }
  pc.video.set_mode(pc::mode_default);
  return 0;
}
