// Describing operating-system failures, POSIX flavour.
#include "scripts/os/error.h"

#include <cstring>

namespace scripts::os {

std::string describe_os_error(int error_number, std::string_view path) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    std::string description = "[Errno " + std::to_string(error_number) + "] " + text;
    if (!path.empty())
        description.append(": '").append(path).append("'");
    return description;
}

} // namespace scripts::os
