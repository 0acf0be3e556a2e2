// The JPEG road's plan for one file: made once from the probe and the
// run's options, then only read. Each stage takes what it needs from it as
// a value; no stage changes the options to steer a later one.
#pragma once

#include <cstdint>

namespace tolvar {

// Which way the file goes.
enum class JpegRoad : uint8_t {
    lossless,   // the coefficients are transcoded, never decoded to pixels
    lossy,      // decoded and re-encoded by the encoder kit
    untouched,  // left as it is on purpose: a four-component file the run strips
};

// What happens to the colours on the lossy road.
enum class JpegColours : uint8_t {
    as_coded,  // the pixels keep the colour space they were coded in
    to_srgb,   // converted to sRGB by the embedded profile
};

struct JpegPlan {
    JpegRoad road = JpegRoad::lossy;
    bool loss_forbidden = false;  // the run's "-l": a turn that needs trimming is refused
    uint8_t level = 0;            // the lossless level, 0 to 4
    bool rotate = false;          // apply the Exif orientation ("-rotate")
    uint8_t orientation = 1;      // the Exif orientation found, 1 to 8
    JpegColours colours = JpegColours::as_coded;
    bool keep_exif = true;  // an Exif segment naming an orientation other than 1 may stay
    uint8_t quality = 90;   // the quality asked, before the lossy road's own rules
};

}  // namespace tolvar
