#include "ssh/host_walk.hpp"

#include <fmt/format.h>

#include "ssh/paths.hpp"
#include "ssh/text.hpp"

namespace frim::ssh {

HostPath host_path(const std::optional<std::string>& root, std::string_view path) {
  HostPath p;
  std::string_view rel;
  std::string r;
  if (root && !is_blank(*root)) {
    r = normalize_remote(*root);
    p.start = r;
    p.confined = true;
    rel = path.substr(std::min(path.size(), r.size()));
  } else if (path.starts_with('/')) {
    p.start = "/";
    rel = path;
  } else {
    p.start = ".";
    rel = path;
  }
  while (rel.starts_with('/')) rel.remove_prefix(1);
  std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) {
    p.name = rel;
  } else {
    p.folders = rel.substr(0, slash);
    p.name = rel.substr(slash + 1);
  }
  return p;
}

std::string start_call(const HostPath& p) { return fmt::format("frim_start {} {}", shq(p.start), p.confined ? 1 : 0); }

const std::string& walk_functions() {
  // pwd's own line feed, and the x that keeps command substitution from taking line feeds
  // that end a folder's name, are cut off again. Every name is used as "./NAME", so that
  // none is read as an option or looked up through CDPATH. A link's target is taken from
  // "NAME -> TARGET" in `ls -ld` (POSIX fixes that form), then checked against the link's
  // size (its target's length in bytes) and, when it leads to something, against the file
  // system (`test -ef`); an `ls` that prints control characters as "?" (BusyBox's) cannot
  // be confirmed for a dangling link, so such a target is refused.
  static const std::string text = fmt::format(R"SH(unset CDPATH
LC_ALL=C
export LC_ALL
frim_here() {{
  frim_h=$(pwd -P && echo x) || return 1
  frim_h=${{frim_h%?x}}
}}
frim_inside() {{
  [ -z "$frim_top" ] && return 0
  frim_here || return 1
  case $frim_h in "$frim_top" | "$frim_top"/*) return 0 ;; esac
  return 1
}}
frim_start() {{
  cd -P "$1" 2>/dev/null || return 1
  frim_top=
  if [ "$2" = 1 ]; then
    frim_here || return 1
    [ "$frim_h" = / ] || frim_top=$frim_h
  fi
}}
frim_walk() {{
  frim_rest=$1
  while [ -n "$frim_rest" ]; do
    frim_c=${{frim_rest%%/*}}
    case $frim_rest in */*) frim_rest=${{frim_rest#*/}} ;; *) frim_rest= ;; esac
    if ! cd -P "./$frim_c" 2>/dev/null; then
      [ "$2" = mk ] && [ ! -e "./$frim_c" ] && [ ! -L "./$frim_c" ] || return 1
      mkdir "./$frim_c" && cd -P "./$frim_c" || exit 1
    fi
    frim_inside || exit {esc}
  done
}}
frim_size() {{ frim_sz=$5; }}
frim_link() {{
  frim_l=$(ls -ldn "./$1" && echo x) || return 1
  frim_l=${{frim_l%?x}}
  frim_t=${{frim_l#*" ./$1 -> "}}
  [ "$frim_t" != "$frim_l" ] || return 1
  set -f
  frim_size $frim_l
  set +f
  [ "$(printf %s "$frim_t" | wc -c)" -eq "$frim_sz" ] 2>/dev/null || return 1
  if [ -e "./$1" ]; then
    case $frim_t in
      /*) [ "./$1" -ef "$frim_t" ] ;;
      *) [ "./$1" -ef "./$frim_t" ] ;;
    esac
  else
    case $frim_t in *'?'*) return 1 ;; esac
  fi
}}
frim_follow() {{
  frim_n=$1
  frim_hops=0
  while [ -L "./$frim_n" ]; do
    frim_hops=$((frim_hops + 1))
    [ "$frim_hops" -le 40 ] || return 2
    frim_link "$frim_n" || return 3
    case $frim_t in
      */*)
        frim_n=${{frim_t##*/}}
        frim_d=${{frim_t%/*}}
        case $frim_t in /*) frim_d=${{frim_d:-/}} ;; *) frim_d=./$frim_d ;; esac
        cd -P "$frim_d" 2>/dev/null || return 4
        frim_inside || exit {esc}
        ;;
      *) frim_n=$frim_t ;;
    esac
    [ -n "$frim_n" ] || frim_n=.
  done
  return 0
}}
)SH",
                                              fmt::arg("esc", kEscapeStatus));
  return text;
}

}  // namespace frim::ssh
