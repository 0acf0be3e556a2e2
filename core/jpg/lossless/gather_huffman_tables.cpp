#include "core/jpg/lossless/gather_huffman_tables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "core/jpg/read/jpeg_marker_walk.h"

namespace tolvar {

namespace {

constexpr uint8_t marker_sof_progressive = 0xC2;
constexpr int table_classes = 2;      // DC, AC
constexpr int progressive_slots = 4;  // per class
constexpr int unused = -1;

// One table definition: its class, the slot the file sent it in, and the
// 16 code counts and the symbols, as they follow the class/slot byte.
struct TableDefinition {
    int table_class = 0;
    const uint8_t* body = nullptr;
    size_t body_length = 0;
    int first_use = unused;  // scan indices
    int last_use = unused;
    int group = unused;  // where it is sent in the result
    int slot = unused;
};

struct Scan {
    JpegMarker header;
    size_t data_end = 0;  // where the scan's entropy data ends
    // The definition each component's DC or AC field refers to, or unused
    // when the scan does not read that field.
    std::array<int, max_scan_components> dc{unused, unused, unused, unused};
    std::array<int, max_scan_components> ac{unused, unused, unused, unused};
};

class TableGatherer {
public:
    explicit TableGatherer(const std::vector<uint8_t>& jpeg) : jpeg_(jpeg) {}

    bool read();
    bool allocate();
    std::vector<uint8_t> write() const;
    size_t written_size() const;

private:
    bool read_tables(const JpegMarker& segment);
    bool read_scan(const JpegMarker& header);
    bool use(int table_class, int slot, int* definition);
    bool slot_free(int table_class, int slot, int from, int to) const;
    bool place(int definition, int group);
    bool share_sent_copy(int definition);
    void write_group(int group, std::vector<uint8_t>* out) const;
    void write_scan_header(const Scan& scan, std::vector<uint8_t>* out) const;

    const std::vector<uint8_t>& jpeg_;
    size_t head_end_ = 0;  // where the first table segment before the first scan starts
    size_t table_segment_bytes_ = 0;
    std::vector<TableDefinition> definitions_;
    std::vector<Scan> scans_;
    std::array<std::array<int, progressive_slots>, table_classes> current_{};
    std::vector<int> group_scans_;  // the scan each group is sent before
    size_t tail_start_ = 0;         // the end-of-image marker
};

// Scans, their tables and nothing else from the first table segment after
// the frame header to the end of the image.
bool TableGatherer::read() {
    for (auto& slots : current_) slots.fill(unused);
    JpegMarkerWalk walk(jpeg_);
    JpegMarker marker;
    bool progressive = false;
    bool tables_pending = false;
    while (walk.next(&marker)) {
        if (!scans_.empty()) scans_.back().data_end = std::min(scans_.back().data_end, marker.start);
        if (marker.marker == marker_eoi) {
            tail_start_ = marker.start;
        } else if (marker.marker == marker_dht) {
            if (!tables_pending && scans_.empty()) head_end_ = marker.start;
            tables_pending = true;
            table_segment_bytes_ += marker.end - marker.start;
            if (!progressive || !read_tables(marker)) return false;
        } else if (marker.marker == marker_sos) {
            if (!progressive || (scans_.empty() && !tables_pending) || !read_scan(marker)) return false;
            tables_pending = false;
        } else {
            // Tables followed by anything but a scan, or segments between
            // scans, are a layout this rewrite leaves alone.
            if (tables_pending || !scans_.empty()) return false;
            progressive = progressive || marker.marker == marker_sof_progressive;
        }
    }
    if (walk.failed() || !walk.ended() || scans_.empty()) return false;
    for (const TableDefinition& definition : definitions_)
        if (definition.first_use == unused) return false;
    return true;
}

bool TableGatherer::read_tables(const JpegMarker& segment) {
    size_t at = 0;
    while (at < segment.payload_length) {
        const uint8_t class_and_slot = segment.payload[at];
        const int table_class = class_and_slot >> 4;
        const int slot = class_and_slot & 0x0F;
        if (table_class >= table_classes || slot >= progressive_slots) return false;
        if (segment.payload_length - at < 17) return false;
        size_t symbols = 0;
        for (int length = 0; length < 16; ++length) symbols += segment.payload[at + 1 + length];
        if (symbols > 256 || segment.payload_length - at - 17 < symbols) return false;
        TableDefinition definition;
        definition.table_class = table_class;
        definition.body = segment.payload + at + 1;
        definition.body_length = 16 + symbols;
        current_[table_class][slot] = static_cast<int>(definitions_.size());
        definitions_.push_back(definition);
        at += 17 + symbols;
    }
    return true;
}

bool TableGatherer::use(int table_class, int slot, int* definition) {
    if (slot >= progressive_slots || current_[table_class][slot] == unused) return false;
    *definition = current_[table_class][slot];
    TableDefinition& used = definitions_[*definition];
    const int scan = static_cast<int>(scans_.size());
    if (used.first_use == unused) used.first_use = scan;
    used.last_use = scan;
    return true;
}

// A progressive scan reads DC tables in a first DC scan, none in a DC
// refinement, and AC tables in every AC scan.
bool TableGatherer::read_scan(const JpegMarker& header) {
    const uint8_t* p = header.payload;
    if (header.payload_length < 1) return false;
    const int components = p[0];
    if (components < 1 || components > max_scan_components ||
        header.payload_length != size_t(4 + 2 * components))
        return false;
    const int spectral_start = p[1 + 2 * components];
    const int high_bit = p[3 + 2 * components] >> 4;
    Scan scan;
    scan.header = header;
    scan.data_end = jpeg_.size();
    for (int c = 0; c < components; ++c) {
        const uint8_t tables = p[2 + 2 * c];
        if (spectral_start == 0 && high_bit == 0 && !use(0, tables >> 4, &scan.dc[c])) return false;
        if (spectral_start > 0 && !use(1, tables & 0x0F, &scan.ac[c])) return false;
    }
    scans_.push_back(scan);
    return true;
}

// A slot is free for [from, to] when no table placed in it is sent or still
// read within that span of scans.
bool TableGatherer::slot_free(int table_class, int slot, int from, int to) const {
    for (const TableDefinition& other : definitions_) {
        if (other.group == unused || other.table_class != table_class || other.slot != slot) continue;
        const int sent = group_scans_[other.group];
        if (sent <= to && from <= other.last_use) return false;
    }
    return true;
}

bool TableGatherer::place(int definition, int group) {
    TableDefinition& table = definitions_[definition];
    for (int slot = 0; slot < progressive_slots; ++slot) {
        if (!slot_free(table.table_class, slot, group_scans_[group], table.last_use)) continue;
        table.group = group;
        table.slot = slot;
        return true;
    }
    return false;
}

// A table equal to one already sent is not sent again when that one's slot
// is not given to another table before this one's last use.
bool TableGatherer::share_sent_copy(int definition) {
    TableDefinition& table = definitions_[definition];
    for (TableDefinition& sent : definitions_) {
        if (sent.group == unused || sent.table_class != table.table_class ||
            sent.body_length != table.body_length ||
            std::memcmp(sent.body, table.body, table.body_length) != 0)
            continue;
        const int from = group_scans_[sent.group];
        bool slot_kept = true;
        for (const TableDefinition& other : definitions_) {
            if (&other == &sent || other.group == unused || other.table_class != table.table_class ||
                other.slot != sent.slot)
                continue;
            const int other_sent = group_scans_[other.group];
            slot_kept = slot_kept && !(from <= other_sent && other_sent <= table.last_use);
        }
        if (!slot_kept) continue;
        table.slot = sent.slot;
        sent.last_use = std::max(sent.last_use, table.last_use);
        return true;
    }
    return false;
}

// Each table joins the latest group already sent when a slot stays free
// from there to its last use, else opens a group before the scan that
// first reads it.
bool TableGatherer::allocate() {
    std::vector<int> by_first_use(definitions_.size());
    std::iota(by_first_use.begin(), by_first_use.end(), 0);
    std::stable_sort(by_first_use.begin(), by_first_use.end(),
                     [&](int a, int b) { return definitions_[a].first_use < definitions_[b].first_use; });
    for (const int definition : by_first_use) {
        if (share_sent_copy(definition)) continue;
        if (!group_scans_.empty() && place(definition, static_cast<int>(group_scans_.size()) - 1)) continue;
        group_scans_.push_back(definitions_[definition].first_use);
        if (!place(definition, static_cast<int>(group_scans_.size()) - 1)) return false;
    }
    return true;
}

void TableGatherer::write_group(int group, std::vector<uint8_t>* out) const {
    size_t length = 2;
    for (const TableDefinition& table : definitions_)
        if (table.group == group) length += 1 + table.body_length;
    out->insert(out->end(),
                {0xFF, marker_dht, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)});
    for (const TableDefinition& table : definitions_) {
        if (table.group != group) continue;
        out->push_back(static_cast<uint8_t>(table.table_class << 4 | table.slot));
        out->insert(out->end(), table.body, table.body + table.body_length);
    }
}

// The header as it was, with each table field the scan reads naming the
// slot its table was given; fields the scan does not read are kept.
void TableGatherer::write_scan_header(const Scan& scan, std::vector<uint8_t>* out) const {
    const JpegMarker& header = scan.header;
    out->insert(out->end(), {0xFF, marker_sos});
    const size_t at = out->size();
    out->insert(out->end(), header.payload - 2, header.payload + header.payload_length);
    for (int c = 0; c < header.payload[0]; ++c) {
        uint8_t& tables = (*out)[at + 2 + 2 + 2 * c];
        if (scan.dc[c] != unused)
            tables = static_cast<uint8_t>(definitions_[scan.dc[c]].slot << 4 | (tables & 0x0F));
        if (scan.ac[c] != unused)
            tables = static_cast<uint8_t>((tables & 0xF0) | definitions_[scan.ac[c]].slot);
    }
}

std::vector<uint8_t> TableGatherer::write() const {
    std::vector<uint8_t> out(jpeg_.begin(), jpeg_.begin() + static_cast<std::ptrdiff_t>(head_end_));
    out.reserve(jpeg_.size());
    size_t group = 0;
    for (size_t k = 0; k < scans_.size(); ++k) {
        if (group < group_scans_.size() && group_scans_[group] == static_cast<int>(k))
            write_group(static_cast<int>(group++), &out);
        write_scan_header(scans_[k], &out);
        out.insert(out.end(), jpeg_.begin() + static_cast<std::ptrdiff_t>(scans_[k].header.end),
                   jpeg_.begin() + static_cast<std::ptrdiff_t>(scans_[k].data_end));
    }
    out.insert(out.end(), jpeg_.begin() + static_cast<std::ptrdiff_t>(tail_start_), jpeg_.end());
    return out;
}

// What write() would produce, counted: the file less the table segments
// and table bodies it had, plus the groups.
size_t TableGatherer::written_size() const {
    size_t size = jpeg_.size() - table_segment_bytes_;
    for (const TableDefinition& table : definitions_)
        if (table.group != unused) size += 1 + table.body_length;
    return size + 4 * group_scans_.size();
}

}  // namespace

bool gather_huffman_tables(std::vector<uint8_t>* jpeg) {
    TableGatherer gatherer(*jpeg);
    if (!gatherer.read() || !gatherer.allocate()) return false;
    std::vector<uint8_t> gathered = gatherer.write();
    if (gathered.size() >= jpeg->size()) return false;
    jpeg->swap(gathered);
    return true;
}

size_t gathered_huffman_size(const std::vector<uint8_t>& jpeg) {
    TableGatherer gatherer(jpeg);
    if (!gatherer.read() || !gatherer.allocate()) return jpeg.size();
    return std::min(jpeg.size(), gatherer.written_size());
}

}  // namespace tolvar
