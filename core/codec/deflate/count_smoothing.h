// Reshapes symbol counts so that neighbouring symbols of similar frequency
// get equal code lengths. Runs of equal lengths are cheap in a dynamic
// block's code-length header, so a block may shrink overall even though its
// data grows a little.
#pragma once

#include <cstdint>

namespace tolvar::deflate {

// Replaces each stretch of counts that stay within `tolerance` (relative to
// the stretch's mean) by the stretch's mean. Used symbols stay used; unused
// ones inside a stretch join it when `fill_gaps` (a code for a symbol that
// never occurs can be cheaper than breaking a run in the header), else they
// end the stretch.
void smooth_counts_for_runs(uint32_t* counts, int size, double tolerance, bool fill_gaps);

}  // namespace tolvar::deflate
