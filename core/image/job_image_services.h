// The image services (room core/image): resizing, resampling and colour
// profile conversion to sRGB, for the PNG, animation and JPEG roads alike.
// They use the codec's pixel helpers and the platform; the services take
// plain records, and this header is their one adapter to the job record.
//
// The image services run on an image job: the fields a service reads are
// copied out of the job into its own record, and its results copied back.
// PNG, animated PNG and JPEG roads share these adapters.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// resize_pixels on the pixels the facts describe (also the preview fitting
// they ask for) with the size limit `*resize`, which is updated as
// resize_pixels leaves it (0 when nothing was done); false only when memory
// runs out.
bool resize_fact_pixels(uint8_t* pixels, uint16_t* resize, ImageFacts* facts);

}  // namespace tolvar
