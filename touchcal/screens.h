#pragma once
// What touchcal shows: the search for the controller, the error screen, one target at a time
// with its counter and prompt, and the last screen with every target's errors. Drawn straight
// into the adapter's memory: lines, circles and text cells.

#include <cstdint>
#include <string_view>

#include "touchcal/touchcal.h"

namespace touchcal {

// Colours of the 16-colour palette (a Hercules shows every one but 0 as its foreground).
inline constexpr uint8_t black = 0, grey = 7, dark_grey = 8, light_green = 10, light_red = 12,
                         yellow = 14, white = 15;

// Circles and text at a cell, clipped to the screen (lines are the adapter's: VideoAdapter::line).
void draw_circle(pc::VideoAdapter& video, int cx, int cy, int radius, uint8_t colour);
void put_text(pc::VideoAdapter& video, int row, int column, std::string_view text, uint8_t colour);
// Text centred on the row (its 80 columns).
void centred_text(pc::VideoAdapter& video, int row, std::string_view text, uint8_t colour);

void show_looking(Touchcal& t);
void show_no_controller(Touchcal& t);
// The current target (the one after the points taken), its counter and the prompt.
void show_target(Touchcal& t);
// The prompt alone, anew.
void show_prompt(Touchcal& t);
void show_last_screen(Touchcal& t);

// The text of a prompt.
std::string_view prompt_text(Prompt prompt);
// The rows of the counter and the prompt for a target at that height: away from the target.
int counter_row(const Touchcal& t, double target_y);

// The scale of the last screen's error lines of one kind (before, after): the largest of 1, 2,
// 5, 10, 20, 50, ... that keeps the longest within 45 % of the distance between targets.
int error_line_scale(const Touchcal& t, panel::Point panel::TargetFigures::*which);

}  // namespace touchcal
