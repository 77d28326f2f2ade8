// A text-mode program on the host PC for the terminal test: reads keys and writes each as
// <n> (n = the byte, or -1 for key_quit) until it is asked to end.
#include <cstdio>

#include "host/window/window_screen.h"

int main() {
  host::WindowPc machine;
  pc::Console& console = machine.pc().console;
  for (;;) {
    const int key = console.read_key();
    char text[16];
    std::snprintf(text, sizeof text, "<%d>", key);
    console.write(text);
    if (key == pc::key_quit) return 0;
  }
}
