// The framing of a JPEG file held in memory: markers, their segments, and
// the entropy-coded data after each start-of-scan. Every reader of JPEG
// bytes in memory walks them with JpegMarkerWalk and applies its own policy
// to what the walk meets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar {

constexpr uint8_t marker_soi = 0xD8;
constexpr uint8_t marker_eoi = 0xD9;
constexpr uint8_t marker_sos = 0xDA;
constexpr uint8_t marker_dqt = 0xDB;
constexpr uint8_t marker_dht = 0xC4;
constexpr uint8_t marker_dri = 0xDD;

// Longest segment: the 16-bit length field, which counts itself.
constexpr size_t max_segment_length = 0xFFFF;
// Most components one scan may hold.
constexpr int max_scan_components = 4;

// Markers without a length field: TEM, RST0..RST7, SOI, EOI.
inline bool is_standalone_marker(uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

// One marker met by a walk. For a segment the payload is the bytes after
// the two length bytes; a standalone marker has none.
struct JpegMarker {
    uint8_t marker = 0;
    size_t start = 0;  // offset of the first 0xFF before the marker code (fill bytes included)
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
    size_t end = 0;  // offset after the segment; a scan's entropy data is not included
};

// Steps from marker to marker after the start-of-image marker. After a
// start-of-scan segment the next step first passes over the entropy-coded
// data (stuffed bytes and restart markers belong to it). The walk stops at
// the end-of-image marker (which it returns), at the end of the buffer, or
// at a fault: bytes where a marker must be, or a length past the end.
class JpegMarkerWalk {
public:
    JpegMarkerWalk(const uint8_t* data, size_t size);
    explicit JpegMarkerWalk(const std::vector<uint8_t>& file) : JpegMarkerWalk(file.data(), file.size()) {}

    bool next(JpegMarker* marker);
    // True when the walk stopped on damaged framing rather than at the end
    // of the image (a missing start-of-image marker included).
    bool failed() const { return failed_; }
    // True once the end-of-image marker was returned.
    bool ended() const { return ended_; }

private:
    void skip_entropy_data();
    bool stop(bool fault);

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 2;
    bool in_scan_ = false;
    bool failed_ = false;
    bool ended_ = false;
};

}  // namespace tolvar
