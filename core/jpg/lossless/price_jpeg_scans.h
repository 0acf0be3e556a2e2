// Prices a progressive scan script without encoding it: each scan's
// symbols are counted from the coefficients the way the library's
// progressive entropy coder emits them, and its optimized Huffman table is
// built from those counts by the same optimal-length procedure (a tree over
// the counts, lengths cut to 16 bits, one code point reserved). The scan is
// then written through those tables into a bit counter, so its bytes come
// out exact, stuffed zeros after 0xFF included, without an encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/jpg/lossless/encode_jpeg_coefficients.h"
#include "core/jpg/lossless/jpeg_scan_search.h"
#include "core/jpg/read/jpeg_marker_walk.h"
#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

// The library's optimized Huffman table for the symbol counts `counts`:
// per symbol its code length (0: unused) and canonical code.
struct HuffmanCode {
    std::array<uint8_t, 256> length{};
    std::array<uint16_t, 256> code{};
};
HuffmanCode optimal_huffman_code(const std::array<uint32_t, 256>& counts);
std::array<uint8_t, 256> optimal_code_lengths(const std::array<uint32_t, 256>& counts);

// A block's nonzero AC coefficients, in zig-zag order.
struct SparseBlock {
    const uint8_t* position;
    const int16_t* value;
    uint32_t count;
};

class ScanPricer {
public:
    // Takes the coefficients `source` writes: each component's DC values,
    // and per block its nonzero AC coefficients (zig-zag position and
    // value), which is all any AC scan's symbols depend on. False when
    // the library failed or the image has no components.
    bool load(const CoefficientSource& source);

    // Bytes of each scan of `scans` (scan header and table segment
    // included); an empty script is optimized baseline (one entry), no
    // script the library's simple progression. False for a scan it cannot
    // price. A scan priced once is remembered: the scripts of a search
    // share most scans.
    // With `Pricing::lower_bound` a scan not yet written is only counted:
    // its bytes without the stuffed zeros; with `Pricing::gathered` the
    // exact bytes add up to those of the encoded file once its tables are
    // gathered. Optimized baseline is estimated (its stuffed zeros) in
    // every pricing.
    bool price(const std::vector<jpeg_scan_info>* scans, Pricing pricing, std::vector<size_t>* bytes);

    int components() const { return static_cast<int>(planes_.size()); }

private:
    struct Plane {
        int width = 0;   // blocks
        int height = 0;  // blocks
        int h_samp = 1, v_samp = 1;
        int dc_table = 0;         // the Huffman table slot its DC uses in a shared scan
        std::vector<int16_t> dc;  // blocks in raster order
        std::vector<uint32_t>
            starts;  // per block, where its nonzero AC coefficients start; one more at the end
        std::vector<uint8_t> position;  // zig-zag, ascending in each block
        std::vector<int16_t> value;
        int dc_at(int x, int y) const { return dc[size_t(y) * size_t(width) + size_t(x)]; }
        size_t blocks() const { return size_t(width) * size_t(height); }
        SparseBlock block_coefficients(size_t b) const {
            return {position.data() + starts[b], value.data() + starts[b], starts[b + 1] - starts[b]};
        }
    };

    bool load_plane(j_decompress_ptr decoder, jvirt_barray_ptr array, Plane* plane);
    // A scan counted, and written once it had to be.
    struct PricedScan {
        HuffmanCode tables[2];
        bool used[2] = {};
        size_t overhead = 0;  // table segment and scan header
        size_t lower_bound = 0;
        size_t exact = 0;  // 0: not written yet
    };
    size_t price_scan(const jpeg_scan_info& scan, Pricing pricing);
    PricedScan count_scan(const jpeg_scan_info& scan) const;
    size_t write_scan(const jpeg_scan_info& scan, const PricedScan& priced) const;
    template <typename Visit>
    void visit_blocks(const int* components, int count, Visit&& visit) const;
    // Sends every symbol and raw bit of `scan` to `out`, in coding order.
    template <typename Out>
    void code_scan(const jpeg_scan_info& scan, Out& out) const;
    size_t price_baseline() const;
    std::vector<uint8_t> table_skeleton(const std::vector<jpeg_scan_info>& scans) const;
    size_t gathering_saving(const std::vector<jpeg_scan_info>& scans) const;

    std::vector<Plane> planes_;
    std::vector<jpeg_scan_info> simple_progression_;
    std::unordered_map<uint64_t, PricedScan> priced_;  // by scan_key
    int max_h_ = 1, max_v_ = 1;
    int mcus_wide_ = 0, mcus_high_ = 0;
};

}  // namespace tolvar
