/*
 * Holds one shared set of limits, built on first use.
 */
#include "core/jpg/read/jpeg_limits.h"

namespace tolvar {

JpegLimits& jpeg_limits() {
    static JpegLimits limits;
    return limits;
}

}  // namespace tolvar
