// The scan search: its scripts are valid for the library, per-scan byte
// counts add up, the trial count stays bounded, and hopeless files stop
// after the first trial.
#include <gtest/gtest.h>

#include "core/jpg/lossless/jpeg_scan_search.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

TEST(ScanSearch, ScanBytesCoverEveryScanOfAProgressiveFile) {
    SyntheticJpeg image;
    image.width = 70;
    image.height = 50;
    image.progressive = true;
    const Bytes file = make_jpeg(image);
    std::vector<size_t> sizes;
    ASSERT_TRUE(measure_scan_bytes(file, &sizes));
    EXPECT_EQ(sizes.size(), 10u);  // the library's simple progression for YCbCr
    size_t total = 0;
    for (size_t s : sizes) total += s;
    // Everything but the header segments before the first tables and the EOI.
    EXPECT_LT(total, file.size());
    EXPECT_GT(total, file.size() - 400);
    Bytes cut = file;
    cut.resize(cut.size() - 2);  // no EOI
    EXPECT_FALSE(measure_scan_bytes(cut, &sizes));
}

TEST(ScanSearch, ScriptsCoverEveryCoefficientBitOnce) {
    struct Layout {
        bool interleaved;
        bool chroma_paired;
        int high_band_offset;  // luma's, the chroma's the opposite where it can
        bool first_alone;      // every component's first coefficient in a scan of its own
    };
    const Layout layouts[] = {{false, false, 0, false}, {true, false, 0, false}, {false, true, 1, false},
                              {true, true, -1, false},  {false, true, 2, false}, {false, false, -3, false},
                              {true, false, 0, true},   {false, true, 2, true}};
    for (int components : {1, 3, 4}) {
        for (const Layout& layout : layouts) {
            ScanChoice c;
            for (int i = 0; i < components; ++i) {
                c.al[i] = i == 0 ? 3 : 1;
                c.split[i] = i == 0 ? 5 : (i == 1 ? 2 : 0);
                c.high_band_offset[i] = i == 0 ? layout.high_band_offset : -layout.high_band_offset;
                c.first_alone[i] = layout.first_alone;
            }
            c.dc_interleaved = layout.interleaved;
            c.dc_chroma_paired = layout.chroma_paired;
            const ScanScript s = build_scan_script(c, components);
            ASSERT_EQ(s.scans.size(), s.parts.size());
            int single_coefficient_firsts = 0;
            for (const jpeg_scan_info& scan : s.scans)
                single_coefficient_firsts += scan.Ss == 1 && scan.Se == 1 && scan.Ah == 0;
            EXPECT_EQ(single_coefficient_firsts, layout.first_alone ? components : 0);
            // For every component and coefficient, the bits coded form one
            // run from the top down to bit 0.
            for (int comp = 0; comp < components; ++comp) {
                for (int k = 0; k < 64; ++k) {
                    int next_high = -1;  // no bits yet
                    for (const jpeg_scan_info& scan : s.scans) {
                        bool has = false;
                        for (int i = 0; i < scan.comps_in_scan; ++i) has |= scan.component_index[i] == comp;
                        if (!has || k < scan.Ss || k > scan.Se) continue;
                        if (next_high < 0)
                            EXPECT_EQ(scan.Ah, 0);
                        else
                            EXPECT_EQ(scan.Ah, next_high);
                        next_high = scan.Al;
                    }
                    EXPECT_EQ(next_high, 0) << components << " " << comp << " " << k;
                }
            }
        }
    }
}

TEST(ScanSearch, PricingsAreBoundedOnlyTheWinnerAndFloorsAreEncodedAndHopelessFilesStopEarly) {
    SyntheticJpeg image;
    image.width = 40;
    image.height = 40;
    const Bytes blob = make_jpeg(image);
    int pricings = 0;
    int encodings = 0;
    // Every scan the same price; the floors cost as much as one scan, or
    // far more than any script when `floors_far`.
    bool floors_far = false;
    const ScanPrice price = [&](const std::vector<jpeg_scan_info>* script, Pricing,
                                std::vector<size_t>* bytes) {
        ++pricings;
        const bool floor = script == nullptr || script->empty();
        if (floor)
            bytes->assign(1, floors_far ? 100000 : 100);
        else
            bytes->assign(script->size(), 100);
        return true;
    };
    std::vector<const std::vector<jpeg_scan_info>*> encoded;
    const ScanTrial trial = [&](const std::vector<jpeg_scan_info>* script, std::vector<uint8_t>* out) {
        ++encodings;
        encoded.push_back(script);
        *out = blob;
        return true;
    };
    Bytes best;
    EXPECT_TRUE(search_scan_scripts(3, true, price, trial, &best));
    EXPECT_LE(pricings, 32 + 5);  // the search, then the winner and the floors
    // Optimized baseline (estimated) and the simple progression, whose exact
    // price is below the winner's, so the winner is not encoded.
    ASSERT_EQ(encodings, 2);
    EXPECT_TRUE(encoded[0] != nullptr && encoded[0]->empty());
    EXPECT_EQ(encoded[1], nullptr);
    EXPECT_TRUE(best == blob);
    floors_far = true;
    encodings = 0;
    EXPECT_TRUE(search_scan_scripts(3, true, price, trial, &best));
    EXPECT_EQ(encodings, 1);  // floors priced far above the winner are not encoded
    pricings = encodings = 0;
    EXPECT_TRUE(search_scan_scripts(3, true, price, trial, &best, 99));
    EXPECT_EQ(pricings, 1);
    EXPECT_EQ(encodings, 1);
    const ScanTrial failing = [](const std::vector<jpeg_scan_info>*, std::vector<uint8_t>*) { return false; };
    EXPECT_FALSE(search_scan_scripts(1, false, price, failing, &best));
}

}  // namespace
}  // namespace tolvar::test
