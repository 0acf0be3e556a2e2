// The run-wide options of one engine run, filled once on the main thread
// from the command line and then copied by value into every file thread.
#pragma once

#include <cstdint>

namespace tolvar {

// The run's metadata mode: "-nostrip" keeps all, "-strip" strips, else
// each road's rules decide what is kept.
enum class StripMode : uint8_t { keep_all, by_rules, strip };

struct DefaultFlags {
    uint8_t png_enabled = 1;
    uint8_t jpeg_enabled = 1;
    uint8_t run_requested = 0;
    uint8_t preview = 0;
    uint8_t preview_original = 0;
    uint8_t preview_check = 0;
    uint8_t verbose = 1;
    uint8_t worker_count = 2;
    uint8_t file_thread_count = 1;
    uint8_t process_level = 4;
    uint8_t single_file = 0;
    uint8_t keep_file_time = 0;
    uint8_t png_level = 255;
    uint8_t jpg_level = 255;
    uint8_t lossless = 0;
    int16_t quality = 90;
    uint8_t quality_unset = 1;
    uint8_t keep_hidden_colors = 0;
    uint8_t to_srgb = 0;
    int16_t resize = 0;
    uint8_t rotate = 0;
    StripMode strip_mode = StripMode::by_rules;
    uint8_t report = 0;  // "-report": one JSON line per finished file on standard output
};

}  // namespace tolvar
