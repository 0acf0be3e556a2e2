// The rules that pick, for one trial, a filter strategy, a compressor and a
// palette order from the image facts in the job, and the preparations of
// fully transparent pixels that trials share.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/palette_order.h"
#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// Level 4, or no level given: the level whose trials go furthest.
bool highest_level(const ImageJob* job);

void choose_filter_strategy(State& state, TrialJob job);
void set_filter_strategy(FilterStrategy strategy, State& state, TrialJob job);
// What a lossless encoding is for: the compressor rule differs. A preview
// takes the same rules as a run, so that the size it shows is the size a
// run writes.
enum class CompressorUse { final_encoding, search_trial };
void choose_compressor(CompressorUse use, State& state, TrialJob job);
void choose_lossy_compressor(State& state, TrialJob job);
void set_palette_order(PalettePreset preset, PaletteOrder* order);
void decide_parallel_trials(ImageJob* job);

void set_transparent_color(uint8_t* pixels, uint8_t r, uint8_t g, uint8_t b, const ImageFacts* facts);
void fill_transparent_from_neighbours(uint8_t* pixels, const ImageFacts* facts);
// Gives every transparent pixel one colour that no opaque pixel has, so
// that an image whose non-opaque pixels share one alpha can be stored with a
// single key colour.
void pick_unique_transparent_color(uint8_t* pixels, const ImageFacts* facts);
// Applies the encoder's transparent-pixel cleaning for the current strategy
// to the pixels themselves, by a stored-block encode and decode.
unsigned clean_transparent_round_trip(std::vector<uint8_t>& pixels, std::vector<uint8_t>& scratch,
                                      State& state, const PaletteOrder& order, const ImageJob* job);

}  // namespace tolvar
