#pragma once

#include <string>
#include <system_error>

namespace tr {

// The system's text for an error code in the form the user sees:
// "No such file or directory (os error 2)".
std::string os_error_text(int code);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace tr
