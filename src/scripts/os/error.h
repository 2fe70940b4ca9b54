// Failures of operating-system calls, described by their error number and the system's text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace scripts::os {

// "[Errno 98] Address already in use", or with a path "[Errno 2] No such file or directory: '/x'".
std::string describe_os_error(int error_number, std::string_view path = {});

// Thrown where an operating-system call failed and the caller cannot go on.
class OsError : public std::runtime_error {
  public:
    explicit OsError(int error_number, std::string_view path = {})
        : std::runtime_error(describe_os_error(error_number, path)), error_number_(error_number) {}

    int error_number() const { return error_number_; }

  private:
    int error_number_;
};

} // namespace scripts::os
