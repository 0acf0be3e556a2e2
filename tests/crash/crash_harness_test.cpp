// The engine killed at random moments over a folder of real images: after
// every kill each file is its original bytes, a complete valid result, or
// (in-place road only) damaged with a backup beside it or in the
// application-data folder; a following normal run restores every backup
// and leaves no temporary file or backup anywhere.
//
// TOLVAR_CRASH_KILLS sets the number of kills (default: a short run for
// CI), TOLVAR_CRASH_SEED the seed. The runs work on part of the corpus;
// TOLVAR_CRASH_WHOLE_CORPUS=1 takes all of it, plus the gathered files when
// TOLVAR_GATHERED is set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codec/libpng_oracle.h"
#include "core/platform/write_backup.h"
#include "crash/jpeg_check.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Kills spread over the scenarios in the short run: about 30 in all, well
// under a minute on two cores.
constexpr unsigned short_run_kills = 28;
// In the short run every fourth PNG of the suite and two of the JPEGs:
// enough writes of both roads, a run of about a quarter second.
constexpr size_t short_run_png_stride = 4;
constexpr size_t short_run_jpegs = 2;

enum class Layout { plain, hard_links, read_only_folder };

struct Scenario {
    const char* name;
    std::vector<std::string> options;
    Layout layout;
    bool lossless;
};

const Scenario scenarios[] = {
    {"rename_lossless", {"-l"}, Layout::plain, true},
    {"hard_links_lossless", {"-l"}, Layout::hard_links, true},
    {"read_only_folder_as_nobody", {"-l"}, Layout::read_only_folder, true},
    {"rename_lossy", {}, Layout::plain, false},
};

// One input image and what it decodes to.
struct SourceImage {
    std::string name;
    Bytes bytes;
    bool png = false;
    unsigned width = 0, height = 0;
    Bytes pixels;  // RGBA for PNG, the decoder's output for JPEG
};

bool decode(const Bytes& bytes, bool png, SourceImage* into) {
    if (png) {
        test::ReferenceImage image = test::libpng_decode_rgba(bytes);
        into->width = image.width;
        into->height = image.height;
        into->pixels = std::move(image.rgba);
        return image.ok;
    }
    test::CheckedJpeg image = test::decode_jpeg_strictly(bytes);
    into->width = image.width;
    into->height = image.height;
    into->pixels = std::move(image.pixels);
    return image.ok;
}

// Lossless: the same pixels, fully transparent ones compared on alpha only.
bool same_pixels(const SourceImage& a, const SourceImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return false;
    if (!a.png) return a.pixels == b.pixels;
    for (size_t at = 0; at < a.pixels.size(); at += 4) {
        if (a.pixels[at + 3] != b.pixels[at + 3]) return false;
        if (a.pixels[at + 3] != 0 && std::memcmp(&a.pixels[at], &b.pixels[at], 3) != 0) return false;
    }
    return true;
}

std::vector<SourceImage> load_corpus(bool whole) {
    std::vector<fs::path> pngs, jpegs;
    for (const fs::path& p : test::corpus_files("pngsuite", ".png"))
        if (p.filename().string()[0] != 'x') pngs.push_back(p);  // x*: invalid on purpose
    jpegs = test::corpus_files("orientation", ".jpg");
    if (!whole) {
        std::vector<fs::path> some;
        for (size_t i = 0; i < pngs.size(); i += short_run_png_stride) some.push_back(pngs[i]);
        pngs = some;
        if (jpegs.size() > short_run_jpegs) jpegs.resize(short_run_jpegs);
    } else {
        for (const fs::path& p : test::gathered_files("png")) pngs.push_back(p);
        for (const fs::path& p : test::gathered_files("jpg")) jpegs.push_back(p);
    }
    std::vector<SourceImage> corpus;
    for (const auto& [files, png] : {std::pair{pngs, true}, std::pair{jpegs, false}}) {
        for (const fs::path& path : files) {
            SourceImage image;
            image.name = std::to_string(corpus.size()) + "-" + path.filename().string();
            image.bytes = test::read_file(path);
            image.png = png;
            if (decode(image.bytes, png, &image)) corpus.push_back(std::move(image));  // only valid inputs
        }
    }
    return corpus;
}

// One engine process over the scenario's folder; killed after `kill_after`
// unless it ends first. Returns true when it was killed.
bool run_engine(const Scenario& scenario, const fs::path& folder, const fs::path& app_data,
                std::chrono::microseconds kill_after) {
    std::vector<std::string> args = {TOLVAR_CORE_BINARY, "-run", "-quiet"};
    args.insert(args.end(), scenario.options.begin(), scenario.options.end());
    args.push_back(folder.string());
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("LOCALAPPDATA", app_data.c_str(), 1);
        freopen("/dev/null", "r", stdin);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        if (scenario.layout == Layout::read_only_folder &&
            (setgid(test::nobody_id) != 0 || setuid(test::nobody_id) != 0))
            _exit(120);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kill_after;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return true;
        }
        usleep(200);
    }
    return false;
}

class CrashRound {
public:
    CrashRound(const Scenario& scenario, const std::vector<SourceImage>& corpus, const fs::path& root)
        : scenario_(scenario),
          corpus_(corpus),
          files_(root / "files"),
          links_(root / "links"),
          app_data_(root / "app-data") {
        std::error_code ec;
        if (fs::exists(files_)) chmod(files_.c_str(), 0755);
        fs::remove_all(root, ec);
        fs::create_directories(files_);
        fs::create_directories(links_);
        fs::create_directories(app_data_);
        chmod(root.c_str(), 0755);
        for (const SourceImage& image : corpus_) lay_out(image);
        if (scenario_.layout == Layout::read_only_folder) {
            chown(app_data_.c_str(), test::nobody_id, test::nobody_id);
            chmod(files_.c_str(), 0555);
        }
    }

    bool run(std::chrono::microseconds kill_after) {
        return run_engine(scenario_, files_, app_data_, kill_after);
    }
    bool run_to_end() { return run_engine(scenario_, files_, app_data_, std::chrono::hours(1)); }

    // Counts the files that are neither original nor a valid result; a
    // damaged file with its backup in place is recoverable when allowed.
    unsigned bad_files(bool backups_allowed, unsigned* recoverable) const {
        unsigned bad = 0;
        for (const SourceImage& image : corpus_) {
            const fs::path file = files_ / image.name;
            if (file_is_good(image, file)) continue;
            if (backups_allowed && has_backup(file)) {
                ++*recoverable;
                continue;
            }
            ADD_FAILURE() << scenario_.name << ": " << image.name << " is damaged";
            ++bad;
        }
        return bad;
    }

    // Temporary files and backups of ours anywhere.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const fs::path& dir : {files_, links_, app_data_ / "tolvar-backups"}) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir, ec))
                if (entry.path().filename().string().find(".tolvar-") != std::string::npos)
                    found.push_back(entry.path().string());
        }
        return found;
    }

private:
    void lay_out(const SourceImage& image) {
        const fs::path file = files_ / image.name;
        test::write_file(file, image.bytes);
        if (scenario_.layout == Layout::hard_links) fs::create_hard_link(file, links_ / image.name);
        if (scenario_.layout == Layout::read_only_folder)
            chown(file.c_str(), test::nobody_id, test::nobody_id);
    }

    bool file_is_good(const SourceImage& image, const fs::path& file) const {
        const Bytes now = test::read_file(file);
        if (now == image.bytes) return true;
        SourceImage result;
        result.png = image.png;
        if (!decode(now, image.png, &result)) return false;
        if (scenario_.lossless) return same_pixels(image, result);
        return result.width == image.width && result.height == image.height;
    }

    bool has_backup(const fs::path& file) const {
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) return false;
        BackupPlace app_data = backup_in_app_data(st);
        app_data.dir = app_data_ / "tolvar-backups";
        return fs::exists(backup_path(backup_beside(file), st)) || fs::exists(backup_path(app_data, st));
    }

    const Scenario& scenario_;
    const std::vector<SourceImage>& corpus_;
    fs::path files_, links_, app_data_;
};

unsigned env_number(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value && *value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

// What the rounds found, over all scenarios.
struct Tally {
    unsigned kills = 0, finished_early = 0, checked = 0, failures = 0, recoverable = 0, left_by_kills = 0;
};

// One round: the engine killed at `moment`, the files checked, a normal run
// after it, the files and the folders checked again.
void crash_round(const Scenario& scenario, const std::vector<SourceImage>& corpus, const fs::path& root,
                 std::chrono::microseconds moment, Tally* tally) {
    CrashRound crash(scenario, corpus, root);
    if (crash.run(moment))
        ++tally->kills;
    else
        ++tally->finished_early;
    const bool in_place = scenario.layout != Layout::plain;
    tally->failures += crash.bad_files(in_place, &tally->recoverable);
    tally->left_by_kills += static_cast<unsigned>(crash.leftovers().size());
    crash.run_to_end();
    tally->failures += crash.bad_files(false, &tally->recoverable);
    const std::vector<std::string> left = crash.leftovers();
    EXPECT_EQ(left, std::vector<std::string>{}) << scenario.name;
    tally->failures += static_cast<unsigned>(left.size());
    tally->checked += 2 * static_cast<unsigned>(corpus.size());
}

void run_scenario(const Scenario& scenario, const std::vector<SourceImage>& corpus, const fs::path& root,
                  unsigned wanted_kills, std::mt19937* random, Tally* tally) {
    // One whole run first: how long the scenario takes, and a check that
    // its results are valid at all.
    CrashRound first(scenario, corpus, root);
    const auto start = std::chrono::steady_clock::now();
    first.run_to_end();
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    tally->failures += first.bad_files(false, &tally->recoverable);
    EXPECT_EQ(first.leftovers(), std::vector<std::string>{}) << scenario.name;
    // Moments within the run's first 90%, so that nearly every run is
    // killed while it works; a run that ends first is tried again.
    std::uniform_int_distribution<int64_t> moment(0, whole.count() * 9 / 10);
    const unsigned kills_before = tally->kills;
    for (unsigned round = 0; tally->kills - kills_before < wanted_kills && round < 2 * wanted_kills; ++round)
        crash_round(scenario, corpus, root, std::chrono::microseconds(moment(*random)), tally);
}

TEST(CrashHarness, EveryKillLeavesOriginalsOrValidResultsAndTheNextRunCleansUp) {
    const unsigned total_kills = env_number("TOLVAR_CRASH_KILLS", short_run_kills);
    const unsigned seed = env_number("TOLVAR_CRASH_SEED", 20240611);
    const std::vector<SourceImage> corpus = load_corpus(env_number("TOLVAR_CRASH_WHOLE_CORPUS", 0) != 0);
    ASSERT_FALSE(corpus.empty());
    test::ScratchDir scratch;
    std::mt19937 random(seed);
    Tally tally;
    for (const Scenario& scenario : scenarios) {
        if (scenario.layout == Layout::read_only_folder && geteuid() != 0) continue;  // needs another user
        run_scenario(scenario, corpus, scratch / scenario.name,
                     total_kills / static_cast<unsigned>(std::size(scenarios)), &random, &tally);
    }
    std::printf(
        "crash harness: seed %u, %u kills (%u runs ended before their kill), %zu files per run, %u file "
        "checks, "
        "%u temporary files or backups left by kills (all removed by the next run), %u damaged files "
        "restored "
        "by the next run, %u failures\n",
        seed, tally.kills, tally.finished_early, corpus.size(), tally.checked, tally.left_by_kills,
        tally.recoverable, tally.failures);
    EXPECT_EQ(tally.failures, 0u);
}

}  // namespace
}  // namespace tolvar
