/*
 * Sorts a JPEG's saved segments into the Exif, ICC, XMP and raw blocks that a lossy result may
 * carry. The ICC profile is joined first in a pass of its own, since broken numbering there ends
 * the collection with nothing kept. A second pass in file order takes the other kinds and feeds
 * extended XMP pieces to a shared state, whose finished packet is appended to the main one at the
 * end.
 */
#include <algorithm>

#include "core/jpg/lossy/add_xmp_extension.h"
#include "core/jpg/lossy/lossy_metadata.h"
#include "core/jpg/read/exif_orientation.h"

namespace tolvar {

namespace {

// Sequence number and chunk count follow the ICC prefix; a chunk needs
// at least one profile byte after them to be assembled.
constexpr size_t icc_header_length = icc_prefix_length + 2;
constexpr size_t min_assembled_icc_length = icc_header_length + 1;

bool is_assembled_icc_chunk(const JpegSegment& s) {
    return s.marker == marker_app2 && s.length >= min_assembled_icc_length &&
           has_prefix(s, icc_prefix, icc_prefix_length);
}

// Joins the ICC chunks in sequence order; false when the numbering is broken.
bool assemble_icc(const std::vector<JpegSegment>& segments, std::vector<uint8_t>* icc) {
    // Sequence numbers are single bytes, so 256 slots cover them without a bounds check; slot 0
    // stays unused because sequence 0 is refused.
    bool seen[256] = {};
    std::vector<const JpegSegment*> chunks(256, nullptr);
    unsigned declared = 0;
    unsigned taken = 0;
    unsigned highest = 0;
    for (const JpegSegment& s : segments) {
        if (!is_assembled_icc_chunk(s)) continue;
        const unsigned sequence = s.data[icc_prefix_length];
        const unsigned count = s.data[icc_prefix_length + 1];
        if (sequence == 0 || count == 0) return false;
        if (taken == 0) declared = count;
        if (count != declared || seen[sequence]) return false;
        seen[sequence] = true;
        chunks[sequence] = &s;
        ++taken;
        highest = std::max(highest, sequence);
    }
    // A file without ICC chunks is no error: the profile just stays empty.
    if (taken == 0) return true;
    // With duplicates and zero already refused, highest equal to taken means the numbers run from
    // 1 without a gap. Chunks 1 and 3 of a declared 2 give taken 2 but highest 3, and are refused.
    if (highest != taken || declared != taken) return false;
    for (unsigned i = 1; i <= taken; ++i) {
        const JpegSegment* c = chunks[i];
        icc->insert(icc->end(), c->data + icc_header_length, c->data + c->length);
    }
    return true;
}

// Rebuilds the segment as it stands in a file: 0xFF, the marker, a big-endian length, then the
// payload.
void append_raw(const JpegSegment& s, std::vector<uint8_t>* raw) {
    // The saved payload is at most 65533 bytes when it came from a file;
    // anything longer cannot be a segment and is not carried.
    if (s.length > 0xFFFF - 2) return;
    // The length field counts its own two bytes but not the marker: a 12-byte payload is written
    // as 00 0E.
    const size_t segment_length = s.length + 2;
    raw->push_back(0xFF);
    raw->push_back(s.marker);
    raw->push_back(static_cast<uint8_t>(segment_length >> 8));
    raw->push_back(static_cast<uint8_t>(segment_length & 0xFF));
    raw->insert(raw->end(), s.data, s.data + s.length);
}

}  // namespace

void collect_jpeg_metadata(const std::vector<JpegSegment>& segments, const MetadataKeep& keep,
                           LossyMetadata* out) {
    out->clear();
    if (keep.strip_mode == StripMode::strip) return;
    const bool keep_all = keep.strip_mode == StripMode::keep_all;

    // A broken profile costs the result its other metadata too, not just the ICC block.
    if (keep.icc && !assemble_icc(segments, &out->icc)) {
        out->clear();
        return;
    }

    XmpExtensionState extension;
    extension.xmp_block = &out->xmp;
    bool have_exif = false;
    bool have_xmp = false;
    // Segments of no recognised kind share the fate of the last recognised one before them; those
    // ahead of the first are left out.
    bool carry = false;
    for (const JpegSegment& s : segments) {
        if (is_exif_segment(s)) {
            bool store = keep_all;
            if (!keep_all) {
                // Without keep_all, Exif is worth storing only for an orientation that changes the
                // image, 2 to 8; 1 means upright.
                const uint8_t orientation = read_exif_orientation(s.data, s.length);
                store = keep.exif && orientation >= 2 && orientation <= 8;
            }
            if (store && !have_exif) {
                out->exif.assign(s.data + exif_prefix_length, s.data + s.length);
                have_exif = true;
            }
            carry = store;
        } else if (is_xmp_segment(s)) {
            if (keep_all && !have_xmp) {
                out->xmp.assign(s.data + xmp_prefix_length, s.data + s.length);
                have_xmp = true;
            }
            carry = keep_all;
        } else if (is_xmp_extension_segment(s)) {
            if (keep_all)
                add_xmp_extension(s.data + xmp_extension_prefix_length,
                                  s.length - xmp_extension_prefix_length, &extension);
            carry = keep_all;
        } else if (is_icc_segment(s)) {
            carry = keep_all;  // the profile bytes were assembled above
        } else if (s.marker == marker_app14 && !keep.to_srgb) {
            append_raw(s, &out->raw);
            carry = true;
        } else if (carry) {
            append_raw(s, &out->raw);
        }
    }
    // Appended only after the loop, so the GUID search made while pieces arrive sees the main
    // packet alone.
    if (extension.complete)
        out->xmp.insert(out->xmp.end(), extension.assembled.begin(), extension.assembled.end());
}

}  // namespace tolvar
