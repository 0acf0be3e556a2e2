/*
 * Turns raw rows into PNG filter residuals and back. Filtering works on one row per call and needs
 * only the stored bytes, whereas the reverse walks the image from top to bottom, because each row
 * is rebuilt from the finished row above it. The byte width picks a template instance there, and
 * with SSE2 the Sub, Average and Paeth rows of pixels 2 to 8 bytes wide go through the vector
 * routines. Other cases use byte loops that give the same values.
 */
#include "core/codec/scanline_filter.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/codec/codec_status.h"

namespace tolvar {

void filter_row(uint8_t* out, const uint8_t* row, const uint8_t* prev, unsigned type, size_t n, size_t bw) {
    // The first pixel has no left neighbour and is handled apart. Capping at n keeps a row shorter
    // than one pixel within bounds; the loops starting at bw then do not run.
    const size_t head = bw < n ? bw : n;
    switch (type) {
        case 0:
            std::memcpy(out, row, n);
            break;
        case 1:
            std::memcpy(out, row, head);
            for (size_t i = bw; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bw]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
            break;
        case 3:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
            // The sum is formed wider than a byte: 200 and 100 average to 150, where an 8-bit sum
            // would wrap to 44 and give 22.
            for (size_t i = bw; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - ((unsigned{row[i - bw]} + prev[i]) >> 1));
            break;
        default:
            // With left and upper left taken as 0 the predictor always yields the byte above: for
            // 7 above, pa = 7, pb = 0 and pc = 7.
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
            for (size_t i = bw; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - paeth_predictor(row[i - bw], prev[i], prev[i - bw]));
            break;
    }
}

// Rows may be reconstructed in place, with the output row starting a few
// bytes before its input row. Every routine below therefore reads an input
// byte (or pixel) before it writes the output at the same or a lower index,
// and the plain copies use memmove.

namespace {

#if defined(__SSE2__)

// Pixels of 2 to 8 bytes are reconstructed one pixel at a time in 16-bit
// lanes, which removes the per-byte dependency chain of Sub, Average and
// Paeth.
template <size_t bytes_per_pixel>
inline __m128i load_pixel(const uint8_t* p) {
    // Copying just the pixel's bytes avoids reading past the row end, and the zeroed rest leaves
    // the unused lanes at 0.
    uint64_t v = 0;
    std::memcpy(&v, p, bytes_per_pixel);
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}

template <size_t bytes_per_pixel>
inline void store_pixel(uint8_t* p, __m128i v) {
    // The pack saturates, so lanes must already be within 0..255. Writing more than one pixel
    // would overwrite input not yet read when working in place.
    const uint64_t packed = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
    std::memcpy(p, &packed, bytes_per_pixel);
}

inline __m128i abs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// Wraps lanes modulo 256 as the filters require: 300 becomes 44, which the saturating pack alone
// would turn into 255.
inline __m128i low_bytes(__m128i x) {
    return _mm_and_si128(x, _mm_set1_epi16(0xFF));
}

template <size_t bytes_per_pixel>
void sub_pixels(uint8_t* out, const uint8_t* in, size_t n) {
    // Holds the pixel just rebuilt; starting at 0 makes the first pixel a plain copy. Inputs 10
    // and 250 in one channel give 10, then 260 - 256 = 4.
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i + bytes_per_pixel <= n; i += bytes_per_pixel) {
        a = low_bytes(_mm_add_epi16(load_pixel<bytes_per_pixel>(in + i), a));
        store_pixel<bytes_per_pixel>(out + i, a);
    }
}

template <size_t bytes_per_pixel>
void average_pixels(uint8_t* out, const uint8_t* in, const uint8_t* prev, size_t n) {
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i + bytes_per_pixel <= n; i += bytes_per_pixel) {
        const __m128i b = load_pixel<bytes_per_pixel>(prev + i);
        // At most 255 + 255 = 510, which fits the lane, so no carry is lost before the shift.
        const __m128i avg = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        a = low_bytes(_mm_add_epi16(load_pixel<bytes_per_pixel>(in + i), avg));
        store_pixel<bytes_per_pixel>(out + i, a);
    }
}

template <size_t bytes_per_pixel>
void paeth_pixels(uint8_t* out, const uint8_t* in, const uint8_t* prev, size_t n) {
    __m128i a = _mm_setzero_si128();  // left
    __m128i c = _mm_setzero_si128();  // upper left
    for (size_t i = 0; i + bytes_per_pixel <= n; i += bytes_per_pixel) {
        const __m128i b = load_pixel<bytes_per_pixel>(prev + i);
        const __m128i x = load_pixel<bytes_per_pixel>(in + i);
        const __m128i b_c = _mm_sub_epi16(b, c);
        const __m128i a_c = _mm_sub_epi16(a, c);
        // The estimate is a + b - c, so its distance to a is |b - c|, to b |a - c|, and to c the
        // absolute sum of both differences. These reach 510, hence the 16-bit lanes.
        const __m128i pa = abs16(b_c);
        const __m128i pb = abs16(a_c);
        const __m128i pc = abs16(_mm_add_epi16(b_c, a_c));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // a when pa is smallest, else b when pb is, else c.
        const __m128i use_a = _mm_cmpeq_epi16(pa, smallest);
        // On a tie both masks can be set: a = 20, b = 20, c = 10 gives pa = pb = 10 and pc = 20.
        // The last select tests use_a first, keeping the order a, b, c of paeth_predictor.
        const __m128i use_b = _mm_cmpeq_epi16(pb, smallest);
        const __m128i b_or_c = _mm_or_si128(_mm_and_si128(use_b, b), _mm_andnot_si128(use_b, c));
        const __m128i pred = _mm_or_si128(_mm_and_si128(use_a, a), _mm_andnot_si128(use_a, b_or_c));
        a = low_bytes(_mm_add_epi16(x, pred));
        // The pixel above becomes the upper left of the next one.
        c = b;
        store_pixel<bytes_per_pixel>(out + i, a);
    }
}

// The upper bound is what the 64-bit load holds. Width 1 and the run-time width 0 stay with the
// byte loops.
template <size_t fixed_width>
constexpr bool pixel_wise = fixed_width >= 2 && fixed_width <= 8;

#else

template <size_t fixed_width>
constexpr bool pixel_wise = false;

#endif

// One row; `prev` is the reconstructed row above (zeros for the first row).
template <size_t fixed_width>
bool unfilter_row(uint8_t* out, const uint8_t* in, const uint8_t* prev, unsigned type, size_t n,
                  size_t bw_arg) {
    // A fixed_width of 0 means the distance is known only at run time.
    const size_t bw = fixed_width ? fixed_width : bw_arg;
    const size_t head = bw < n ? bw : n;
    switch (type) {
        case 0:
            std::memmove(out, in, n);
            return true;
        case 1:
#if defined(__SSE2__)
            if constexpr (pixel_wise<fixed_width>) {
                sub_pixels<fixed_width>(out, in, n);
                return true;
            }
#endif
            std::memmove(out, in, head);
            // Left bytes come from the output, not the filtered input, so the loop must run
            // forwards.
            for (size_t i = bw; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + out[i - bw]);
            return true;
        case 2:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + prev[i]);
            return true;
        case 3:
#if defined(__SSE2__)
            if constexpr (pixel_wise<fixed_width>) {
                average_pixels<fixed_width>(out, in, prev, n);
                return true;
            }
#endif
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(in[i] + (prev[i] >> 1));
            for (size_t i = bw; i < n; ++i)
                out[i] = static_cast<uint8_t>(in[i] + ((unsigned{out[i - bw]} + prev[i]) >> 1));
            return true;
        case 4:
#if defined(__SSE2__)
            if constexpr (pixel_wise<fixed_width>) {
                paeth_pixels<fixed_width>(out, in, prev, n);
                return true;
            }
#endif
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(in[i] + prev[i]);
            for (size_t i = bw; i < n; ++i)
                out[i] = static_cast<uint8_t>(in[i] + paeth_predictor(out[i - bw], prev[i], prev[i - bw]));
            return true;
        default:
            return false;
    }
}

template <size_t fixed_width>
unsigned unfilter_all(uint8_t* out, const uint8_t* in, size_t row_bytes, size_t height, size_t bw) {
    std::vector<uint8_t> zeros(row_bytes, 0);
    const uint8_t* prev = zeros.data();
    for (size_t y = 0; y < height; ++y) {
        // With 4-byte rows, row 2 has its type at offset 10 and its data at 11, while its output
        // covers 8 to 11. In place, the output thus trails the data by y + 1 bytes and may
        // overwrite the type byte, which has been passed by value before that.
        const uint8_t* src = in + y * (row_bytes + 1);
        uint8_t* dst = out + y * row_bytes;
        if (!unfilter_row<fixed_width>(dst, src + 1, prev, src[0], row_bytes, bw))
            return codec_status::bad_filter_type;
        // The next row is written directly after this one, so it stays intact as the row above.
        prev = dst;
    }
    return codec_status::success;
}

}  // namespace

unsigned unfilter_rows(uint8_t* out, const uint8_t* in, size_t row_bytes, size_t height, size_t byte_width) {
    // The common pixel widths get their own instances so that the compiler
    // can unroll the inner loops with a constant distance.
    switch (byte_width) {
        case 1:
            return unfilter_all<1>(out, in, row_bytes, height, 1);
        case 2:
            return unfilter_all<2>(out, in, row_bytes, height, 2);
        case 3:
            return unfilter_all<3>(out, in, row_bytes, height, 3);
        case 6:
            return unfilter_all<6>(out, in, row_bytes, height, 6);
        case 8:
            return unfilter_all<8>(out, in, row_bytes, height, 8);
        case 4:
            return unfilter_all<4>(out, in, row_bytes, height, 4);
        default:
            return unfilter_all<0>(out, in, row_bytes, height, byte_width);
    }
}

}  // namespace tolvar
