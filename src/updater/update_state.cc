/*
 * Holds one process-wide record of the update status, the prepared update and the running-check
 * flag behind a single mutex, and turns a status into the JSON sent to the page. A check starts
 * with begin_update_check, reports through store_update_check_outcome and still needs
 * clear_update_check_flag, because storing the outcome leaves the flag set. Saves of offline mode
 * are counted outside the mutex, so code that waits on a request can poll the count without taking
 * the lock.
 */
#include "updater/update_state.h"

#include <atomic>
#include <mutex>

#include "model/json.h"

namespace tr::updater {
namespace {

struct UpdateState {
  std::mutex mu;
  UpdateStatus status;
  std::optional<PreparedUpdate> prepared;
  bool check_in_progress = false;
};

// Allocated on first use and never deleted, so a thread still running while the process exits
// finds a live mutex.
UpdateState& state() {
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
  return "idle";
}

}  // namespace

std::string serialize_update_status(const UpdateStatus& s) {
  model::JsonWriter w;
  w.begin_object();
  w.key("kind");
  w.string(kind_name(s.kind));
  switch (s.kind) {
    // With 4096 bytes received and no announced total, the fields end in
    // "downloadedBytes":4096,"totalBytes":null.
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
    // The inner scope frees the mutex before the event goes out. std::mutex is not recursive, so a
    // sink that read the status on the same thread would otherwise deadlock.
    UpdateState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.status = s;
  }
  emit_update_status(events, s);
  return s;
}

void set_downloading_status(platform::EventSink& events, const std::string& version, uint64_t downloaded,
                            std::optional<uint64_t> total) {
  UpdateStatus s = UpdateStatus::of(UpdateStatusKind::kDownloading);
  s.version = version;
  s.downloaded_bytes = downloaded;
  s.total_bytes = total;
  set_update_status(events, std::move(s));
}

void emit_update_status(platform::EventSink& events, const UpdateStatus& s) {
  events.emit(kAppUpdateStatusEvent, serialize_update_status(s));
}

std::optional<PreparedUpdate> take_prepared_update() {
  UpdateState& st = state();
  std::optional<PreparedUpdate> out;
  std::lock_guard<std::mutex> lock(st.mu);
  // Swapping with an empty optional leaves the state without a value; a plain move would leave it
  // engaged with a moved-from update. Of two callers, the second gets nullopt.
  out.swap(st.prepared);
  return out;
}

void put_back_prepared_update(PreparedUpdate prepared) {
  UpdateState& st = state();
  // Declared before the lock because locals are destroyed in reverse order: freeing a large
  // installer then does not hold up other threads.
  std::optional<PreparedUpdate> dropped;  // released after the lock
  std::lock_guard<std::mutex> lock(st.mu);
  dropped.swap(st.prepared);
  st.prepared = std::move(prepared);
}

std::optional<UpdateStatus> begin_update_check() {
  UpdateState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  // Test and set happen under one lock, so two callers cannot both start a check.
  if (st.check_in_progress) return st.status;
  st.check_in_progress = true;
  st.status = UpdateStatus::of(UpdateStatusKind::kChecking);
  return std::nullopt;
}

void store_update_check_outcome(const UpdateStatus& status, bool replace_prepared,
                                std::optional<PreparedUpdate> prepared) {
  UpdateState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.status = status;
  // The swap puts the old update into the by-value parameter, which outlives the lock guard, so it
  // too is freed after the unlock.
  if (replace_prepared) st.prepared.swap(prepared);
}

// Must follow each check that begin_update_check let start, failed ones included; until then later
// callers only get the stored status back.
void clear_update_check_flag() {
  UpdateState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.check_in_progress = false;
}

namespace {
std::atomic<uint64_t> g_offline_mode_saves{0};
}  // namespace

uint64_t offline_mode_saves() { return g_offline_mode_saves.load(); }

void block_updates_for_offline_mode(platform::EventSink& events) {
  // First, whatever the status: the requests of a running check or
  // installation stop on it.
  g_offline_mode_saves.fetch_add(1);
  const UpdateStatus blocked = UpdateStatus::of(UpdateStatusKind::kBlockedByOfflineMode);
  std::optional<PreparedUpdate> dropped;
  {
    UpdateState& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    // A finished download survives: its status and prepared update stay and no event is sent,
    // though the save has already been counted.
    if (st.status.kind == UpdateStatusKind::kReadyToInstall) return;
    dropped.swap(st.prepared);
    st.status = blocked;
  }
  emit_update_status(events, blocked);
}

// The count of offline-mode saves is not reset, so tests have to compare differences.
void reset_update_state_for_testing() {
  UpdateState& st = state();
  std::lock_guard<std::mutex> lock(st.mu);
  st.status = UpdateStatus{};
  st.prepared.reset();
  st.check_in_progress = false;
}

}  // namespace tr::updater
