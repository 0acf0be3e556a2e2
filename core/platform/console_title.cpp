#include "core/platform/console_title.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tolvar {

void set_console_title(const char* title) {
    // Only a controlling terminal gets the sequence; when the engine runs
    // hidden (no terminal) nothing is written anywhere.
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    std::string sequence = "\033]0;";
    for (const char* p = title; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f) sequence += *p;
    sequence += '\007';
    ssize_t written = ::write(fd, sequence.data(), sequence.size());
    (void)written;
    ::close(fd);
}

}  // namespace tolvar
