// The console window title, as a terminal title sequence.
#pragma once

namespace tolvar {

// Writes the title to the controlling terminal when the process has one;
// does nothing otherwise (the engine never prints to its output streams).
void set_console_title(const char* title);

}  // namespace tolvar
