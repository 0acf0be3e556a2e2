#include "core/jpg/lossless/merge_jpeg_table_segments.h"

#include "core/jpg/read/jpeg_marker_walk.h"

namespace tolvar {

namespace {

class TableMerger {
public:
    explicit TableMerger(const std::vector<uint8_t>& jpeg) : jpeg_(jpeg) {
        out_.reserve(jpeg.size());
        out_.insert(out_.end(), jpeg.begin(), jpeg.begin() + 2);  // start of image
    }

    void add(const JpegMarker& marker) {
        copy_entropy_data_before(marker);
        const bool table = marker.marker == marker_dht || marker.marker == marker_dqt;
        if (table && marker.marker == open_marker_ &&
            open_length_ + marker.payload_length <= max_segment_length) {
            extend_open_segment(marker);
        } else {
            copy_segment(marker);
            open_marker_ = table ? marker.marker : 0;
        }
        copied_to_ = marker.end;
    }

    // Bytes after the end-of-image marker are kept as they were.
    std::vector<uint8_t> finish() {
        out_.insert(out_.end(), jpeg_.begin() + static_cast<std::ptrdiff_t>(copied_to_), jpeg_.end());
        return std::move(out_);
    }

private:
    // Between the end of a scan header and the next marker lies the scan's
    // data; a table segment after it starts a new run.
    void copy_entropy_data_before(const JpegMarker& marker) {
        if (marker.start == copied_to_) return;
        out_.insert(out_.end(), jpeg_.begin() + static_cast<std::ptrdiff_t>(copied_to_),
                    jpeg_.begin() + static_cast<std::ptrdiff_t>(marker.start));
        open_marker_ = 0;
    }

    // Fill bytes before the marker are dropped.
    void copy_segment(const JpegMarker& marker) {
        out_.push_back(0xFF);
        out_.push_back(marker.marker);
        if (is_standalone_marker(marker.marker)) return;
        length_at_ = out_.size();
        open_length_ = marker.payload_length + 2;
        out_.insert(out_.end(), marker.payload - 2, marker.payload + marker.payload_length);
    }

    void extend_open_segment(const JpegMarker& marker) {
        out_.insert(out_.end(), marker.payload, marker.payload + marker.payload_length);
        open_length_ += marker.payload_length;
        out_[length_at_] = static_cast<uint8_t>(open_length_ >> 8);
        out_[length_at_ + 1] = static_cast<uint8_t>(open_length_ & 0xFF);
    }

    const std::vector<uint8_t>& jpeg_;
    std::vector<uint8_t> out_;
    size_t copied_to_ = 2;
    uint8_t open_marker_ = 0;  // DHT or DQT while a run of that table segment is open
    size_t length_at_ = 0;     // where the open segment's length field is in `out_`
    size_t open_length_ = 0;   // its length so far
};

}  // namespace

bool merge_jpeg_table_segments(std::vector<uint8_t>* jpeg) {
    JpegMarkerWalk walk(*jpeg);
    if (walk.failed()) return false;
    TableMerger merger(*jpeg);
    JpegMarker marker;
    while (walk.next(&marker)) merger.add(marker);
    if (walk.failed() || !walk.ended()) return false;
    *jpeg = merger.finish();
    return true;
}

}  // namespace tolvar
