/*
 * Holds the file side of the preview protocol and the small conversions around it. A preview is
 * written to a temporary file and renamed into place; the other functions turn job options, image
 * sizes, file stamps and replace results into the forms their callers use, without touching the
 * disk.
 */
#include "core/preview/preview_files.h"

#include <system_error>

#include "core/job/status_codes.h"
#include "core/platform/app_data.h"
#include "core/platform/fd_io.h"
#include "core/platform/temp_file.h"

namespace tolvar {

std::filesystem::path preview_file_path(const char* name) {
    return local_app_data_dir() / name;
}

bool write_preview_file(const char* name, const uint8_t* data, size_t size) {
    const std::filesystem::path target = preview_file_path(name);
    TempFile temp;
    if (!temp.create_for(target.parent_path(), target.filename().string())) return false;
    if (!write_all_at(temp.fd(), data, size, 0) || !temp.close()) return false;
    std::error_code error;
    // The rename follows a successful close, so an incomplete write never reaches the target name;
    // with the error code, a failure returns false instead of throwing.
    std::filesystem::rename(temp.path(), target, error);
    if (error) return false;
    temp.release();
    return true;
}

PreviewMode preview_mode(const ImageJob& job) {
    if (job.options.preview_check) return PreviewMode::check;
    if (job.options.preview_original) return PreviewMode::original;
    if (job.options.preview) return PreviewMode::result;
    return PreviewMode::none;
}

void mark_preview_fit(ImageFacts* facts) {
    // Both bounds are strict, and both flags can be set: 1024 by 1536 sets neither.
    facts->preview_fit_height = facts->height > preview_box_height ? 1 : 0;
    facts->preview_fit_width = facts->width > preview_box_width ? 1 : 0;
}

FileStamp file_stamp_of(const InputStamp& stamp) {
    return FileStamp{stamp.mtime_ns, stamp.ctime_ns, stamp.device, stamp.inode};
}

InputStamp input_stamp(const ImageJob& job) {
    InputStamp stamp;
    stamp.size = job.file_size;
    stamp.mtime_ns = job.file_stamp.mtime_ns;
    stamp.ctime_ns = job.file_stamp.ctime_ns;
    stamp.device = job.file_stamp.device;
    stamp.inode = job.file_stamp.inode;
    return stamp;
}

RoadOutcome replace_outcome(ReplaceOutcome replaced) {
    if (replaced == ReplaceOutcome::failed) return {pipeline_status::write_failed, 0};
    return {0, replaced == ReplaceOutcome::input_changed};
}

}  // namespace tolvar
