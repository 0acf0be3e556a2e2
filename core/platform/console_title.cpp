/*
 * Saves and sets the terminal's title, then restores it on destruction. One flag ties the two
 * together: the restore sequence goes out only if the whole set sequence was written.
 */
#include "core/platform/console_title.h"

#include <fcntl.h>
#include <unistd.h>

namespace tolvar {

namespace {

// Writes to the controlling terminal when there is one.
bool write_to_terminal(const std::string& bytes) {
    const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace

std::string title_set_sequence(const char* title) {
    std::string sequence = "\033[22;0t\033]0;";
    // Dropping control characters keeps a BEL in the title from ending the sequence early. The
    // unsigned cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative.
    for (const char* p = title; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f) sequence += *p;
    sequence += '\007';
    return sequence;
}

std::string title_restore_sequence() {
    return "\033[23;0t";
}

ConsoleTitle::~ConsoleTitle() {
    if (pushed_) write_to_terminal(title_restore_sequence());
}

void ConsoleTitle::set(const char* title) {
    if (pushed_) return;
    pushed_ = write_to_terminal(title_set_sequence(title));
}

}  // namespace tolvar
