// The error manager installed in every codec object of the JPEG road. A
// fatal library error jumps back to `run_jpeg_step`, the only place that
// calls setjmp; the step functions it runs hold no object with a destructor,
// so the jump never skips one. Warnings that mean the entropy data is
// damaged or cut short are remembered, so that callers can treat the file
// as broken instead of accepting the library's filler data.
#pragma once

#include <csetjmp>
#include <cstdio>

#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

struct JpegErrorHook {
    jpeg_error_mgr manager;  // first member: the library sees a jpeg_error_mgr*
    std::jmp_buf resume;
    bool damaged_data = false;
    // Warnings about the image itself: every warning but those about an
    // application segment's content (JFIF revision, Adobe transform code,
    // ICC chunk numbering), which a transcode carries over as it found it.
    int image_warnings = 0;
};

// Fills the standard error manager with our fatal-error and message hooks
// and returns it for the codec object's `err` field.
jpeg_error_mgr* install_jpeg_error_hook(JpegErrorHook* hook);

// The hook installed in `codec`.
inline JpegErrorHook* jpeg_error_hook_of(j_common_ptr codec) {
    return reinterpret_cast<JpegErrorHook*>(codec->err);
}

// Runs `step(arg)`; returns false when the library raised a fatal error
// inside it. `step` must not own objects with destructors.
bool run_jpeg_step(JpegErrorHook* hook, void (*step)(void*), void* arg);

}  // namespace tolvar
