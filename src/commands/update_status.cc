/*
 * Keeps one update status for the process and tells the page about each change to it. Every change
 * follows the same path: store under the lock, release it, then emit the serialized status. A
 * check runs from begin_update_check to finish_update_check, and the mark between them keeps a
 * second check from starting.
 */
#include "commands/update_status.h"

#include <mutex>

#include "model/json.h"

namespace tr::commands {
namespace {

struct UpdateState {
  // Guards both fields below. It is not recursive, so an event sink that calls back into these
  // functions would deadlock if events were sent while it is held.
  std::mutex mu;
  UpdateStatus status;
  bool check_in_progress = false;
};

UpdateState& state() {
  // Never destroyed, so threads still running at process exit can use it.
  static UpdateState* s = new UpdateState();
  return *s;
}

std::string_view kind_name(UpdateStatusKind k) {
  switch (k) {
    case UpdateStatusKind::kIdle: return "idle";
    case UpdateStatusKind::kChecking: return "checking";
    case UpdateStatusKind::kDownloading: return "downloading";
    case UpdateStatusKind::kReadyToInstall: return "ready_to_install";
    case UpdateStatusKind::kUpToDate: return "up_to_date";
    case UpdateStatusKind::kBlockedByOfflineMode: return "blocked_by_offline_mode";
    case UpdateStatusKind::kError: return "error";
  }
  // Reached only for a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new kind is missing.
  return "idle";
}

}  // namespace

std::string serialize_update_status(const UpdateStatus& s) {
  model::JsonWriter w;
  w.begin_object();
  w.key("kind");
  w.string(kind_name(s.kind));
  // The page can rely on the keys of a kind being present: an unknown total size is written as
  // null, not left out.
  switch (s.kind) {
    case UpdateStatusKind::kDownloading:
      w.key("version");
      w.string(s.version);
      w.key("downloadedBytes");
      w.uint(s.downloaded_bytes);
      w.key("totalBytes");
      if (s.total_bytes) {
        w.uint(*s.total_bytes);
      } else {
        w.null();
      }
      break;
    case UpdateStatusKind::kReadyToInstall:
      w.key("version");
      w.string(s.version);
      w.key("notes");
      if (s.notes) {
        w.string(*s.notes);
      } else {
        w.null();
      }
      break;
    case UpdateStatusKind::kError:
      w.key("message");
      w.string(s.message);
      break;
    default:
      break;
  }
  w.end_object();
  return w.take();
}

UpdateStatus current_update_status() {
  UpdateState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  return st.status;
}

UpdateStatus set_update_status(platform::EventSink& events, UpdateStatus s) {
  {
    UpdateState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.status = s;
  }
  events.emit(kAppUpdateStatusEvent, serialize_update_status(s));
  return s;
}

std::optional<UpdateStatus> begin_update_check(platform::EventSink& events) {
  UpdateStatus checking;
  checking.kind = UpdateStatusKind::kChecking;
  {
    UpdateState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    // The test and the mark are one step under the lock, so of two callers arriving together just
    // one gets nullopt and runs the check.
    if (st.check_in_progress) return st.status;
    st.check_in_progress = true;
    st.status = checking;
  }
  events.emit(kAppUpdateStatusEvent, serialize_update_status(checking));
  return std::nullopt;
}

UpdateStatus finish_update_check(platform::EventSink& events, UpdateStatus outcome) {
  UpdateState& st = state();
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.status = outcome;
  }
  // Emitted while the mark is still set. A new check therefore cannot send its "checking" before
  // this outcome; a caller arriving in between gets the stored outcome back.
  events.emit(kAppUpdateStatusEvent, serialize_update_status(outcome));
  std::lock_guard<std::mutex> lock(st.mu);
  st.check_in_progress = false;
  return outcome;
}

void block_updates_for_offline_mode(platform::EventSink& events) {
  UpdateStatus blocked;
  blocked.kind = UpdateStatusKind::kBlockedByOfflineMode;
  {
    UpdateState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    // An update that is ready keeps its status. The running mark is not touched, so a check under
    // way still ends through finish_update_check, which then overwrites the blocked status.
    if (st.status.kind == UpdateStatusKind::kReadyToInstall) return;
    st.status = blocked;
  }
  events.emit(kAppUpdateStatusEvent, serialize_update_status(blocked));
}

void reset_update_state_for_testing() {
  UpdateState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.status = UpdateStatus{};
  st.check_in_progress = false;
}

}  // namespace tr::commands
