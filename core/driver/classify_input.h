// Deciding whether a listed path is an image the engine handles, and which.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "core/codec/png_chunk_io.h"

namespace tolvar {

enum class ImageType : uint8_t { unknown = 0, png = 1, jpeg = 2, webp = 3 };

struct Classification {
    enum class Verdict : uint8_t { failure, image } verdict = Verdict::failure;
    // Why a file is no image the engine takes (none for an image).
    enum class Refusal : uint8_t {
        none,
        unreadable,
        not_regular,
        too_small,
        too_large,
        not_writable,
        not_an_image
    } refusal = Refusal::unreadable;
    ImageType type = ImageType::unknown;
    uint32_t size = 0;
    int64_t mtime_ns = 0;  // modification time, from the same status as the size
};

// Files this small cannot hold a useful image: the smallest PNG that the
// engine would ever rewrite is longer.
inline constexpr uint32_t min_image_file_size = min_png_file_size;

// The extension is one of the eight image spellings (png, PNG, jpg, JPG,
// jpeg, JPEG, webp, WEBP): what a folder walk takes.
bool has_image_extension(const std::string& path);

// Size, write access and first bytes, in that order.
Classification classify_input(const std::string& path);

// The same tests for a file already open: size and time from `status` (the
// descriptor's), the first bytes read from `fd`.
Classification classify_open_input(const std::string& path, int fd, const struct stat& status);

// The type from the first bytes of the file; unknown when unreadable.
ImageType sniff_image_type(const std::string& path);
ImageType sniff_image_type_of(int fd);

}  // namespace tolvar
