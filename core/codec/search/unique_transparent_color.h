// Giving every transparent pixel one colour that no opaque pixel has, so
// that an image whose non-opaque pixels share one alpha can be stored with a
// single key colour.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

void pick_unique_transparent_color(uint8_t* pixels, const ImageJob* job);

}  // namespace tolvar
