/*
 * Walks a JPEG buffer marker by marker, with at_ as the read position. in_scan_ and ended_ carry
 * what the last marker was into the next call. A stop moves at_ to the end, so later calls return
 * false.
 */
#include "core/jpg/read/jpeg_marker_walk.h"

namespace tolvar {

JpegMarkerWalk::JpegMarkerWalk(const uint8_t* data, size_t size) : data_(data), size_(size) {
    if (size < 2 || data[0] != 0xFF || data[1] != marker_soi) stop(true);
}

bool JpegMarkerWalk::stop(bool fault) {
    failed_ = failed_ || fault;
    at_ = size_;
    return false;
}

// Entropy-coded data ends at the first 0xFF followed by anything but a
// stuffed zero or a restart marker.
void JpegMarkerWalk::skip_entropy_data() {
    while (at_ + 1 < size_) {
        const uint8_t follower = data_[at_ + 1];
        if (data_[at_] == 0xFF && follower != 0 && (follower < 0xD0 || follower > 0xD7)) return;
        ++at_;
    }
    at_ = size_;
}

bool JpegMarkerWalk::next(JpegMarker* marker) {
    // A buffer that runs out right after a segment ends the walk without a fault; ended() tells
    // this from a complete image.
    if (ended_ || at_ >= size_) return false;
    if (in_scan_) skip_entropy_data();
    in_scan_ = false;
    if (at_ >= size_) return stop(true);
    if (data_[at_] != 0xFF) return stop(true);
    marker->start = at_;
    while (at_ < size_ && data_[at_] == 0xFF) ++at_;  // fill bytes
    if (at_ >= size_) return stop(true);
    marker->marker = data_[at_++];
    marker->payload = data_ + at_;
    marker->payload_length = 0;
    if (!is_standalone_marker(marker->marker)) {
        if (size_ - at_ < 2) return stop(true);
        // Big-endian, counting its own two bytes: 0x00 0x43 gives 67, so 65 bytes of payload.
        const size_t length = size_t{data_[at_]} << 8 | data_[at_ + 1];
        if (length < 2 || size_ - at_ < length) return stop(true);
        marker->payload = data_ + at_ + 2;
        marker->payload_length = length - 2;
        at_ += length;
    }
    marker->end = at_;
    ended_ = marker->marker == marker_eoi;
    in_scan_ = marker->marker == marker_sos;
    return true;
}

}  // namespace tolvar
