/*
 * Moves a prepared update from the update state to a running installer, then ends the program.
 * install_ready_update drives the path: it takes the update, downloads the installer when no bytes
 * are held, verifies, launches and exits. Once the update is taken, every failure passes through
 * one of two lambdas that put it back before a status is published, so a later attempt can find
 * it. A started installer's folder stays on disk, which is why the start-up cleanup looks for the
 * same name prefix that launch_installer uses.
 */
#include "updater/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "platform/security_state.h"

namespace tr::updater {
namespace {

// substr clamps to the length, so empty or very short input compares unequal instead of being read
// past its end. The ELF literal is split because the hex escape would otherwise take the E as one
// more hex digit.
bool is_runnable_installer(std::string_view bytes) {
  return bytes.substr(0, 4) == std::string_view("\x7f" "ELF", 4) || bytes.substr(0, 2) == "#!";
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL fails when the name already exists, even as a link, so the bytes go only into a file
  // created here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return Error(os_error_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it. The code is saved before
      // close, which may overwrite errno.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return Error(os_error_text(err));
    }
    // A write may take only part of the data: after 4 of 10 bytes, the next turn starts at the
    // fifth.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The mode given to open() passes through the umask; set it exactly.
  if (::fchmod(fd, 0700) != 0 || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return Error(os_error_text(err));
  }
  // Some file systems report a delayed write error only at close. The file must also be closed
  // before the launch, because Linux refuses to execute a file that is open for writing.
  if (::close(fd) != 0) return Error(os_error_text(errno));
  return Status::Ok();
}

}  // namespace

Result<std::filesystem::path> launch_installer(std::string_view bytes, const std::filesystem::path& temp_root,
                                               platform::ProcessLauncher& launcher) {
  if (!is_runnable_installer(bytes)) {
    return Error("the installer is neither an ELF executable nor a script starting with \"#!\"");
  }
  std::string templ = (temp_root / (std::string(kInstallerFolderPrefix) + "XXXXXX")).string();
  // mkdtemp overwrites the six X in place, so it needs a writable buffer with its own terminator.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp makes the folder with mode 0700 and a name nobody could have
  // prepared for us.
  if (::mkdtemp(buf.data()) == nullptr) return Error(os_error_text(errno));
  std::filesystem::path dir(buf.data());
  std::filesystem::path file = dir / "tredaction-installer";
  if (Status written = write_private_file(file, bytes); !written.ok()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return Error(written.error());
  }
  Status started = launcher.start({file.string()});
  if (!started.ok()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return Error(started.error());
  }
  return file;
}

size_t remove_leftover_installer_folders(const std::filesystem::path& temp_root) {
  size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(temp_root, ec), end;
  if (ec) return 0;
  const uid_t me = ::getuid();
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& dir = it->path();
    const std::string name = dir.filename().string();
    // mkdtemp's names: the prefix and six characters.
    if (name.size() != kInstallerFolderPrefix.size() + 6 || name.rfind(kInstallerFolderPrefix, 0) != 0) continue;
    struct stat st {};
    // lstat describes the entry itself, not a link's target, so a link with a fitting name fails
    // the folder test.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    std::error_code rm;
    // remove_all returns the number of deleted entries, or the largest value on failure. A folder
    // adds one to the result however many files it held.
    if (std::filesystem::remove_all(dir, rm) != static_cast<std::uintmax_t>(-1) && !rm) ++removed;
  }
  return removed;
}

Status install_ready_update(platform::EventSink& events, const UpdateConfig& config, bool strict_offline_mode,
                            platform::ProcessLauncher& launcher, platform::ProcessControl& process,
                            const StopRequested& stop) {
  std::optional<PreparedUpdate> taken = take_prepared_update();
  if (!taken) return Error(std::string(kNoReadyUpdate));
  PreparedUpdate prepared = std::move(*taken);

  // Moves `prepared` away, so it may run only once and its result must be returned at once. The
  // message is copied into the status first and moved into the error last.
  auto fail = [&](std::string message) {
    put_back_prepared_update(std::move(prepared));
    set_update_status(events, UpdateStatus::error(message));
    return Error(std::move(message));
  };

  auto refuse_offline = [&] {
    prepared.installer_bytes.reset();
    put_back_prepared_update(std::move(prepared));
    set_update_status(events, UpdateStatus::of(UpdateStatusKind::kBlockedByOfflineMode));
    return Error(std::string(kOfflineNoDownload));
  };
  auto stopped = [&] { return stop && stop(); };

  // Offline mode only forbids the download. An installer that is already held needs no request and
  // is installed even then.
  if (!prepared.installer_bytes && (strict_offline_mode || stopped())) return refuse_offline();

  // Built even when no download is needed, because verify uses it too. A failed build is therefore
  // reported below as a download error or an installation error, depending on whether bytes are
  // held.
  Result<Updater> updater = Updater::build(config.service, config.app_version);
  if (!prepared.installer_bytes) {
    if (!updater.ok()) return fail("下载或校验更新包失败: " + updater.error());
    const Update& update = prepared.update;
    set_downloading_status(events, update.version, 0, std::nullopt);
    DownloadProgress progress(events, update.version);
    platform::record_outbound_request(platform::kPurposeUpdateDownload, update.download_url);
    // No closing progress event here: the installation follows at once.
    Result<std::string> bytes = updater->download(
        update, [&](uint64_t n, std::optional<uint64_t> total) { progress.on_chunk(n, total); }, nullptr, stop);
    // Strict offline mode saved during the download cut it off.
    if (!bytes.ok() && stopped()) return refuse_offline();
    if (!bytes.ok()) return fail("下载或校验更新包失败: " + bytes.error());
    prepared.installer_bytes = std::move(*bytes);
  }

  if (!updater.ok()) return fail("安装更新失败: " + updater.error());
  // A fresh download was already verified inside download(). Bytes held from an earlier check
  // reach their verification in this function only here, so this step must stay before the launch.
  if (Status verified = updater->verify(prepared.update, *prepared.installer_bytes); !verified.ok()) {
    return fail("安装更新失败: " + verified.error());
  }
  std::error_code ec;
  std::filesystem::path temp_root = std::filesystem::temp_directory_path(ec);
  if (ec) return fail("安装更新失败: " + os_error_text(ec));
  Result<std::filesystem::path> launched = launch_installer(*prepared.installer_bytes, temp_root, launcher);
  if (!launched.ok()) return fail("安装更新失败: " + launched.error());
  process.exit(0);
  return Status::Ok();
}

}  // namespace tr::updater
