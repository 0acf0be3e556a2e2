// The scan search of JPEG levels 3 and 4: progressive scan scripts are
// priced from the coefficients' symbol counts and the smallest is encoded,
// compared with an optimized baseline and the simple progression.
//
// With optimized Huffman tables every progressive scan carries its own
// tables, so the bytes of a scan depend only on that scan and the earlier
// scans of the same component. A trial's file therefore splits into a DC
// part and one AC part per component whose sizes can be judged apart: one
// trial measures a DC layout and an alternative for every component at
// once, and the best of each combine into the final script.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/jpg/read/jpeg_marker_walk.h"
#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

struct ScanChoice {
    // Per component (0 is the luma): successive-approximation depth of the
    // first AC scans (0: none), and the split of the first AC scans into
    // 1..split and split+1..63 (0: one scan 1..63).
    int al[max_scan_components] = {};
    int split[max_scan_components] = {};
    // Per component: depth of the high band split+1..63 less the depth of
    // the low band (a split component only; the depth never goes below 0).
    int high_band_offset[max_scan_components] = {};
    // Per component: the first AC coefficient gets a first scan of its own,
    // ahead of the rest of the low band (a low band of two coefficients or more).
    bool first_alone[max_scan_components] = {};
    bool dc_interleaved = true;  // one DC scan for all components, or one per component
    // With separate DC: the luma's DC apart and the chroma components' DC
    // in one interleaved scan (three or more components).
    bool dc_chroma_paired = false;
    bool operator==(const ScanChoice&) const = default;
};

// Which part of the file a scan belongs to: the DC scans, or the AC scans
// of one component.
constexpr int dc_part = -1;

struct ScanScript {
    std::vector<jpeg_scan_info> scans;
    std::vector<int> parts;  // per scan: dc_part or the component index
};

// The script of `choice` for `components` (1 to 4).
ScanScript build_scan_script(const ScanChoice& choice, int components);

// Bytes of each scan of a JPEG file in scan order, counting the table and
// restart-interval segments that precede it. False when the file is malformed.
bool measure_scan_bytes(const std::vector<uint8_t>& jpeg, std::vector<size_t>* sizes);

// Encodes with a scan script; an empty script means optimized baseline, no
// script the library's simple progression.
using ScanTrial = std::function<bool(const std::vector<jpeg_scan_info>* script, std::vector<uint8_t>* out)>;

// How closely a script is priced: exactly, or from below (a scan's bytes
// without its stuffed zeros, when it was not written yet), which is enough
// to tell that a script cannot win, or exactly as the encoded file is once
// its tables are gathered (only the sum of the scans' bytes counts then).
enum class Pricing { lower_bound, exact, gathered };

// Prices a script without encoding it, as ScanTrial reads it: the bytes of
// each scan, its tables and header included (one entry for baseline). False
// when it cannot.
using ScanPrice = std::function<bool(const std::vector<jpeg_scan_info>* script, Pricing pricing,
                                     std::vector<size_t>* scan_bytes)>;

// Runs the bounded search (15 to 20 priced scripts for a colour photo,
// never more than 32) and leaves the smallest file in `best`: only the
// progressive script priced smallest once its tables are gathered (the
// winner or, when its price comes near, the simple progression) is
// encoded, with the optimized baseline as a floor whenever its estimate
// comes near the winner's, so the search does not lose to levels 1 and 2.
// `interleaved_dc_allowed`: the components' blocks fit one interleaved
// MCU. False when no encoding succeeded.
// When the first script priced is larger than `hopeless_size` (0: no
// bound), no script can bring the file near a size worth keeping: that
// script alone is encoded.
bool search_scan_scripts(int components, bool interleaved_dc_allowed, const ScanPrice& price,
                         const ScanTrial& trial, std::vector<uint8_t>* best, size_t hopeless_size = 0);

}  // namespace tolvar
