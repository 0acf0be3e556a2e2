#include "core/jpg/read/jpeg_error_hook.h"

#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

namespace {

[[noreturn]] void jump_back(j_common_ptr codec) {
    std::longjmp(jpeg_error_hook_of(codec)->resume, 1);
}

// Warnings (level -1) that say the coefficients read are not the ones the
// file's author wrote: damaged or truncated entropy data, or a scan layout
// the decoder had to guess around. Other warnings (JFIF version, Adobe
// transform, ICC chunk numbering) leave the coefficients intact.
bool is_damaged_data_warning(int code) {
    switch (code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_TOO_MUCH_DATA:
            return true;
        default:
            return false;
    }
}

bool is_segment_warning(int code) {
    return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC;
}

void note_message(j_common_ptr codec, int level) {
    JpegErrorHook* hook = jpeg_error_hook_of(codec);
    if (level < 0) {
        ++hook->manager.num_warnings;
        if (is_damaged_data_warning(hook->manager.msg_code)) hook->damaged_data = true;
        if (!is_segment_warning(hook->manager.msg_code)) ++hook->image_warnings;
    }
    // The engine prints nothing; messages are dropped.
}

void drop_message(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* install_jpeg_error_hook(JpegErrorHook* hook) {
    jpeg_std_error(&hook->manager);
    hook->manager.error_exit = jump_back;
    hook->manager.emit_message = note_message;
    hook->manager.output_message = drop_message;
    hook->damaged_data = false;
    hook->image_warnings = 0;
    return &hook->manager;
}

bool run_jpeg_step(JpegErrorHook* hook, void (*step)(void*), void* arg) {
    if (setjmp(hook->resume) != 0) return false;
    step(arg);
    return true;
}

}  // namespace tolvar
