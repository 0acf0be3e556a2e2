// The scan pricing: every scan of a priced progressive script (the
// search's, the simple progression) costs exactly what the library's
// encoding of that script spends on it (and the script what the file
// takes once its tables are gathered), and optimized baseline to its
// stuffed zero bytes, on photos and synthetic images of every sampling,
// partial edge MCUs included; and the optimal code
// lengths form a valid JPEG table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/jpg/lossless/encode_jpeg_coefficients.h"
#include "core/jpg/lossless/gather_huffman_tables.h"
#include "core/jpg/lossless/jpeg_scan_search.h"
#include "core/jpg/lossless/price_jpeg_scans.h"
#include "core/jpg/read/jpeg_codec.h"
#include "jpg/jpeg_test_util.h"
#include "support/test_support.h"

namespace tolvar::test {
namespace {

struct ReadStep {
    j_decompress_ptr codec;
    jvirt_barray_ptr* arrays;
};

void read_step(void* arg) {
    auto* s = static_cast<ReadStep*>(arg);
    s->arrays = jpeg_read_coefficients(s->codec);
}

// Prices `script` (as a scan trial reads it) and encodes it, and compares
// scan by scan.
void expect_priced_as_encoded(const Bytes& file, const std::vector<jpeg_scan_info>* script,
                              const std::string& what) {
    JpegDecoder decoder;
    ASSERT_TRUE(decoder.create());
    ASSERT_TRUE(read_jpeg_header(&decoder, file, 0));
    ReadStep read{decoder.get(), nullptr};
    ASSERT_TRUE(run_jpeg_step(&decoder.hook, read_step, &read));
    CoefficientSource source;
    source.decoder = decoder.get();
    source.arrays = read.arrays;
    ScanPricer pricer;
    ASSERT_TRUE(pricer.load(source));
    std::vector<size_t> priced;
    std::vector<size_t> below;  // counted only, before any scan is written
    ASSERT_TRUE(pricer.price(script, Pricing::lower_bound, &below));
    ASSERT_TRUE(pricer.price(script, Pricing::exact, &priced));
    ASSERT_EQ(below.size(), priced.size());
    for (size_t i = 0; i < priced.size(); ++i) EXPECT_LE(below[i], priced[i]) << what << " scan " << i;
    Bytes encoded;
    ASSERT_TRUE(encode_jpeg_coefficients(source, 3, script, &encoded));
    std::vector<size_t> measured;
    ASSERT_TRUE(measure_scan_bytes(encoded, &measured));
    ASSERT_EQ(priced.size(), measured.size());
    const bool baseline = script != nullptr && script->empty();
    if (!baseline) {
        // Priced as gathered, the scans add up to the encoded file once its
        // tables are gathered, less what lies outside the scans.
        std::vector<size_t> gathered;
        ASSERT_TRUE(pricer.price(script, Pricing::gathered, &gathered));
        size_t outside = encoded.size();
        for (size_t m : measured) outside -= m;
        size_t total = outside;
        for (size_t g : gathered) total += g;
        EXPECT_EQ(total, gathered_huffman_size(encoded)) << what;
    }
    for (size_t i = 0; i < priced.size(); ++i) {
        if (!baseline) {
            // Progressive scans are written through their tables: exact.
            EXPECT_EQ(priced[i], measured[i]) << what << " scan " << i;
            continue;
        }
        // Baseline is only counted: its stuffed zeros are estimated.
        const double slack = 4.0 + static_cast<double>(measured[i]) * 0.004;
        EXPECT_LE(std::abs(static_cast<double>(priced[i]) - static_cast<double>(measured[i])), slack)
            << what << " priced " << priced[i] << " measured " << measured[i];
    }
}

std::vector<ScanChoice> sample_choices(int components) {
    std::vector<ScanChoice> choices;
    for (int variant = 0; variant < 4; ++variant) {
        ScanChoice c;
        for (int i = 0; i < components; ++i) {
            c.al[i] = variant == 0 ? 0 : (i == 0 ? variant + 1 : variant);
            c.split[i] = variant == 1 ? 0 : (i == 0 ? 2 + variant : 1);
            c.high_band_offset[i] = variant == 2 ? 1 : (variant == 3 && c.al[i] > 0 ? -1 : 0);
            c.first_alone[i] = variant == 3;
        }
        c.dc_interleaved = variant != 2;
        c.dc_chroma_paired = variant == 2;
        choices.push_back(c);
    }
    return choices;
}

TEST(ScanPricing, EveryScanCostsWhatTheLibrarySpendsOnIt) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char* name : {"photo_BytheWater_contents_screenshot.jpg", "wall_nature_GreenMeadow.jpg"})
        files.emplace_back(name, read_file(corpus_dir() / "real" / "jpg" / name));
    for (int components : {1, 3, 4}) {
        for (int samp : {1, 2}) {
            SyntheticJpeg image;
            image.width = 77;  // partial MCUs at both edges
            image.height = 53;
            image.components = components;
            image.h_samp = samp;
            image.v_samp = samp;
            files.emplace_back("synthetic " + std::to_string(components) + "x" + std::to_string(samp),
                               make_jpeg(image));
        }
    }
    for (const auto& [name, file] : files) {
        ASSERT_FALSE(file.empty()) << name;
        JpegTables tables = read_jpeg_tables(file);
        for (const ScanChoice& choice : sample_choices(tables.components)) {
            const ScanScript script = build_scan_script(choice, tables.components);
            expect_priced_as_encoded(file, &script.scans, name);
        }
        const std::vector<jpeg_scan_info> baseline;
        expect_priced_as_encoded(file, &baseline, name + " baseline");
        expect_priced_as_encoded(file, nullptr, name + " simple progression");
    }
}

TEST(ScanPricing, CodeLengthsFitSixteenBitsAndLeaveTheAllOnesCode) {
    std::array<uint32_t, 256> counts{};
    // Counts growing like Fibonacci numbers make a tree deeper than 16.
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 40; ++s) {
        counts[static_cast<size_t>(s)] = a;
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    const std::array<uint8_t, 256> lengths = optimal_code_lengths(counts);
    double kraft = 0;
    for (int s = 0; s < 256; ++s) {
        EXPECT_LE(lengths[static_cast<size_t>(s)], 16);
        EXPECT_EQ(lengths[static_cast<size_t>(s)] != 0, counts[static_cast<size_t>(s)] != 0);
        if (lengths[static_cast<size_t>(s)] != 0) kraft += 1.0 / double(1 << lengths[static_cast<size_t>(s)]);
    }
    EXPECT_LT(kraft, 1.0);
}

}  // namespace
}  // namespace tolvar::test
