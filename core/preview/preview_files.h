// The preview room (core/preview), used by both roads and by nothing
// below them; it uses the codec, the image services and the platform.
//
// The result protocol shared by the PNG and the JPEG road: the fixed
// preview file names in the application-data folder, which preview mode a
// job is in, the preview box, and the stamp of the input that a result
// which is no preview may replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/job/job.h"
#include "core/platform/safe_write.h"

namespace tolvar {

// The three preview files, in the folder of local_app_data_dir().
inline constexpr char preview_result_png_name[] = "temp-result-png.png";
inline constexpr char preview_result_jpg_name[] = "temp-result-jpg.jpg";
inline constexpr char preview_view_name[] = "temp-view.png";

std::filesystem::path preview_file_path(const char* name);

// Writes a preview file whole: to a fresh temporary file beside it, then
// renamed over it, so that the front-end never reads half a file. False
// (and the old file, if any, kept) when it could not be written.
bool write_preview_file(const char* name, const uint8_t* data, size_t size);

// A result that is no preview replaces its input through the safe write
// path, and only while the input is still the file the driver took.
InputStamp input_stamp(const ImageJob& job);
// What a replace leaves of the file: a failed write is the file's failure,
// a file changed meanwhile is skipped.
RoadOutcome replace_outcome(ReplaceOutcome replaced);
// The job's record of the file as `stamp` describes it (the size stays in
// the job's own field).
FileStamp file_stamp_of(const InputStamp& stamp);

// What a job asks of the preview protocol. The options are not exclusive on
// the command line; the narrower request wins: a check writes nothing, an
// original view writes only the view, a result preview writes both files.
enum class PreviewMode { none, check, original, result };
PreviewMode preview_mode(const ImageJob& job);

// The preview box: an image taller than this is fitted to 850 pixels on its
// longer side; one at most this tall but wider than the width bound is
// fitted to 1536 (the fitted sizes live with the resizer).
inline constexpr uint32_t preview_box_height = 1024;
inline constexpr uint32_t preview_box_width = 1536;

// Sets `preview_fit_height` / `preview_fit_width` from the job's current
// width and height.
void mark_preview_fit(ImageFacts* facts);

}  // namespace tolvar
