// The Exif orientation parse on well-formed and hostile payloads.
#include "core/jpg/read/exif_orientation.h"

#include <gtest/gtest.h>

#include <functional>

#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

uint8_t parse(const Bytes& p) {
    return read_exif_orientation(p.data(), p.size());
}

TEST(ExifOrientation, ReadsBothByteOrdersAndAllValues) {
    // 0 and 9 lie outside the Exif range of 1 to 8, yet the parser is expected to return them as
    // stored.
    for (int o = 0; o <= 9; ++o) {
        EXPECT_EQ(parse(exif_with_orientation(o, false)), o);
        EXPECT_EQ(parse(exif_with_orientation(o, true)), o);
    }
}

TEST(ExifOrientation, MalformedPayloadsGiveNone) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // Offsets in the little-endian payload: byte order at 6, magic at 8, IFD offset at 10, entry
    // count at 14, entries at 16 and 28. The truncated case keeps 34 bytes and so ends before the
    // orientation value at 36.
    const Case cases[] = {
        {"bad prefix", [](Bytes& p) { p[0] = 'e'; }},
        {"bad byte order", [](Bytes& p) { p[6] = 'X'; }},
        {"mixed byte order", [](Bytes& p) { p[7] = 'M'; }},
        {"bad magic", [](Bytes& p) { p[8] = 0x2B; }},
        {"offset high bytes set", [](Bytes& p) { p[12] = 1; }},
        {"offset past end", [](Bytes& p) { p[10] = 0xF0; }},
        {"zero entries", [](Bytes& p) { p[14] = 0; }},
        {"one entry only", [](Bytes& p) { p[14] = 1; }},
        {"truncated inside the tag entry", [](Bytes& p) { p.resize(6 + 8 + 2 + 12 + 6); }},
        {"too short", [](Bytes& p) { p.resize(17); }},
        {"empty", [](Bytes& p) { p.clear(); }},
    };
    for (const Case& c : cases) {
        Bytes p = exif_with_orientation(6);
        c.damage(p);
        EXPECT_EQ(parse(p), 0) << c.name;
    }
}

TEST(ExifOrientation, HugeEntryCountStopsAtThePayloadEnd) {
    Bytes p = exif_with_orientation(6);
    p[14] = 0xFF;
    p[15] = 0xFF;
    // Byte 29 is the high byte of the tag, so 0x0112 becomes 0x7712 and the search has to run on
    // to the payload end.
    p[6 + 8 + 2 + 12 + 1] = 0x77;  // the orientation entry is no longer one
    EXPECT_EQ(parse(p), 0);
    Bytes q = exif_with_orientation(3);
    q[14] = 0xFF;
    q[15] = 0xFF;
    EXPECT_EQ(parse(q), 3);
}

TEST(ExifOrientation, EntryEndingExactlyAtThePayloadEndIsRead) {
    Bytes p = exif_with_orientation(8);
    p.resize(6 + 8 + 2 + 24);  // drop the next-IFD offset
    EXPECT_EQ(parse(p), 8);
    // Only a padding byte of the last entry goes, the value itself is still there: an entry counts
    // only when all its 12 bytes are present.
    p.pop_back();
    EXPECT_EQ(parse(p), 0);
}

}  // namespace
}  // namespace tolvar::test
