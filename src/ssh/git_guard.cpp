#include "ssh/git_guard.hpp"

#include <fmt/format.h>

#include "ssh/paths.hpp"
#include "util/git_guard.hpp"

namespace frim::ssh {

std::string git_guard_setup() {
  std::string env, options;
  for (const auto& [name, value] : git_guard::environment()) env += fmt::format(" {}={}", name, shq(value));
  for (const auto& o : git_guard::global_options()) options += " " + shq(o);
  return fmt::format("export{}\nfrim_git() {{ frim_git_dir=$1; shift; git -C \"$frim_git_dir\"{} \"$@\"; }}\n", env,
                     options);
}

std::string git_guard_diff_options() {
  std::string out;
  for (const auto& o : git_guard::diff_options()) out += (out.empty() ? "" : " ") + shq(o);
  return out;
}

std::string git_guard_filters(const std::string& quoted_folder) {
  std::string off;
  for (const auto& s : git_guard::driver_off_settings()) off += " -c \"filter.$frim_d.\"" + shq(s);
  // frim_filters FOLDER DEPTH prints the configuration names of the drivers, one a line
  // (a name never holds a line feed), or a line "!" where they cannot be read: a nested
  // submodule too deep, a configuration or index git cannot read, or a submodule path git
  // quotes (this cannot unquote it to look inside).
  return fmt::format(
      R"sh(frim_filters() (
  [ "$2" -le {max} ] || {{ echo '!'; exit 0; }}
  n=$(frim_git "$1" config --local --includes --name-only --get-regexp {pattern})
  [ $? -le 1 ] || {{ echo '!'; exit 0; }}
  if printf '%s\n' "$n" | grep -qx {worktree_re} &&
    [ "$(frim_git "$1" config --local --bool {worktree})" = true ]; then
    w=$(frim_git "$1" config --worktree --includes --name-only --get-regexp {driver_pattern})
    [ $? -le 1 ] || {{ echo '!'; exit 0; }}
    n="$n
$w"
  fi
  printf '%s\n' "$n"
  {{ frim_git "$1" -c core.quotePath=false ls-files --stage || echo '!'; }} |
    sed -n -e 's/^160000 [0-9a-f]* [0-3].//p' -e '/^!$/p' |
    while IFS= read -r p; do
      case $p in '!'|\"*) echo '!'; continue ;; esac
      if [ -d "$1/$p" ] && [ ! -h "$1/$p" ] && {{ [ -e "$1/$p/.git" ] || [ -h "$1/$p/.git" ]; }}; then
        frim_filters "$1/$p" $(($2 + 1))
      fi
    done
)
set --
while IFS= read -r frim_k; do
  case $frim_k in
    filter.*.*)
      frim_d=${{frim_k#filter.}}; frim_d=${{frim_d%.*}}
      case $frim_d in *=*) printf '%s' "$frim_d"; exit {uncarriable} ;; esac
      set -- "$@"{off} ;;
    ''|filter.*|{worktree}) ;;
    *) exit 1 ;;
  esac
done <<frim_end
$(frim_filters {folder} 0 | sort -u)
frim_end
)sh",
      fmt::arg("max", git_guard::kMaxSubmoduleDepth), fmt::arg("pattern", shq(git_guard::kConfigPattern)),
      fmt::arg("worktree_re", shq("extensions\\.worktreeconfig")), fmt::arg("worktree", git_guard::kWorktreeConfig),
      fmt::arg("driver_pattern", shq(git_guard::kDriverPattern)), fmt::arg("uncarriable", kUncarriableExit),
      fmt::arg("off", off), fmt::arg("folder", quoted_folder));
}

}  // namespace frim::ssh
