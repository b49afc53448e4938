#!/usr/bin/env bash
# The page's tests and the program's smoke test.
#   scripts/test-ui.sh [BUILD_DIR] [unit|browser|smoke|second-start|plain-start|bench|bench-large|bench-window|all]
#     unit     TypeScript check of ui/src, then node's test runner on the page's
#              vocabulary and bridge
#     browser  Debian's chromium (playwright-core) against build/tr-devserver,
#              which serves the embedded page and the real dispatcher; and the
#              built page (build/ui-dist) alone from a static server, where the
#              browser preview answers every command
#     bench    not a test: prints the time from a keystroke to the updated
#              preview for a 100 KB document (browser against tr-devserver)
#     bench-large  not a test: for generated documents of many lines (a work
#              log, a CSV), the time from the add and from keystrokes to the
#              painted preview, the longest stall of the page, its JS heap and
#              element count (TR_BENCH_DOCS picks them; see the script)
#     bench-window  not a test: the same measurement in the real program under
#              Xvfb (its self-test with TR_SELF_TEST_BENCH): the same generated
#              documents, steps and page probes, keys through XTest, the
#              document chosen in the native open dialog; adds the CPU time
#              of the web process and of the program for the add and the
#              longest pauses of the program's main loop (TR_BENCH_DOCS,
#              "txt:50000" unless given; TR_BENCH_KEYS as above;
#              TR_BENCH_TRACE=1 adds the times of the channel's large answers
#              and the page's longest timer gaps)
#     smoke    the real program under Xvfb (its TR_SELF_TEST_OUT self-test): page
#              loads in WebKitGTK, command round trip, keys on the disclaimer gate
#              that leave it standing, access list, CSP, tray item,
#              Alt+Shift+R, a file dropped into the redaction queue, native
#              dialogs, cmd_exit_app, screenshots of the disclaimer gate, the
#              tour, the redaction and restore views, the dark theme, the
#              placeholders' contrast in both themes, the
#              minimum window size with the token inspector and the selection
#              popover, the preferences sheet in both themes, and
#              the security panel, walkthrough, tour and contact sheet
#              (skipped without Xvfb)
#     second-start  two starts of the real program under Xvfb: a later start
#              brings the window forward, and gives up within seconds beside
#              a frozen one (skipped without Xvfb)
#     plain-start  the real program started as a user starts it, under Xvfb:
#              fresh home, no self-test; with no tray host, with the system's
#              /tmp and with a short temporary folder, and with a tray host
#              (build/tr-fake-tray-host); each start stays up for
#              TR_PLAIN_START_S seconds (25 unless given) with no sanitizer
#              report, and the third registers its tray icon (skipped
#              without Xvfb)
# BUILD_DIR defaults to build/ and must hold the built tr-devserver and tredaction.
# TR_UI_TIME_LIMIT (seconds, 240 unless given) bounds each node test run, and
# TR_UI_WAIT_MS each page wait of the browser tests (30000 unless given).
# Exits non-zero when a test fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
kind="${2:-all}"
ui="$here/ui"
out="$build/ui-tests"
mkdir -p "$out"

# Runs node's test runner; prints its closing summary, and everything on failure.
run_node_tests() {
  local name="$1"; shift
  local log="$out/$name.log"
  # A time limit of our own: it ends node with its browser and test server
  # even when ctest only ends this script.
  if timeout -k 10 "${TR_UI_TIME_LIMIT:-240}" node --test --test-reporter=tap "$@" >"$log" 2>&1; then
    echo "ui $name tests:"; grep -E '^# (tests|pass|fail|cancelled|skipped|duration_ms)' "$log"
  else
    cat "$log"; echo "ui $name tests FAILED (log: $log)" >&2; return 1
  fi
}

unit() {
  (cd "$ui" && ./node_modules/.bin/tsc --noEmit -p .) || { echo "ui type check FAILED" >&2; return 1; }
  rm -rf "$out/unit" && mkdir -p "$out/unit"
  "$ui/node_modules/.bin/esbuild" "$here"/tests/ui/unit/*.test.ts --bundle --platform=node --format=esm \
    --outdir="$out/unit" --out-extension:.js=.mjs --log-level=warning
  run_node_tests unit "$out"/unit/*.test.mjs
}

browser() {
  TR_DEVSERVER="$build/tr-devserver" TR_UI_DIR="$ui" TR_UI_OUT="$out" TR_SHIM="$here/tools/devserver/http_shim.js" \
    TR_UI_DIST="$build/ui-dist" run_node_tests browser "$here"/tests/ui/browser/*.test.mjs
}

# Starts Xvfb on a display number the server picks itself (-displayfd), so
# parallel runs never race for one; sets xvfb_pid and xvfb_display.
start_xvfb() {
  local dir="$1" limit="${2:-170}" i
  # Under a time limit of its own (seconds), so it cannot outlive a killed test.
  timeout "$limit" Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  trap 'exit 143' INT TERM HUP
  for i in $(seq 100); do
    if [ -s "$dir/display" ]; then xvfb_display=":$(head -n1 "$dir/display")"; return 0; fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/xvfb.log" >&2; echo "Xvfb did not start" >&2; return 1
}

smoke() {
  if ! command -v Xvfb >/dev/null; then echo "smoke test skipped: Xvfb not installed"; return 0; fi
  local dir="$out/smoke"
  rm -rf "$dir" && mkdir -p -m 700 "$dir/home/.tredaction" && mkdir -p "$dir/tmp"
  # The page checks for updates 2 s after its start-up unless told not to: the
  # test reaches no update service.
  printf '{"autoCheckUpdates": false}\n' >"$dir/home/.tredaction/settings.json"
  # The tray icon's folder of an earlier run that was killed: removed at start.
  mkdir -p "$dir/tmp/tredaction-tray-Old123" && touch -d '2 hours ago' "$dir/tmp/tredaction-tray-Old123"
  local status=0
  start_xvfb "$dir"
  # The program and its web view keep everything below the temporary home; X11
  # (for XTest) and the light theme whatever the session around the test uses.
  env -u WAYLAND_DISPLAY GDK_BACKEND=x11 GTK_THEME=Adwaita DISPLAY="$xvfb_display" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_CACHE_HOME="$dir/home/.cache" TMPDIR="$dir/tmp" TR_SELF_TEST_OUT="$dir/result" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    timeout -k 5 120 dbus-run-session -- "$build/tredaction" >"$dir/log" 2>&1 || status=$?
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  cat "$dir/result" 2>/dev/null || true
  local expected=(
    'round-trip: 已连接桌面后端，版本 0.3.0'
    'answer-parts: ok, joined as sent whole'
    'second-start: exit 0'
    'disclaimer-gate: ok'
    'snapshot-disclaimer: saved'
    'gate-keys: pressed'
    'gate-kept: ok'
    'gate-wrap-keys: pressed'
    'gate-wrap-kept: ok'
    'tour: ok'
    'snapshot-tour: saved'
    'tour-skipped: ok'
    'acl: string: Command plugin:window|set_title not allowed by ACL'
    'inline-script: blocked theme=light'
    'storage: kept'
    'subframe: shell=false reply={"ok":false,"error":"message refused"}'
    'navigation: refused'
    'quick-restore: text:自检 <b>剪贴板</b> text'
    'quick-reset: emptied'
    'quick-redact: text:快捷键 probe'
    'quick-close: closed'
    'clipboard-write: written 写回 probe'
    'clipboard-image: string: 读取系统剪贴板失败: the clipboard holds no text'
    'drop: file queued and redacted'
    'confirm-result: true'
    'open-dialog-box: filter 办公文档'
    'open-dialog-result: null'
    'context-menu: cut,copy,paste,|,select-all shown'
    'reload-kept: kept'
    'wide: ok'
    'snapshot: saved'
    'restore-view: ok'
    'snapshot-restore: saved'
    'dark: ok'
    'snapshot-dark: saved'
    'placeholders: ok'
    'minimum-size: ok'
    'snapshot-minimum: saved'
    'inspector-minimum: ok'
    'snapshot-inspector-minimum: saved'
    'popover-minimum: ok'
    'snapshot-popover-minimum: saved'
    'wordlist-view: ok'
    'snapshot-wordlist: saved'
    'export-sheet: ok'
    'snapshot-export: saved'
    'export-keys: pressed'
    'export-kept: ok'
    'settings-sheet: ok'
    'snapshot-settings: saved'
    'settings-dark: ok'
    'snapshot-settings-dark: saved'
    'security-panel: ok'
    'snapshot-security: saved'
    'security-dark: ok'
    'snapshot-security-dark: saved'
    'walkthrough: ok'
    'snapshot-walkthrough: saved'
    'tour-minimum: ok'
    'snapshot-tour-minimum: saved'
    'contact: ok'
    'snapshot-contact: saved'
    'result: done'
  )
  local missing=0 line
  for line in "${expected[@]}"; do
    grep -qxF "$line" "$dir/result" 2>/dev/null || { echo "missing: $line" >&2; missing=1; }
  done
  # The program removes its tray icon folder when it ends.
  local left
  left="$(find "$dir/tmp" -maxdepth 1 -name 'tredaction-tray-*')"
  [ -z "$left" ] || { echo "left behind: $left" >&2; missing=1; }
  # cmd_exit_app ends the program with status 0.
  if [ "$status" != 0 ] || [ "$missing" != 0 ]; then
    tail -30 "$dir/log"; echo "smoke test FAILED (exit $status)" >&2; return 1
  fi
  echo "smoke test passed; screenshots: $dir/result*.png"
}

# Two starts of the real program on one data folder under Xvfb: a later start
# brings the running window forward and exits 0; beside a frozen (SIGSTOP)
# first window it gives up within a few seconds, says that the window is not
# answering, and exits non-zero.
second_start() {
  if ! command -v Xvfb >/dev/null; then echo "second-start test skipped: Xvfb not installed"; return 0; fi
  local dir="$out/second-start"
  rm -rf "$dir" && mkdir -p -m 700 "$dir/home/.tredaction" && mkdir -p "$dir/tmp"
  printf '{"autoCheckUpdates": false}\n' >"$dir/home/.tredaction/settings.json"
  start_xvfb "$dir"
  local program=(env -u WAYLAND_DISPLAY GDK_BACKEND=x11 GTK_THEME=Adwaita DISPLAY="$xvfb_display" HOME="$dir/home"
    XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache"
    TMPDIR="$dir/tmp" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}")
  # The first start, its process id written where the test finds it.
  timeout -k 5 150 dbus-run-session -- sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$dir/first.pid" \
    "${program[@]}" "$build/tredaction" >"$dir/first.log" 2>&1 &
  # Global: the trap that stops the first start however the test ends runs
  # after this function.
  session=$! first=""
  trap 'if [ -n "$first" ]; then kill -CONT "$first"; kill "$first"; fi 2>/dev/null; kill "$session" "$xvfb_pid" 2>/dev/null || true' EXIT
  local status=0 i
  # The first start holds the data folder once its socket is there.
  for i in $(seq 600); do
    [ -S "$dir/home/.tredaction/.instance.sock" ] && [ -s "$dir/first.pid" ] && break
    kill -0 "$session" 2>/dev/null || break
    sleep 0.1
  done
  first="$(cat "$dir/first.pid" 2>/dev/null || true)"
  # Once its window is there, a later start brings it forward and exits 0.
  for i in $(seq 60); do
    if "${program[@]}" timeout 20 "$build/tredaction" >"$dir/second.log" 2>&1; then status=ok; break; fi
    kill -0 "$session" 2>/dev/null || break
    sleep 1
  done
  local failed=0
  if [ "$status" != ok ] || ! grep -q "brought forward" "$dir/second.log"; then
    echo "a later start did not bring the window forward:" >&2; cat "$dir/second.log" "$dir/first.log" >&2; failed=1
  fi
  if [ "$failed" = 0 ]; then
    kill -STOP "$first"
    local started ended code=0
    started=$(date +%s%N)
    "${program[@]}" timeout 40 "$build/tredaction" >"$dir/frozen.log" 2>&1 || code=$?
    ended=$(date +%s%N)
    kill -CONT "$first"
    local waited_ms=$(( (ended - started) / 1000000 ))
    echo "beside a frozen window: exit $code after ${waited_ms} ms: $(cat "$dir/frozen.log")"
    if [ "$code" = 0 ] || [ "$code" = 124 ] || [ "$waited_ms" -gt 15000 ] || ! grep -q "is not answering" "$dir/frozen.log"; then
      echo "a later start beside a frozen window did not give up in time with its message" >&2; failed=1
    fi
  fi
  [ "$failed" = 0 ] || { echo "second-start test FAILED" >&2; return 1; }
  echo "second-start test passed"
}

# The tray-icon folders in /tmp, sorted. Other tests make and remove their own
# folders there meanwhile: one that goes while find reads /tmp is no error.
tray_dirs_in_tmp() {
  { find /tmp -maxdepth 1 -name 'tredaction-tray-*' 2>/dev/null || true; } | sort
}

# Starts of the real program as a user starts it: a fresh home, no self-test,
# side by side. On a session bus with no tray host (no StatusNotifier watcher)
# one start has the system's temporary folder and one a short one of its own;
# a third start (with build/tr-fake-tray-host) has a tray host. Each must still
# run after TR_PLAIN_START_S seconds, with nothing from the sanitizers in its
# output; the first two say once that they run without a tray icon, and the
# third registers its icon with the host. The time counts from the moment
# each start has said so, or has registered.
plain_start() {
  if ! command -v Xvfb >/dev/null; then echo "plain-start test skipped: Xvfb not installed"; return 0; fi
  local dir="$out/plain-start" seconds="${TR_PLAIN_START_S:-25}" names=(tmp short)
  rm -rf "$dir" && mkdir -p "$dir"
  [ -x "$build/tr-fake-tray-host" ] && names+=(host)
  start_xvfb "$dir"
  # Global: the trap that ends the starts however the test ends runs after this function.
  plain_dir="$dir" plain_short="$(mktemp -d /tmp/trXXXX)" plain_pids=()
  trap 'kill $(cat "$plain_dir"/*.pid 2>/dev/null) "${plain_pids[@]}" "$xvfb_pid" 2>/dev/null; rm -rf "$plain_short"' EXIT
  local before name tmp host
  before="$(tray_dirs_in_tmp)"
  for name in "${names[@]}"; do
    tmp=/tmp host=""
    [ "$name" != tmp ] && tmp="$plain_short"
    [ "$name" = host ] && host="$build/tr-fake-tray-host"
    mkdir -p -m 700 "$dir/$name-home"
    # Only the home is the test's: the folders below it are the ones a user's
    # session would give. The tray host, if any, owns its name before the
    # program starts.
    env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
      GDK_BACKEND=x11 DISPLAY="$xvfb_display" HOME="$dir/$name-home" TMPDIR="$tmp" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
      timeout -k 5 $((seconds + 180)) dbus-run-session -- sh -c '
        if [ -n "$2" ]; then
          "$2" "$3" & i=0
          until grep -q ready "$3" 2>/dev/null || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
        fi
        echo $$ >"$1"; shift 3; exec "$@"' sh "$dir/$name.pid" "$host" "$dir/$name.host" \
      "$build/tredaction" >"$dir/$name.log" 2>&1 &
    plain_pids+=($!)
  done
  # Each start is up once it has said that it runs without a tray icon, or
  # once its icon has registered with the host (at most 120 s on a loaded
  # machine); from then on each must keep running for $seconds.
  local i up alive
  for i in $(seq 1200); do
    up=1 alive=1
    for name in "${names[@]}"; do
      if [ "$name" = host ]; then
        grep -q '^registered /' "$dir/host.host" 2>/dev/null || up=0
      else
        grep -q '^tray: no tray host' "$dir/$name.log" 2>/dev/null || up=0
      fi
    done
    for pid in "${plain_pids[@]}"; do kill -0 "$pid" 2>/dev/null || alive=0; done
    { [ "$up" = 1 ] || [ "$alive" = 0 ]; } && break
    sleep 0.1
  done
  sleep "$seconds"
  local failed=0 pid
  for name in "${names[@]}"; do
    pid="$(cat "$dir/$name.pid" 2>/dev/null || true)"
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "the start $name ended within ${seconds} s of its start-up" >&2; failed=1
    else
      kill "$pid" 2>/dev/null || true
    fi
  done
  wait "${plain_pids[@]}" 2>/dev/null || true
  for name in "${names[@]}"; do
    if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer' "$dir/$name.log"; then
      echo "sanitizer report from the start $name" >&2; failed=1
    fi
    # Without a tray host the program says once that it runs without a tray
    # icon; with one, it registers its icon there.
    local expected_lines=1
    if [ "$name" = host ]; then
      expected_lines=0
      grep -q '^registered /' "$dir/host.host" 2>/dev/null ||
        { echo "the start with a tray host did not register its icon" >&2; failed=1; }
    fi
    if [ "$(grep -c '^tray: no tray host' "$dir/$name.log")" != "$expected_lines" ]; then
      echo "the start $name did not say $expected_lines time(s) that it runs without a tray icon" >&2; failed=1
    fi
    [ "$failed" = 0 ] || { echo "--- $name.log:" >&2; tail -60 "$dir/$name.log" >&2; }
  done
  # The starts were ended by a signal: the icon folders of those in /tmp go
  # (only folders that appeared meanwhile and that no running program holds).
  local d
  for d in $(comm -13 <(echo "$before") <(tray_dirs_in_tmp)); do
    if flock -n "$d/tredaction-tray.lock" true 2>/dev/null; then rm -rf "$d"; fi
  done
  [ "$failed" = 0 ] || { echo "plain-start test FAILED" >&2; return 1; }
  echo "plain-start test passed: ${names[*]} ran ${seconds} s with no sanitizer report"
}

# The large-document measurement in the real window, one start of the program
# per document, each on a fresh data folder past the disclaimer; prints each
# start's figures. Only on demand: no test runs it.
bench_window() {
  if ! command -v Xvfb >/dev/null; then echo "bench-window skipped: Xvfb not installed"; return 0; fi
  local dir="$out/bench-window" doc status failed=0
  rm -rf "$dir" && mkdir -p "$dir"
  local docs
  IFS=, read -r -a docs <<<"${TR_BENCH_DOCS:-txt:50000}"
  for doc in "${docs[@]}"; do
    doc="${doc// /}"
    local run="$dir/${doc/:/-}"
    mkdir -p -m 700 "$run/home/.tredaction" && mkdir -p "$run/tmp"
    printf '{"acceptedDisclaimerVersion": 1, "autoCheckUpdates": false}\n' >"$run/home/.tredaction/settings.json"
    local plan
    plan="$(node "$here/tests/ui/bench/window_plan.mjs" "$doc" "$run")"
    start_xvfb "$run" 1920
    status=0
    env -u WAYLAND_DISPLAY GDK_BACKEND=x11 GTK_THEME=Adwaita DISPLAY="$xvfb_display" HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share" \
      XDG_CACHE_HOME="$run/home/.cache" TMPDIR="$run/tmp" TR_SELF_TEST_OUT="$run/result" TR_SELF_TEST_BENCH="$plan" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
      timeout -k 5 1900 dbus-run-session -- "$build/tredaction" >"$run/log" 2>&1 || status=$?
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    if [ "$status" = 0 ] && grep -qx 'result: done' "$run/result" 2>/dev/null; then
      sed -n '/^[^ ]*: [0-9]* \(lines\|rows\), /,/^result: /p' "$run/result" | grep -v '^result: '
    else
      cat "$run/result" 2>/dev/null; tail -30 "$run/log"
      echo "bench-window: $doc did not finish (exit $status; $run)" >&2; failed=1
    fi
  done
  return "$failed"
}

case "$kind" in
  unit) unit ;;
  browser) browser ;;
  bench)
    TR_DEVSERVER="$build/tr-devserver" TR_UI_DIR="$ui" TR_SHIM="$here/tools/devserver/http_shim.js" \
      node "$here/tests/ui/bench/keystroke_to_preview.mjs" ;;
  bench-large)
    TR_DEVSERVER="$build/tr-devserver" TR_UI_DIR="$ui" TR_SHIM="$here/tools/devserver/http_shim.js" \
      node "$here/tests/ui/bench/large_documents.mjs" ;;
  bench-window) bench_window ;;
  smoke) smoke ;;
  second-start) second_start ;;
  plain-start) plain_start ;;
  all) unit; browser; smoke; second_start; plain_start ;;
  *) echo "usage: $0 [BUILD_DIR] [unit|browser|smoke|second-start|plain-start|bench|bench-large|bench-window|all]" >&2; exit 2 ;;
esac
