#include "core/codec/png_state.h"

namespace tolvar {

void PngInfo::reset() {
    *this = PngInfo{};
}

State::~State() = default;

}  // namespace tolvar
