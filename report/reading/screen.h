#pragma once
// What the program is doing, as far as its keys and its line tell: the screen the reading of a
// capture follows (capture_reader.cpp), which decides who takes the controller's bytes and what
// a key does.

namespace report {

enum class Screen { connecting, error_screen, test_loop, free_drawing, tolerance_entry, ended };

}  // namespace report
