// The update status the page sees, and the process-wide update state: the
// status stored last, the update found by the last successful check (with its
// verified installer when one was downloaded), and whether a check runs.
//
// Nothing of it is stored on disk; every start begins idle.
//
// Thread-safety: one lock, held for in-memory steps only, never across a
// request, a wait or an event; events are sent after it is released, so two
// writers' events may reach the page in another order than their stores.
// Nothing that runs under the lock can throw, so it is never left in a
// half-updated state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "updater/update_service.h"

namespace tr::updater {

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

  static UpdateStatus of(UpdateStatusKind kind) {
    UpdateStatus s;
    s.kind = kind;
    return s;
  }
  static UpdateStatus error(std::string message) {
    UpdateStatus s = of(UpdateStatusKind::kError);
    s.message = std::move(message);
    return s;
  }

  bool operator==(const UpdateStatus&) const = default;
};

// The update a check found, owned by the state until an installation takes it.
struct PreparedUpdate {
  Update update;
  // The installer, already verified, when it was downloaded.
  std::optional<std::string> installer_bytes;
};

// Compact JSON: "kind" first, then the kind's fields, absent ones as null.
std::string serialize_update_status(const UpdateStatus& s);

UpdateStatus current_update_status();

// Stores `s`, then emits "app-update-status" with it; returns it.
UpdateStatus set_update_status(platform::EventSink& events, UpdateStatus s);
// set_update_status with a downloading status.
void set_downloading_status(platform::EventSink& events, const std::string& version, uint64_t downloaded,
                            std::optional<uint64_t> total);
// Emits "app-update-status" with `s` and stores nothing.
void emit_update_status(platform::EventSink& events, const UpdateStatus& s);

// Moves the prepared update out of the state (none left behind).
std::optional<PreparedUpdate> take_prepared_update();
// Stores `prepared`, dropping any prepared update held at that moment.
void put_back_prepared_update(PreparedUpdate prepared);

// Starts an update check. While another check runs, returns a copy of the
// stored status and changes nothing; otherwise marks a check as running and
// stores `checking` (not emitted: the caller emits it) and returns nullopt.
std::optional<UpdateStatus> begin_update_check();
// Stores the outcome of a check: `status`, and the prepared update as the
// outcome decides (`replace_prepared` true: replaced by `prepared`, which
// may be none; false: kept).
void store_update_check_outcome(const UpdateStatus& status, bool replace_prepared,
                                std::optional<PreparedUpdate> prepared);
void clear_update_check_flag();

// Called on every save of settings with strict offline mode on, before the
// file is written. Counts the save (running checks and downloads stop on
// it, see stop_when_offline_mode_saved). Unless the status is
// ready_to_install: drops any prepared update, stores
// blocked_by_offline_mode and emits it.
void block_updates_for_offline_mode(platform::EventSink& events);
// How many times block_updates_for_offline_mode ran in this process.
uint64_t offline_mode_saves();

void reset_update_state_for_testing();

}  // namespace tr::updater
