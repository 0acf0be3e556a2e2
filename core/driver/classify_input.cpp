/*
 * Decides from a file's status and first bytes whether it is taken as an image, and gives the
 * reason when it is not. classify_input opens the path and passes descriptor and status to
 * classify_open_input, which runs the tests in order and stops at the first that fails. The type
 * comes from content alone; the extension test stands apart and is not consulted on that path.
 */
#include "core/driver/classify_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <limits>

#include "core/platform/fd_io.h"
#include "core/platform/file_info.h"

namespace tolvar {

bool has_image_extension(const std::string& path) {
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    // Compared exactly, so a mixed spelling such as "Png" matches none.
    static constexpr std::array<const char*, 8> accepted = {"PNG",  "png",  "jpg",  "JPG",
                                                            "JPEG", "jpeg", "webp", "WEBP"};
    for (const char* candidate : accepted)
        if (ext == candidate) return true;
    return false;
}

ImageType sniff_image_type_of(int fd) {
    unsigned char head[12] = {};
    // pread leaves the descriptor's file offset where it was, so the caller's own reads are not
    // disturbed.
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    // A read error (-1) and a file too short for the three-byte tests below both end here.
    if (n < 3) return ImageType::unknown;
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N') return ImageType::png;
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageType::jpeg;
    if (head[0] == 'R' && head[1] == 'I' && head[2] == 'F') return ImageType::webp;
    return ImageType::unknown;
}

ImageType sniff_image_type(const std::string& path) {
    // Non-blocking, so that a FIFO swapped in since the size test cannot
    // stall the thread; anything but a regular file is unknown.
    const UniqueFd file = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ImageType::unknown;
    return sniff_image_type_of(file.get());
}

Classification classify_open_input(const std::string& path, int fd, const struct stat& status) {
    using Refusal = Classification::Refusal;
    Classification result;
    result.verdict = Classification::Verdict::failure;
    // Returns a copy of the result with its verdict still failure and type, size and time at their
    // defaults.
    auto refuse = [&result](Refusal why) {
        result.refusal = why;
        return result;
    };
    // Comes first because st_size is a byte count to rely on only for a regular file.
    if (!S_ISREG(status.st_mode)) return refuse(Refusal::not_regular);
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    // Sizes travel as 32-bit counts: a file of 4 GiB or more is refused
    // rather than seen with a truncated size.
    if (size < min_image_file_size) return refuse(Refusal::too_small);
    if (size > std::numeric_limits<uint32_t>::max()) return refuse(Refusal::too_large);
    // Write access is tested through the path, while status and first bytes belong to the
    // descriptor.
    if (!can_write_file(path)) return refuse(Refusal::not_writable);
    const ImageType type = sniff_image_type_of(fd);
    if (type == ImageType::unknown) return refuse(Refusal::not_an_image);
    result.verdict = Classification::Verdict::image;
    result.refusal = Refusal::none;
    result.type = type;
    result.size = static_cast<uint32_t>(size);
    // Widened to 64 bits before multiplying: 5 s and 250 ns give 5000000250.
    result.mtime_ns = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    return result;
}

Classification classify_input(const std::string& path) {
    // With O_NONBLOCK, opening a FIFO does not wait for a writer; it is then refused as
    // not_regular.
    const UniqueFd file = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    // Only the verdict is given, so the refusal keeps its default, unreadable.
    if (!file.valid() || ::fstat(file.get(), &st) != 0) return {Classification::Verdict::failure};
    return classify_open_input(path, file.get(), st);
}

}  // namespace tolvar
