// The update status the page sees, and the process-wide update state.
//
// Until the self-updater is built the state only ever holds the status (no
// prepared update): idle at start, blocked_by_offline_mode after a save with
// strict offline mode, or the outcome the update commands store.
//
// Thread-safety: one lock, held for in-memory steps only; events are sent
// after it is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tr::commands {

inline constexpr std::string_view kAppUpdateStatusEvent = "app-update-status";

enum class UpdateStatusKind : uint8_t {
  kIdle = 0,
  kChecking = 1,
  kDownloading = 2,
  kReadyToInstall = 3,
  kUpToDate = 4,
  kBlockedByOfflineMode = 5,
  kError = 6,
};

// A tagged union flattened: the fields that a kind does not carry are unused.
struct UpdateStatus {
  UpdateStatusKind kind = UpdateStatusKind::kIdle;
  std::string version;                  // downloading, ready_to_install
  uint64_t downloaded_bytes = 0;        // downloading
  std::optional<uint64_t> total_bytes;  // downloading
  std::optional<std::string> notes;     // ready_to_install
  std::string message;                  // error

  bool operator==(const UpdateStatus&) const = default;
};

// Compact JSON: "kind" first, then the kind's fields, absent ones as null.
std::string serialize_update_status(const UpdateStatus& s);

UpdateStatus current_update_status();

// Stores `s`, then emits "app-update-status" with it; returns it.
UpdateStatus set_update_status(platform::EventSink& events, UpdateStatus s);

// Starts an update check. While another check runs, returns a copy of the
// stored status and sends nothing; otherwise marks a check as running,
// stores `checking`, emits it and returns nullopt. The caller must then call
// finish_update_check.
std::optional<UpdateStatus> begin_update_check(platform::EventSink& events);

// Ends the check begun by begin_update_check: stores `outcome`, emits it,
// then clears the running mark. Returns `outcome`.
UpdateStatus finish_update_check(platform::EventSink& events, UpdateStatus outcome);

// Unless the status is ready_to_install: drops any prepared update, stores
// blocked_by_offline_mode and emits it. Otherwise changes nothing.
void block_updates_for_offline_mode(platform::EventSink& events);

void reset_update_state_for_testing();

}  // namespace tr::commands
