#!/usr/bin/env bash
# `make install` and `make uninstall`: installs the program, its desktop entry, icons and
# metainfo under $DESTDIR$PREFIX from a configured build, and records what it put there, so
# that uninstalling removes exactly those files and the folders the install itself had to make
# (a folder that stood before, such as /usr/local/share/applications, is left alone).
#   tools/install.sh install|uninstall   (BUILD, PREFIX, DESTDIR from the environment)
# The records live in the build folder, one per destination (FRIM_INSTALL_RECORD overrides).
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:-}
BUILD=${BUILD:-build}
PREFIX=${PREFIX:-/usr/local}
DESTDIR=${DESTDIR:-}
case "$PREFIX" in
  /*) ;;
  *) echo "install: PREFIX must be an absolute path (it is '$PREFIX')" >&2; exit 2 ;;
esac
root="$DESTDIR$PREFIX"
key=$(printf '%s\n%s' "$DESTDIR" "$PREFIX" | sha256sum | cut -c1-16)
record=${FRIM_INSTALL_RECORD:-$BUILD/install-records/$key}

install_files() {
  [ -f "$BUILD/CMakeCache.txt" ] || { echo "install: $BUILD is not a configured build (run make build first)" >&2; exit 1; }
  # What the install will write, learnt from a dry install into a scratch folder: the
  # folders missing before the real install are the ones it makes.
  local files=() made=() f d
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  DESTDIR=$scratch cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
  while IFS= read -r -d '' f; do files+=("${f#"$scratch"}"); done < <(find "$scratch" -type f -print0 | sort -z)
  declare -A seen=()
  for f in "${files[@]}"; do
    d=$(dirname "$f")
    while [ "$d" != / ] && [ "$d" != . ] && [ -z "${seen[$d]:-}" ]; do
      seen[$d]=1
      [ -e "$DESTDIR$d" ] || made+=("$d")
      d=$(dirname "$d")
    done
  done
  DESTDIR=$DESTDIR cmake --install "$BUILD" --prefix "$PREFIX"
  mkdir -p "$(dirname "$record")"
  {
    printf 'destdir\t%s\nprefix\t%s\n' "$DESTDIR" "$PREFIX"
    for f in "${files[@]}"; do printf 'file\t%s\n' "$f"; done
    for d in "${made[@]}"; do printf 'dir\t%s\n' "$d"; done
  } >"$record"
  echo "install: ${#files[@]} files under $root (record: $record)"
}

uninstall_files() {
  if [ ! -f "$record" ]; then
    echo "uninstall: no install into $root is recorded in $BUILD (looked for $record)" >&2
    exit 1
  fi
  local kind path dirs=() removed=0
  while IFS=$'\t' read -r kind path; do
    case "$kind" in
      file)
        if [ -e "$DESTDIR$path" ] || [ -L "$DESTDIR$path" ]; then
          rm -f -- "$DESTDIR$path"
          removed=$((removed + 1))
        fi
        ;;
      dir) dirs+=("$path") ;;
    esac
  done <"$record"
  # Deepest first; a folder that now holds something else is kept.
  if ((${#dirs[@]})); then
    while IFS= read -r path; do
      rmdir -- "$DESTDIR$path" 2>/dev/null || true
    done < <(printf '%s\n' "${dirs[@]}" | awk '{ print gsub("/", "/"), $0 }' | sort -rn | cut -d' ' -f2-)
  fi
  rm -f -- "$record"
  echo "uninstall: removed $removed files from $root"
}

case "$action" in
  install) install_files ;;
  uninstall) uninstall_files ;;
  *) echo "usage: $0 install|uninstall" >&2; exit 2 ;;
esac
