/*
 * Turns the argument list into flags and input paths, then checks that the flags agree with each
 * other. scan_arguments fills a CommandLine from left to right, and validate_flags must follow it,
 * since thread counts and conflicts depend on the final values. Both return an exit code when the
 * run is to end there, or nothing when it may go on. A number that is malformed or out of range is
 * only noted during the scan and refused in validation.
 */
#include "core/driver/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/driver/engine_tokens.h"

namespace tolvar {

namespace {

// Most threads any count may reach; also the most file threads.
constexpr unsigned max_threads = 32;

// The ranges the options' numbers must lie in; anything else is a usage error.
constexpr long min_quality = 1, max_quality = 100;
// Both limits fit the int16_t that the parsed value is narrowed to.
constexpr long min_resize = 24, max_resize = 4096;
constexpr long max_process_level = 4;

// Reads a whole decimal number (leading blanks and a sign allowed, then
// digits to the end of the argument) that lies in [low, high]. Nothing when
// there are no digits, anything follows them, the value overflows a long or
// it lies outside the range: an option's number is taken exactly or refused.
std::optional<int> read_number(const char* text, long low, long high) {
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // "80x" stops at the x and is refused; an empty text leaves end at its start and is refused
    // too.
    if (end == text || *end != '\0' || errno == ERANGE) return std::nullopt;
    // Tested while still a long, so the narrowing below cannot change the value.
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

// On a match, *rest points into arg's own buffer and holds only while arg is alive and unchanged;
// otherwise it is left untouched. An arg shorter than the prefix simply compares unequal.
bool starts_with(const std::string& arg, const char* prefix, const char** rest) {
    size_t n = std::strlen(prefix);
    if (arg.compare(0, n, prefix) != 0) return false;
    *rest = arg.c_str() + n;
    return true;
}

}  // namespace

std::string usage_text() {
    // Taken from the constants that scan_arguments compares with, so the text and the parser stay
    // in step.
    const std::string run = run_option, check = check_option, answer = std::to_string(check_answer);
    // Fills the option to 21 columns, matching the literal lines below: a 4-character option gets
    // 17 blanks. From 20 characters on, one blank still parts it from its description.
    auto padded = [](std::string option) {
        return "  " + option.append(21 - std::min<size_t>(option.size(), 20), ' ');
    };
    return "usage: core " + run + " [options] files and folders\n" +
           "Makes PNG (also animated) and JPEG files smaller in place; prints nothing\n"
           "unless -report asks for its report.\n" +
           padded(run) + "process the inputs (without it nothing is touched)\n" + padded(check) +
           "end at once with exit code " + answer + "\n" +
           "  -png-s0 .. -png-s4   PNG effort level, 0 fastest to 4 smallest\n"
           "  -jpg-s0 .. -jpg-s4   JPEG level\n"
           "  -lossless, -l        forbid any lossy change\n"
           "  -q=N                 quality 1 to 100 for lossy work (not with -l)\n"
           "  -resize=N            shrink to at most N pixels a side, 24 to 4096 (not with -l)\n"
           "  -srgb                convert colour-managed images to sRGB (not with -l)\n"
           "  -rotate              apply the JPEG Exif orientation\n"
           "  -strip, -nostrip     drop all metadata / keep all metadata\n"
           "  -noalpha             keep colours under fully transparent pixels (not with -resize=)\n"
           "  -notime              a file that got smaller keeps its modification time\n"
           "  -process=N           resources, 0 (one thread, background) to 4 (all, default)\n"
           "  -preview, -preview-original, -preview-check\n"
           "                       write preview files instead of touching the input\n"
           "  -no-png, -no-jpeg, -no-webp, -no-apng   leave that type alone (-no-webp, -no-apng: no effect)\n"
           "  -quiet, -q           exit code is the OR of all per-file results (1 failed, 4 out of memory)\n"
           "  -report              one JSON line per finished file on standard output\n"
           "  -help, -h            this text\n"
           "exit codes: 0 all done, skipped or left as they were; 1 an input missing or\n"
           "unreadable, or a file failed; 2 command-line error, or the only file failed;\n"
           "3 the reader of -report went away (files not begun left alone);\n"
           "22 preview asked for an animated PNG; " +
           answer + " answer to " + check + ".\n";
}

DefaultFlags initial_flags() {
    DefaultFlags flags;
    unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which becomes 2 here; 64
    // processors become 32. The upper limit also keeps the cast to uint8_t exact.
    flags.worker_count = static_cast<uint8_t>(std::clamp(processors, 2u, max_threads));
    return flags;
}

// The first argument that settles the outcome ends the scan: "-help" before an unknown option
// returns 0, after it exit_usage. When a value option is repeated, the last valid one stands.
std::optional<int> scan_arguments(const std::vector<std::string>& args, CommandLine& line) {
    DefaultFlags& f = line.flags;
    for (const std::string& arg : args) {
        // An empty argument counts as an input, so it is left to the collection of inputs to
        // report. A lone "-" is treated as an option and, matching none, is a usage error.
        if (arg.empty() || arg[0] != '-') {
            line.inputs.push_back(arg);
            continue;
        }
        const char* rest = nullptr;
        // Answered inside the loop, so it does not need the run option.
        if (arg == check_option) return check_answer;
        if (arg == run_option) {
            f.run_requested = 1;
        } else if (arg == "-preview") {
            f.preview = 1;
        } else if (arg == "-preview-original") {
            f.preview_original = 1;
        } else if (arg == "-preview-check") {
            f.preview_check = 1;
        } else if (arg.size() == 7 && arg.compare(0, 6, "-png-s") == 0 && arg[6] >= '0' && arg[6] <= '4') {
            f.png_level = static_cast<uint8_t>(arg[6] - '0');
        } else if (arg.size() == 7 && arg.compare(0, 6, "-jpg-s") == 0 && arg[6] >= '0' && arg[6] <= '4') {
            f.jpg_level = static_cast<uint8_t>(arg[6] - '0');
        } else if (arg == "-lossless" || arg == "-l") {
            f.lossless = 1;
        } else if (starts_with(arg, "-q=", &rest)) {
            // A bad number does not stop the scan, so a "-help" further on is still answered.
            std::optional<int> n = read_number(rest, min_quality, max_quality);
            // Cleared whatever the number's value, because validate_flags reads it as "a quality
            // was given" when looking for a conflict with lossless.
            f.quality_unset = 0;
            if (n)
                f.quality = static_cast<int16_t>(*n);
            else
                line.invalid_number = true;
        } else if (starts_with(arg, "-resize=", &rest)) {
            std::optional<int> n = read_number(rest, min_resize, max_resize);
            if (n)
                f.resize = static_cast<int16_t>(*n);
            else
                line.invalid_number = true;
        } else if (starts_with(arg, "-process=", &rest)) {
            std::optional<int> n = read_number(rest, 0, max_process_level);
            if (n)
                f.process_level = static_cast<uint8_t>(*n);
            else
                line.invalid_number = true;
        } else if (arg == "-srgb") {
            f.to_srgb = 1;
        } else if (arg == "-rotate") {
            f.rotate = 1;
        } else if (arg == "-strip") {
            // Shares one field with "-nostrip", so the later of the two decides.
            f.strip_mode = StripMode::strip;
        } else if (arg == "-nostrip") {
            f.strip_mode = StripMode::keep_all;
        } else if (arg == "-noalpha") {
            f.keep_hidden_colors = 1;
        } else if (arg == "-notime") {
            f.keep_file_time = 1;
        } else if (arg == "-no-png") {
            f.png_enabled = 0;
        } else if (arg == "-no-jpeg") {
            f.jpeg_enabled = 0;
        } else if (arg == "-no-webp" || arg == "-no-apng") {
            // Accepted like the other type switches. No WebP file is ever
            // optimized, and "-no-apng" does not keep animated files out of
            // a run: no stage consults either.
        } else if (arg == report_option) {
            f.report = 1;
        } else if (arg == "-quiet" || arg == "-q") {
            f.verbose = 0;
        } else if (arg == "-help" || arg == "-h") {
            line.help_requested = true;
            // Leaves before the run option is tested below, so help works without it.
            return 0;
        } else {
            return exit_usage;
        }
    }
    // Tested after the loop because the run option may stand anywhere among the arguments.
    if (!f.run_requested) return exit_usage;
    return std::nullopt;
}

std::optional<int> validate_flags(CommandLine& line) {
    DefaultFlags& f = line.flags;
    if (line.invalid_number) return exit_usage;
    // Sets how many files run at once and how many workers there are. With worker_count 8 on
    // entry, levels 0 and 1 give 1 file thread and 1 worker, level 2 gives 1 and 8, level 3 gives
    // 2 and 8, and level 4 gives 8 and 8.
    switch (f.process_level) {
        case 0:
        case 1:
            f.file_thread_count = 1;
            f.worker_count = 1;
            break;
        case 2:
            f.file_thread_count = 1;
            break;
        case 3:
            f.file_thread_count = 2;
            break;
        default:
            f.file_thread_count = f.worker_count;
            break;
    }
    // Options that ask for what another forbids: a lossless run changes no
    // pixel (so no quality, no resize, no colour conversion), and a resize
    // resamples the colours under clear pixels that -noalpha keeps.
    if (f.lossless && (!f.quality_unset || f.resize != 0 || f.to_srgb)) return exit_usage;
    // A resize of 0 means none was asked for; the option itself cannot store 0, as its smallest
    // value is 24. Testing after the whole scan makes the order of the options irrelevant.
    if (f.keep_hidden_colors && f.resize != 0) return exit_usage;
    return std::nullopt;
}

}  // namespace tolvar
