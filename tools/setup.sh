#!/usr/bin/env bash
# Installs what building, running and testing need, and nothing twice: Debian packages
# that are missing, then the npm packages from the committed lock files.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git curl ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev nlohmann-json3-dev libfmt-dev libbrotli-dev
  libssh-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev libx11-dev libxdamage-dev libxfixes-dev
  libxtst-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth x11-utils xdotool openbox imagemagick webkit2gtk-driver chromium
  openssh-server openssh-client xdg-utils python3 dbus-daemon
  fish zsh
  # the install test's validators of the desktop entry and the metainfo
  desktop-file-utils appstream
  # the write tests' ACLs and extended attributes, locally and on a remote host
  acl attr
  # the remote commands' tests: a host with BusyBox's applets only and dash as login shell
  busybox-static dash
  # frontend/scripts/make-fonts.sh, which packs the committed type faces
  python3-fonttools python3-brotli
)

# What only the benchmarks compare against or load the machine with (`make bench` asks for them
# with --bench).
BENCH_APT_PACKAGES=(ripgrep stress-ng)
if [ "${1:-}" = --bench ]; then APT_PACKAGES+=("${BENCH_APT_PACKAGES[@]}"); fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing+=(nodejs npm); fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=120 update -q
  apt-get -o DPkg::Lock::Timeout=120 install -y -q "${missing[@]}"
fi

# The front-end's tools need a newer Node.js than some machines have (Debian 12 ships 18):
# then install the pinned one from the npm registry with the machine's npm, checked against
# the integrity its lock file records, into tools/node (ignored by git).
source tools/node-env.sh
hash -r
if ! frim_node_suitable; then
  echo "setup: Node.js $(node --version 2>/dev/null || echo "(none)") is older than the front-end needs ($FRIM_NODE_NEED); installing the pinned Node.js into tools/node"
  (cd tools/node && npm ci --no-audit --no-fund --loglevel=warn) || true
  hash -r
  if ! frim_node_suitable; then
    echo "setup: the front-end needs Node.js $FRIM_NODE_NEED, and neither this machine's Node.js nor the pinned one in tools/node could be used." >&2
    exit 1
  fi
fi

# npm ci wherever a lock file sits, when the installed tree is older than the lock. Warnings
# stay visible: an engine mismatch is what explains a failing build.
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=warn)
  fi
done < <(find . -name package-lock.json -not -path '*/node_modules/*' -not -path './build*' -not -path './tools/node/*' | sort)
