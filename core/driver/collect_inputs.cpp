#include "core/driver/collect_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "core/driver/classify_input.h"
#include "core/platform/stdio_handles.h"

namespace tolvar {

namespace {

std::string join(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The names of one folder in the order the file system gives them.
// Returns false when the folder cannot be opened or read through.
bool list_folder(const std::string& folder, std::vector<std::string>& names) {
    UniqueFolderStream dir(opendir(folder.c_str()));
    if (!dir) return false;
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        names.emplace_back(name);
        errno = 0;
    }
    return errno == 0;
}

// The phrases of the report's input records.
constexpr const char* input_missing = "not found";
constexpr const char* input_not_file = "not a file or folder";
constexpr const char* folder_unreadable = "folder unreadable";
constexpr const char* entry_unexaminable = "cannot be examined";

void note_problem(CollectedInputs& out, const std::string& path, const char* reason) {
    out.failed = true;
    out.problems.push_back({path, reason});
}

enum class EntryKind : uint8_t { folder, linked_folder, other, vanished, unexaminable };

// What an entry is, without following links. An entry that cannot be
// examined (a path longer than the system accepts, a folder we may not
// search) is reported, never passed over: its contents would be lost
// to the run without a trace.
EntryKind examine_entry(const std::string& path) {
    struct stat st {
    }, target{};
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EntryKind::folder;
        // A link to a folder is not followed, and it is no file either.
        if (S_ISLNK(st.st_mode) && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            return EntryKind::linked_folder;
        return EntryKind::other;
    }
    // Removed since the folder was read: nothing is left to process.
    return errno == ENOENT ? EntryKind::vanished : EntryKind::unexaminable;
}

// Depth first, a subfolder's contents directly after its own entry. An
// explicit stack keeps very deep trees off the call stack.
void walk_folder(const std::string& root, CollectedInputs& out) {
    struct Frame {
        std::string folder;
        std::vector<std::string> names;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({root, {}, 0});
    if (!list_folder(root, stack.back().names)) note_problem(out, root, folder_unreadable);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.names.size()) {
            stack.pop_back();
            continue;
        }
        std::string path = join(top.folder, top.names[top.next++].c_str());
        ++out.folder_entry_count;
        const EntryKind kind = examine_entry(path);
        if (kind == EntryKind::unexaminable) note_problem(out, path, entry_unexaminable);
        // What a walk finds is taken by its name: anything else in a
        // folder is none of the run's business.
        if (kind == EntryKind::other && has_image_extension(path)) out.files.push_back(std::move(path));
        if (kind == EntryKind::folder) {
            Frame child{path, {}, 0};
            if (!list_folder(path, child.names)) note_problem(out, path, folder_unreadable);
            stack.push_back(std::move(child));
        }
    }
}

}  // namespace

CollectedInputs collect_inputs(const std::vector<std::string>& inputs) {
    CollectedInputs out;
    for (const std::string& input : inputs) {
        struct stat st {};
        if (input.empty() || stat(input.c_str(), &st) != 0) {
            note_problem(out, input, errno == ENOENT || input.empty() ? input_missing : entry_unexaminable);
        } else if (S_ISREG(st.st_mode)) {
            out.files.push_back(input);
        } else if (S_ISDIR(st.st_mode)) {
            walk_folder(input, out);
        } else {
            note_problem(out, input, input_not_file);
        }
    }
    out.single_file = inputs.size() == 1 && out.folder_entry_count == 0;
    return out;
}

}  // namespace tolvar
