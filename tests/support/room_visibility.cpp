// Preprocessed by the room tests with one library's include root alone: the
// still PNG road's header must be visible from the PNG room's root and
// from no root of a room below it.
#if !__has_include("core/png/png_analysis.h")
#error "core/png/png_analysis.h is not visible from this room"
#endif
