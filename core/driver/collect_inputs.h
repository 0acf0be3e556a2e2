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
};

// Regular files are listed as given; folders are walked recursively in
// enumeration order without following links to folders, every entry
// (subfolders too) listed; anything else marks the collection failed.
CollectedInputs collect_inputs(const std::vector<std::string>& inputs);

}  // namespace tolvar
