// Turning the input arguments into the flat file list of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

struct CollectedInputs {
    std::vector<std::string> files;  // in command-line order, folders walked depth first
    uint32_t folder_entry_count = 0;
    bool single_file = false;
    // An input that is neither a file nor a folder, a folder that could
    // not be read in full, or an entry that could not be examined (such as
    // one below a path longer than the system accepts): the run result
    // becomes 1.
    bool failed = false;
    // Each such input or entry, with a short phrase saying what was wrong.
    struct Problem {
        std::string path;
        const char* reason = "";
    };
    std::vector<Problem> problems;
};

// Regular files are listed as given, whatever their names (their first
// bytes decide what they are); folders are walked recursively in
// enumeration order without following links to folders, and of their
// entries only those with one of the image extensions are listed (see
// has_image_extension); anything else given marks the collection failed.
CollectedInputs collect_inputs(const std::vector<std::string>& inputs);

}  // namespace tolvar
