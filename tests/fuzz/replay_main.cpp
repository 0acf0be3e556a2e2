// The replay driver of a fuzz target in the test build: it hands the target
// each input once, the way libFuzzer runs a list of files, so that the
// targets build with the engine and their promises are checked on known
// files without the fuzzing runtime.
//
// Usage: fuzz_<name>_replay [--prefix HEX]... PATH...
// A PATH that is a folder stands for the regular files inside it, in name
// order. Each --prefix puts its bytes (hexadecimal) in front of every file,
// for the targets that read option bytes first; with several prefixes each
// file is replayed once behind each. A target breaks a promise by aborting;
// the run fails too when no input was found at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional, as with libFuzzer: a target that sets limits once defines it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

struct ReplayPlan {
    std::vector<Bytes> prefixes;
    std::vector<fs::path> inputs;
};

std::optional<Bytes> parse_hex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(std::string(text.substr(i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// The files a path stands for: itself, or a folder's regular files.
void add_inputs(const fs::path& path, std::vector<fs::path>* inputs) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        inputs->push_back(path);
        return;
    }
    std::vector<fs::path> inside;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file(error)) inside.push_back(entry.path());
    std::sort(inside.begin(), inside.end());
    inputs->insert(inputs->end(), inside.begin(), inside.end());
}

std::optional<ReplayPlan> read_command_line(int argc, char** argv) {
    ReplayPlan plan;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--prefix") {
            if (i + 1 == argc) return std::nullopt;
            std::optional<Bytes> prefix = parse_hex(argv[++i]);
            if (!prefix) return std::nullopt;
            plan.prefixes.push_back(*prefix);
        } else {
            add_inputs(arg, &plan.inputs);
        }
    }
    if (plan.prefixes.empty()) plan.prefixes.emplace_back();
    return plan;
}

std::optional<Bytes> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<ReplayPlan> plan = read_command_line(argc, argv);
    if (!plan) {
        std::fprintf(stderr, "usage: %s [--prefix HEX]... PATH...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    size_t replayed = 0;
    for (const fs::path& path : plan->inputs) {
        const std::optional<Bytes> file = read_whole_file(path);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        for (const Bytes& prefix : plan->prefixes) {
            Bytes input = prefix;
            input.insert(input.end(), file->begin(), file->end());
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed == 0 ? 1 : 0;
}
