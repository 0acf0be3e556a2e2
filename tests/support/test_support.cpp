/*
 * Gives test programs their scratch folders, file access, test data and child processes. A static
 * object points LOCALAPPDATA at a temporary folder during start-up, and children started through
 * run_program inherit that value, or the one an AppDataFolder has put in its place. Test data
 * lookups throw with instructions when something is missing, so a test fails with a reason instead
 * of passing over nothing. Folders are removed by destructors, which makes object lifetime the
 * rule for how long a path may be used.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvar::test {

namespace fs = std::filesystem;

namespace {

// Every test program, and every engine it starts, keeps its preview files,
// backups and lock table in a folder of its own, never in the user's
// application-data folder. Tests of the folder rule set the variables
// themselves.
struct ScratchAppData {
    fs::path dir;
    ScratchAppData() {
        std::string pattern = (fs::temp_directory_path() / "tolvar-test-appdata-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a string it can modify.
        // On failure dir stays empty, the variable is left alone and the destructor removes
        // nothing.
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        setenv("LOCALAPPDATA", dir.c_str(), 1);
    }
    ~ScratchAppData() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
};
const ScratchAppData scratch_app_data;

}  // namespace

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvar-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Restore permissions that tests removed so the tree can be deleted.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the symlink test the permissions of a folder
        // outside the tree could be changed. The permission is added before the iterator advances,
        // because advancing is what opens the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

namespace {

// The source tree, from the folder of this file (tests/support).
fs::path source_root() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

[[noreturn]] void missing_corpus(const std::string& what) {
    throw std::runtime_error(
        "missing test data: " + what +
        ". The corpus is the repository's tests/data folder (TOLVAR_CORPUS_DIR=" +
        std::string(TOLVAR_CORPUS_DIR) + " here): restore it with `git checkout -- tests/data` in " +
        source_root().string() +
        ", or configure with -DTOLVAR_CORPUS_DIR=" + (source_root() / "tests/data").string() +
        " (cmake -S . -B build -UTOLVAR_CORPUS_DIR resets it) and rebuild");
}

// The length test must come first: for a name shorter than the suffix the unsigned subtraction
// would wrap, and compare would throw for a start beyond the end.
bool ends_with(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

fs::path corpus_dir() {
    const fs::path dir(TOLVAR_CORPUS_DIR);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) missing_corpus("the corpus folder " + dir.string() + " does not exist");
    // A missing pngsuite folder makes is_empty return false and set ec, so ec is tested after it
    // to report that case too.
    if (fs::is_empty(dir / "pngsuite", ec) || ec)
        missing_corpus("the corpus folder " + dir.string() + " has no pngsuite/ files");
    return dir;
}

fs::path corpus_file(const std::string& relative) {
    const fs::path path = corpus_dir() / relative;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        missing_corpus("the corpus file " + path.string() + " does not exist");
    return path;
}

std::vector<fs::path> corpus_files(const std::string& subdir, const std::string& suffix) {
    const fs::path dir = corpus_dir() / subdir;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (ends_with(entry.path().filename().string(), suffix)) files.push_back(entry.path());
    // A subfolder that cannot be opened yields no entries, so it ends here as well.
    if (files.empty()) missing_corpus("no " + suffix + " file in the corpus folder " + dir.string());
    // Directory order is unspecified; sorting keeps the order of the files the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> gathered_files(const std::string& kind) {
    std::vector<fs::path> files;
    // An empty value counts as unset. The empty list then lets a caller skip, while a folder that
    // was named but holds no files is an error.
    const char* root = std::getenv("TOLVAR_GATHERED");
    if (!root || !*root) return files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(root) / kind, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    if (files.empty())
        throw std::runtime_error("missing test data: TOLVAR_GATHERED=" + std::string(root) +
                                 " has no files in " + kind + "/; fill it with `" +
                                 (source_root() / "scripts/fetch_test_images.sh").string() + " " + root +
                                 "`, or unset TOLVAR_GATHERED");
    std::sort(files.begin(), files.end());
    return files;
}

std::string gathered_skip_message(const std::string& what) {
    const fs::path script = source_root() / "scripts/fetch_test_images.sh";
    return what + " needs the wider corpus: run `" + script.string() +
           " DEST` and then the tests with TOLVAR_GATHERED=DEST";
}

// argv must not be empty, and argv[0] is a path, since execv does not search PATH. A result of -1
// can mean that the pipe or the fork failed; 126 and 127 can come from the child's own set-up
// before the program starts.
int run_program(const std::vector<std::string>& argv, std::string* output, const fs::path& cwd,
                bool as_nobody) {
    int pipe_fds[2] = {-1, -1};
    if (output && pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        if (output) {
            dup2(pipe_fds[1], 1);
            dup2(pipe_fds[1], 2);
            close(pipe_fds[0]);
        } else {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        // Groups go first and the user last, because after setuid the process no longer has the
        // right to change its groups. A caller that is not root keeps its own user.
        if (as_nobody && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody_id) != 0 || setuid(nobody_id) != 0))
            _exit(126);
        // This runs after the change of user, so that user must be able to enter cwd. A relative
        // argv[0] is then resolved from cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Using _exit skips the static destructors; exit would run the copied scratch_app_data's
        // destructor in the child and delete the folder the parent still uses.
        _exit(127);
    }
    if (output) {
        // The parent must close its write end, or read would never report the end of the output.
        // Reading comes before waitpid because a child that fills the pipe blocks until someone
        // empties it.
        close(pipe_fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
        close(pipe_fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int run_core(const std::vector<std::string>& options) {
    std::vector<std::string> args = {TOLVAR_CORE_BINARY, "-run"};
    args.insert(args.end(), options.begin(), options.end());
    std::string output;
    const int code = run_program(args, &output);
    // Standard error arrives in the same string, so error messages count as output too. EXPECT
    // rather than ASSERT is needed in a function that returns a value, and the exit code still
    // reaches the caller.
    EXPECT_EQ(output, "") << "the engine prints nothing";
    return code;
}

AppDataFolder::AppDataFolder() {
    // The old value is copied before setenv can invalidate the pointer. had_ keeps an empty
    // variable apart from one that was not set.
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old, had_ = true;
    setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
}

// This body runs before dir_ is destroyed, so the variable has stopped naming the folder by the
// time it is deleted. Nested objects must end in reverse order to restore the right value.
AppDataFolder::~AppDataFolder() {
    if (had_)
        setenv("LOCALAPPDATA", saved_.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
}

}  // namespace tolvar::test
