/*
 * Uses libjpeg-turbo as an entropy coder and file writer: quantized levels go in through block
 * arrays the library owns, and the finished bytes come out of a malloc'd buffer. A successful
 * start creates the compressor and its arrays, the caller then fills the blocks, and finish codes
 * them, adds the metadata and copies the result out. The library reports errors by a long jump, so
 * its work runs in step functions under run_guarded, and what those steps allocate is recorded in
 * a heap struct that outlives the jump and lets it be released.
 */
#include "core/jpg/encoder_kit/kit_jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace tolvar::jpeg_kit {

static_assert(sizeof(JCOEF) == sizeof(int16_t), "coefficients are written as 16-bit levels");

namespace {

constexpr size_t max_payload = 65533;  // the 16-bit segment length counts its own two bytes
constexpr uint8_t exif_prefix[] = {'E', 'x', 'i', 'f', 0, 0};
// The XMP main-packet namespace signature with its terminating zero.
constexpr char xmp_signature[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t xmp_signature_length = sizeof(xmp_signature);  // includes the zero
// ICC chunks: "ICC_PROFILE\0", sequence number and count (14 bytes) before
// the profile bytes, so each chunk holds at most 65519 of them.
constexpr size_t icc_chunk_overhead = 14;
constexpr size_t icc_bytes_per_chunk = max_payload - icc_chunk_overhead;
constexpr size_t max_icc_chunks = 255;  // the count is one byte
constexpr uint8_t marker_app1 = 0xE1;
// First output buffer; larger outputs double it.
constexpr size_t initial_output_bytes = 64 * 1024;

struct ErrorHook {
    jpeg_error_mgr manager;  // first member: the library sees a jpeg_error_mgr*
    std::jmp_buf resume;
};

// Takes the place of the library's default handler, which ends the process. error_exit must not
// return, so this lands in run_guarded, whose frame must still be active.
[[noreturn]] void jump_back(j_common_ptr codec) {
    std::longjmp(reinterpret_cast<ErrorHook*>(codec->err)->resume, 1);
}
void drop_message(j_common_ptr) {}

// Runs `step(arg)`: the only setjmp of the kit. `step` holds no object with
// a destructor, so a library error jumping back skips none.
bool run_guarded(ErrorHook* hook, void (*step)(void*), void* arg) {
    // setjmp gives 0 on the direct call and 1 when jump_back lands here, so a library error
    // becomes a plain false.
    if (setjmp(hook->resume) != 0) return false;
    step(arg);
    return true;
}

// Output into a growing C buffer (no C++ object the jump could skip).
struct MemoryDestination {
    jpeg_destination_mgr manager;  // first member
    // Owned here, not by the library: malloc'd in init_destination and freed in
    // ~CoefficientWriter; null until writing starts.
    unsigned char* data;
    size_t capacity;
    size_t size;  // valid after term_destination
};

void init_destination(j_compress_ptr codec) {
    auto* dest = reinterpret_cast<MemoryDestination*>(codec->dest);
    dest->data = static_cast<unsigned char*>(std::malloc(initial_output_bytes));
    // ERREXIT1 does not return: it goes through error_exit and so back to run_guarded.
    if (!dest->data) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 1);
    dest->capacity = initial_output_bytes;
    dest->manager.next_output_byte = dest->data;
    dest->manager.free_in_buffer = dest->capacity;
}

// Doubles the buffer and carries on behind the old bytes: a full 65536 becomes 131072, with
// writing resumed at offset 65536 and 65536 bytes free.
boolean empty_output_buffer(j_compress_ptr codec) {
    auto* dest = reinterpret_cast<MemoryDestination*>(codec->dest);
    const size_t used = dest->capacity;  // called with the whole buffer used
    // Kept apart from dest->data until checked: a failed realloc leaves the old block alive, and
    // the destructor still has to free it.
    auto* grown = static_cast<unsigned char*>(std::realloc(dest->data, used * 2));
    if (!grown) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 2);
    dest->data = grown;
    dest->capacity = used * 2;
    dest->manager.next_output_byte = grown + used;
    dest->manager.free_in_buffer = dest->capacity - used;
    return TRUE;
}

void term_destination(j_compress_ptr codec) {
    auto* dest = reinterpret_cast<MemoryDestination*>(codec->dest);
    // The last buffer is usually part full: capacity 131072 with 31072 free gives a size of
    // 100000.
    dest->size = dest->capacity - dest->manager.free_in_buffer;
}

}  // namespace

struct WriterState {
    ErrorHook hook;
    jpeg_compress_struct codec;
    MemoryDestination destination;
    bool created;
    // Handles and row pointers into the compressor's image pool; jpeg_finish_compress releases
    // that pool, so neither may be used afterwards.
    jvirt_barray_ptr arrays[3];
    JBLOCKARRAY rows[3];
    // Inputs of the steps, set before each runs.
    const ImageGeometry* geometry;
    const std::array<QuantTable, 2>* tables;
    bool optimize_huffman;
    size_t memory_limit;
    const JpegKitMetadata* metadata;
};

namespace {

// The order matters: jpeg_set_defaults needs in_color_space, and jpeg_set_colorspace resets the
// component entries and the JFIF and Adobe flags, so the kit's own values must come after both.
void configure_codec(WriterState* s) {
    const ImageGeometry& g = *s->geometry;
    j_compress_ptr codec = &s->codec;
    codec->image_width = static_cast<JDIMENSION>(g.width);
    codec->image_height = static_cast<JDIMENSION>(g.height);
    codec->input_components = g.components;
    codec->in_color_space = g.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(codec);
    jpeg_set_colorspace(codec, g.components == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    // The metadata is the caller's: no JFIF or Adobe segment of our own.
    codec->write_JFIF_header = FALSE;
    codec->write_Adobe_marker = FALSE;
    codec->optimize_coding = s->optimize_huffman ? TRUE : FALSE;
    for (int c = 0; c < g.components; ++c) {
        codec->comp_info[c].h_samp_factor = g.comp[c].h_samp;
        codec->comp_info[c].v_samp_factor = g.comp[c].v_samp;
        codec->comp_info[c].quant_tbl_no = g.comp[c].table;
    }
    for (int t = 0; t < 2; ++t) {
        unsigned int basic[64];
        for (int i = 0; i < 64; ++i) basic[i] = (*s->tables)[t][i];
        jpeg_add_quant_table(codec, t, basic, 100, TRUE);  // scale 100 %: the table as given
    }
}

void start_step(void* arg) {
    auto* s = static_cast<WriterState*>(arg);
    jpeg_create_compress(&s->codec);
    // Set before any further call that may jump, so that the destructor knows there is a
    // compressor to destroy.
    s->created = true;
    // Must be in place before realize_virt_arrays, which consults it when allocating.
    s->codec.mem->max_memory_to_use = static_cast<long>(s->memory_limit);
    configure_codec(s);
    const ImageGeometry& g = *s->geometry;
    auto* common = reinterpret_cast<j_common_ptr>(&s->codec);
    // Not zeroed by the library: the kit writes all 64 levels of every
    // block, padding blocks included, and zeroing the arrays first was a
    // third of the encode time on a 4 MP photo.
    constexpr boolean pre_zero = FALSE;
    for (int c = 0; c < g.components; ++c) {
        const auto high = static_cast<JDIMENSION>(g.comp[c].blocks_high);
        // This only registers the array; memory comes with realize_virt_arrays. The last argument
        // allows all rows to be accessed at once, which the single access below relies on.
        s->arrays[c] = s->codec.mem->request_virt_barray(
            common, JPOOL_IMAGE, pre_zero, static_cast<JDIMENSION>(g.comp[c].blocks_wide), high, high);
    }
    s->codec.mem->realize_virt_arrays(common);
    for (int c = 0; c < g.components; ++c) {
        const auto high = static_cast<JDIMENSION>(g.comp[c].blocks_high);
        // TRUE (writable) also marks the rows as defined; the library refuses to read rows that
        // were neither pre-zeroed nor opened for writing.
        s->rows[c] = s->codec.mem->access_virt_barray(common, s->arrays[c], 0, high, TRUE);
    }
}

// Writes one segment from two pieces without joining them first. The announced length leaves out
// the two length bytes, and exactly that many bytes must follow.
void write_prefixed_segment(j_compress_ptr codec, int marker, const void* prefix, size_t prefix_size,
                            const std::vector<uint8_t>& block) {
    jpeg_write_m_header(codec, marker, static_cast<unsigned int>(prefix_size + block.size()));
    const auto* p = static_cast<const uint8_t*>(prefix);
    for (size_t i = 0; i < prefix_size; ++i) jpeg_write_m_byte(codec, p[i]);
    for (uint8_t byte : block) jpeg_write_m_byte(codec, byte);
}

void write_step(void* arg) {
    auto* s = static_cast<WriterState*>(arg);
    j_compress_ptr codec = &s->codec;
    s->destination.manager.init_destination = init_destination;
    s->destination.manager.empty_output_buffer = empty_output_buffer;
    s->destination.manager.term_destination = term_destination;
    codec->dest = &s->destination.manager;
    // Only opens the file; the levels are coded in jpeg_finish_compress. Extra markers are
    // accepted just between these two calls.
    jpeg_write_coefficients(codec, s->arrays);
    const JpegKitMetadata& m = *s->metadata;
    for (const JpegKitSegment& segment : m.raw)
        jpeg_write_marker(codec, segment.marker, segment.payload.data(),
                          static_cast<unsigned int>(segment.payload.size()));
    if (!m.exif.empty()) write_prefixed_segment(codec, marker_app1, exif_prefix, sizeof(exif_prefix), m.exif);
    if (!m.icc.empty()) jpeg_write_icc_profile(codec, m.icc.data(), static_cast<unsigned int>(m.icc.size()));
    if (!m.xmp.empty())
        write_prefixed_segment(codec, marker_app1, xmp_signature, xmp_signature_length, m.xmp);
    jpeg_finish_compress(codec);
}

struct LengthsArgs {
    ErrorHook hook;
    jpeg_compress_struct codec;
    bool created;
    std::array<std::array<uint8_t, symbol_count>, 2>* lengths;
};

// bits[n] counts the codes of length n, and huffval lists the symbols from shortest to longest.
// With two codes of length 2 and one of length 3, huffval[0] and huffval[1] get 2 and huffval[2]
// gets 3. Symbols without a code stay 0.
void read_code_lengths(const JHUFF_TBL* table, std::array<uint8_t, symbol_count>* lengths) {
    lengths->fill(0);
    int k = 0;
    for (int length = 1; length <= 16; ++length)
        for (int n = 0; n < table->bits[length]; ++n)
            (*lengths)[table->huffval[k++]] = static_cast<uint8_t>(length);
}

void lengths_step(void* arg) {
    auto* a = static_cast<LengthsArgs*>(arg);
    jpeg_create_compress(&a->codec);
    a->created = true;
    // No image is written; jpeg_set_defaults just needs a valid colour space.
    a->codec.in_color_space = JCS_RGB;
    a->codec.input_components = 3;
    jpeg_set_defaults(&a->codec);  // installs the standard tables
    for (int t = 0; t < 2; ++t) read_code_lengths(a->codec.ac_huff_tbl_ptrs[t], &(*a->lengths)[t]);
}

}  // namespace

CoefficientWriter::CoefficientWriter() = default;

CoefficientWriter::~CoefficientWriter() {
    if (!state_) return;
    if (state_->created) jpeg_destroy_compress(&state_->codec);
    std::free(state_->destination.data);
}

bool CoefficientWriter::start(const ImageGeometry& geometry, const std::array<QuantTable, 2>& tables,
                              bool optimize_huffman, size_t memory_limit) {
    // The braces zero the struct, so created is false and the buffer null if a step fails early.
    state_.reset(new (std::nothrow) WriterState{});
    if (!state_) return false;
    WriterState* s = state_.get();
    // Comes before jpeg_create_compress, which already reports through err; it fills in every
    // default handler, so the two overrides must follow it.
    s->codec.err = jpeg_std_error(&s->hook.manager);
    s->hook.manager.error_exit = jump_back;
    s->hook.manager.output_message = drop_message;
    // Borrowed, as are the tables: both are read only during start_step.
    s->geometry = &geometry;
    s->tables = &tables;
    s->optimize_huffman = optimize_huffman;
    s->memory_limit = memory_limit;
    return run_guarded(&s->hook, start_step, s);
}

// Points straight into the library's storage, without range checks. Valid from a successful start
// until finish.
int16_t* CoefficientWriter::block(int component, int row, int column) {
    return reinterpret_cast<int16_t*>(state_->rows[component][row][column]);
}

JpegKitStatus CoefficientWriter::finish(const JpegKitMetadata& metadata, std::vector<uint8_t>* out) {
    WriterState* s = state_.get();
    s->metadata = &metadata;
    // A failed output buffer also ends here as library_error; out_of_memory below covers only the
    // copy into the vector.
    if (!run_guarded(&s->hook, write_step, s)) return JpegKitStatus::library_error;
    try {
        out->assign(s->destination.data, s->destination.data + s->destination.size);
    } catch (const std::bad_alloc&) {
        return JpegKitStatus::out_of_memory;
    } catch (const std::length_error&) {
        return JpegKitStatus::out_of_memory;
    }
    return JpegKitStatus::ok;
}

bool standard_ac_code_lengths(std::array<std::array<uint8_t, symbol_count>, 2>* lengths) {
    auto args = std::make_unique<LengthsArgs>();
    args->codec.err = jpeg_std_error(&args->hook.manager);
    args->hook.manager.error_exit = jump_back;
    args->hook.manager.output_message = drop_message;
    args->lengths = lengths;
    const bool ok = run_guarded(&args->hook, lengths_step, args.get());
    if (args->created) jpeg_destroy_compress(&args->codec);
    return ok;
}

// Meant to be asked before writing, as the library raises an error on an oversized segment. The
// prefixes count too: Exif may hold 65533 - 6 = 65527 bytes and XMP 65533 - 29 = 65504.
bool metadata_fits(const JpegKitMetadata& metadata) {
    for (const JpegKitSegment& segment : metadata.raw) {
        // Only APP0 to APP15 may pass; other markers could disturb the structure the library
        // writes.
        if (segment.marker < 0xE0 || segment.marker > 0xEF) return false;
        if (segment.payload.size() > max_payload) return false;
    }
    if (metadata.exif.size() + sizeof(exif_prefix) > max_payload) return false;
    if (metadata.xmp.size() + xmp_signature_length > max_payload) return false;
    // Rounds up: 0 bytes need no chunk, 65519 need one, 65520 need two. The limit is 255 x 65519 =
    // 16707345 bytes.
    const size_t chunks = (metadata.icc.size() + icc_bytes_per_chunk - 1) / icc_bytes_per_chunk;
    return chunks <= max_icc_chunks;
}

}  // namespace tolvar::jpeg_kit
