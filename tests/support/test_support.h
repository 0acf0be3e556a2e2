// Small helpers shared by every test program: scratch folders, whole-file
// reads and writes, the corpus location, and running a program as a child.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvar::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system temporary folder, removed with its
// contents when the object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);

// The test corpus folder, tests/data unless TOLVAR_CORPUS_DIR was set at
// configure time (PngSuite, orientation JPEGs, real images). Throws, and so
// fails the calling test with a message naming the missing folder and how to
// bring it, when the folder is missing or holds no PngSuite.
std::filesystem::path corpus_dir();
// A file of the corpus, by its path relative to corpus_dir(); throws as
// above when it is missing.
std::filesystem::path corpus_file(const std::string& relative);
// Every file of a corpus subfolder whose name ends in `suffix`, sorted;
// throws as above when the subfolder is missing or has no such file.
std::vector<std::filesystem::path> corpus_files(const std::string& subdir, const std::string& suffix);
// Files gathered from Debian packages for the wider sweeps (TOLVAR_GATHERED
// names the folder, filled by scripts/fetch_test_images.sh); empty when the
// variable is unset. Throws when it is set but DEST/kind is missing or empty.
std::vector<std::filesystem::path> gathered_files(const std::string& kind);
// The text for a test that skips because TOLVAR_GATHERED is unset: what is
// missing and the commands that bring it.
std::string gathered_skip_message(const std::string& what);

// Runs argv[0] with the given arguments, standard input from /dev/null and
// output discarded unless `output` is given; returns the exit code, or
// 128 + signal number when the child was killed. With `as_nobody`, a child
// started by root drops to the unprivileged user 65534 first (root passes
// every access test, so permission cases need an ordinary user).
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                const std::filesystem::path& cwd = {}, bool as_nobody = false);

inline constexpr unsigned nobody_id = 65534;

// The engine under test (build/core) run as a child: "-run", then
// `options`. The engine prints nothing, so any output fails the calling
// test. Returns the exit code.
int run_core(const std::vector<std::string>& options);

// LOCALAPPDATA pointed at a fresh scratch folder while the object lives
// (the engines it starts write their preview files there); the previous
// value is restored after.
class AppDataFolder {
public:
    AppDataFolder();
    ~AppDataFolder();
    AppDataFolder(const AppDataFolder&) = delete;
    AppDataFolder& operator=(const AppDataFolder&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    ScratchDir dir_;
    std::string saved_;
    bool had_ = false;
};

}  // namespace tolvar::test
