#pragma once

#include <string>
#include <system_error>

namespace tr {

// The system's text for an error code in the form the user sees: in Chinese
// for the errors users meet ("文件不存在 (os error 2)": not found, a folder
// where a file was meant, no access, a full disk), else the system's own
// words ("Not a directory (os error 20)").
std::string os_error_text(int code);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace tr
