/*
 * Compresses a whole buffer into one raw DEFLATE stream with a single zlib call and passes the
 * result out in a malloc'ed buffer that the caller must free, next to a stand-alone function that
 * reports failure for testing error paths.
 */
#include "codec/zlib_test_compressor.h"

#include <zlib.h>

#include <cstdlib>

namespace tolvar::test {

unsigned zlib_test_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                           const CompressorParams*) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 83;
    // The bound covers the worst case, so one deflate call with Z_FINISH can reach the end of the
    // stream.
    const uLong bound = deflateBound(&zs, static_cast<uLong>(in_size));
    auto* buf = static_cast<unsigned char*>(std::malloc(bound));
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(in_size);
    zs.next_out = buf;
    zs.avail_out = static_cast<uInt>(bound);
    const int ret = deflate(&zs, Z_FINISH);
    *out_size = zs.total_out;
    deflateEnd(&zs);
    if (ret != Z_STREAM_END) {
        std::free(buf);
        return 83;
    }
    *out = buf;
    return 0;
}

// Even on failure a one-byte heap buffer goes out with size zero, so the caller owns memory in the
// error case too.
unsigned failing_deflate(unsigned char** out, size_t* out_size, const unsigned char*, size_t,
                         const CompressorParams*) {
    *out = static_cast<unsigned char*>(std::malloc(1));
    *out_size = 0;
    return 123;
}

}  // namespace tolvar::test
