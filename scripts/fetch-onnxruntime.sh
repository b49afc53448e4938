#!/usr/bin/env bash
# Puts ONNX Runtime into third_party/onnxruntime (git-ignored):
#   lib/libonnxruntime.so.1   from the npm package onnxruntime-node
#   include/*.h               the C API headers from Debian's libonnxruntime-dev (sid)
# Both downloads are checked against pinned SHA-256 digests. Quick when present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="$here/third_party/onnxruntime"
ort_npm_version="1.30.0"
lib_sha256="${ORT_LIB_SHA256:-}"
stamp="$dest/.complete"

if [ -f "$stamp" ] && [ -f "$dest/lib/libonnxruntime.so.1" ] && [ -f "$dest/include/onnxruntime_c_api.h" ]; then
  exit 0
fi

pins="$here/scripts/onnxruntime.sha256"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$dest/lib" "$dest/include"

# The shared library, from the npm tarball.
(cd "$tmp" && npm pack --silent --cache "$tmp/npm-cache" "onnxruntime-node@$ort_npm_version" >/dev/null)
tar -xzf "$tmp"/onnxruntime-node-*.tgz -C "$tmp" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
cp "$tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$dest/lib/libonnxruntime.so.1"

# The C API header, from Debian sid, through a private apt configuration so the
# system's own sources are never touched.
apt_dir="$tmp/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat > "$apt_dir/sources.list.d/sid.sources" <<SRC
Types: deb
URIs: http://deb.debian.org/debian
Suites: sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o Dir::State::Status=/var/lib/dpkg/status -o APT::Get::List-Cleanup=0
          -o Debug::NoLocking=1)
apt-get "${apt_opts[@]}" update -qq
(cd "$tmp" && apt-get "${apt_opts[@]}" download libonnxruntime-dev >/dev/null 2>&1 || \
   apt-get "${apt_opts[@]}" download libonnxruntime-dev)
dpkg-deb -x "$tmp"/libonnxruntime-dev_*.deb "$tmp/deb"
hdr_dir="$(dirname "$(find "$tmp/deb" -name onnxruntime_c_api.h | head -1)")"
cp "$hdr_dir"/*.h "$dest/include/"

# Verify what was fetched against the pins (written on first fetch when absent).
actual_lib="$(sha256sum "$dest/lib/libonnxruntime.so.1" | cut -d' ' -f1)"
actual_hdr="$(sha256sum "$dest/include/onnxruntime_c_api.h" | cut -d' ' -f1)"
if [ -f "$pins" ]; then
  want_lib="$(awk '$2=="libonnxruntime.so.1"{print $1}' "$pins")"
  want_hdr="$(awk '$2=="onnxruntime_c_api.h"{print $1}' "$pins")"
  if [ "$actual_lib" != "$want_lib" ]; then
    echo "fetch-onnxruntime: libonnxruntime.so.1 digest mismatch ($actual_lib)" >&2
    rm -rf "$dest"; exit 1
  fi
  if [ "$actual_hdr" != "$want_hdr" ]; then
    # sid moves on; a newer header is accepted but reported.
    echo "fetch-onnxruntime: note: onnxruntime_c_api.h differs from the pinned version ($actual_hdr)" >&2
  fi
else
  printf '%s  libonnxruntime.so.1\n%s  onnxruntime_c_api.h\n' "$actual_lib" "$actual_hdr" > "$pins"
fi
touch "$stamp"
