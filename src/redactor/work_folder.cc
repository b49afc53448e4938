/*
 * Chooses and creates folders by checking with lstat what stands at a path, so a link counts as a
 * link, not as the folder it points to. The lookup and the creating function try the same names in
 * the same order, so they agree while the disk stays unchanged. The set of paths already logged is
 * the only state kept between calls.
 */
#include "redactor/work_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "base/os_error.h"

namespace tr::redactor {

namespace fs = std::filesystem;

namespace {

// "{name}" and "{name}-1" .. "{name}-15".
constexpr int kCandidates = 16;

fs::path candidate(const fs::path& models_dir, std::string_view name, int n) {
  std::string file(name);
  if (n > 0) file += "-" + std::to_string(n);
  return models_dir / file;
}

void note_left_alone(const fs::path& p) {
  static std::mutex mu;
  // Never freed, so threads still running at exit can use it.
  static auto* noted = new std::set<std::string>();
  std::lock_guard<std::mutex> lock(mu);
  if (!noted->insert(p.string()).second) return;
  std::fprintf(stderr, "%s is no plain folder (a link?); left alone, the program works in a folder of its own\n",
               p.c_str());
}

enum class Kind { kAbsent, kFolder, kOther };

Kind kind_of(const fs::path& p) {
  struct stat st;
  // A failure such as EACCES gives kOther, so a path that cannot be examined is passed over.
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? Kind::kAbsent : Kind::kOther;
  return S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kOther;
}

}  // namespace

std::optional<fs::path> own_work_folder(const fs::path& models_dir, std::string_view name) {
  for (int n = 0; n < kCandidates; ++n) {
    const fs::path p = candidate(models_dir, name, n);
    if (kind_of(p) != Kind::kOther) return p;
    note_left_alone(p);
  }
  return std::nullopt;
}

Result<fs::path> make_own_work_folder(const fs::path& models_dir, std::string_view name) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return Error(os_error_text(ec));
  for (int n = 0; n < kCandidates; ++n) {
    const fs::path p = candidate(models_dir, name, n);
    Kind kind = kind_of(p);
    // mkdir makes the last component itself and follows no link there.
    if (kind == Kind::kAbsent && ::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return Error(os_error_text(errno));
    // Looks again even after EEXIST: a folder made meanwhile by another process is accepted, a
    // link moves the search to the next number.
    if (kind == Kind::kAbsent) kind = kind_of(p);
    if (kind == Kind::kFolder) return p;
    note_left_alone(p);
  }
  return Error(candidate(models_dir, name, 0).string() + " 不是普通目录");
}

Status make_plain_folders(const fs::path& root, const fs::path& rel) {
  fs::path at = root;
  for (const fs::path& part : rel) {
    // `rel` must be relative and without "..": an absolute part would replace `at`, and ".." would
    // climb out of `root`.
    at /= part;
    Kind kind = kind_of(at);
    if (kind == Kind::kAbsent && ::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return Error(os_error_text(errno));
    if (kind == Kind::kAbsent) kind = kind_of(at);
    if (kind != Kind::kFolder) return Error(at.string() + " 不是普通目录");
  }
  return Status::Ok();
}

}  // namespace tr::redactor
