#pragma once
// F12's screenshot: the adapter's screen as an indexed PNG (its memory and its palette) under
// the first free name screen-0001.png, screen-0002.png, ... in the current directory.

#include "platform/video.h"

namespace host {

// Saves the screen under the next free name, never over an existing file, and says on stderr
// where it went or why it was not saved (a file that could not be written whole is removed).
void save_screenshot(const pc::VideoAdapter& video);

}  // namespace host
