#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace tr {

std::string os_error_text(int code) {
  const char* known = nullptr;
  switch (code) {
    case ENOENT: known = "文件不存在"; break;
    case EISDIR: known = "这是一个文件夹，不是文件"; break;
    case EACCES:
    case EPERM: known = "没有访问权限"; break;
    case ENOSPC:
    case EDQUOT: known = "磁盘空间不足"; break;
    default: break;
  }
  if (known != nullptr) return std::string(known) + " (os error " + std::to_string(code) + ")";
  char buf[256];
  // GNU strerror_r returns the message pointer (which may not be buf).
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tr
