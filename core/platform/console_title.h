// The console window title, as a terminal title sequence.
#pragma once

#include <string>

namespace tolvar {

// The bytes that save the terminal's current title on its title stack
// (xterm: CSI 22;0 t) and then set `title` (OSC 0), control characters
// of the title left out.
std::string title_set_sequence(const char* title);
// The bytes that put the saved title back (CSI 23;0 t).
std::string title_restore_sequence();

// Sets the title of the controlling terminal for the length of a run and
// puts the terminal's own title back when it goes away. Without a
// controlling terminal (the engine runs hidden) nothing is written
// anywhere: the engine never prints to its output streams.
class ConsoleTitle {
public:
    ConsoleTitle() = default;
    ~ConsoleTitle();
    ConsoleTitle(const ConsoleTitle&) = delete;
    ConsoleTitle& operator=(const ConsoleTitle&) = delete;

    void set(const char* title);

private:
    bool pushed_ = false;
};

}  // namespace tolvar
