/*
 * Resets a record between images, freeing chunk memory instead of keeping capacity.
 */
#include "core/codec/png_state.h"

namespace tolvar {

void PngInfo::reset() {
    color = ColorMode{};
    for (auto& chunks : unknown_chunks) std::vector<uint8_t>().swap(chunks);
}

State::~State() = default;

}  // namespace tolvar
