#include "workspace/git.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <set>

#include "util/fsio.hpp"
#include "util/git_guard.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace frim::workspace {
namespace {

// `guard` goes between git's own options and `args`: the filter drivers switched off.
std::expected<process::Output, int> run_git(std::string_view folder, const std::vector<std::string>& guard,
                                            std::vector<std::string> args) {
  process::Options opts;
  const auto& global = git_guard::global_options();
  opts.argv.reserve(1 + global.size() + guard.size() + args.size());
  opts.argv.emplace_back("git");
  opts.argv.insert(opts.argv.end(), global.begin(), global.end());
  opts.argv.insert(opts.argv.end(), guard.begin(), guard.end());
  for (auto& a : args) opts.argv.push_back(std::move(a));
  opts.cwd = std::string(folder);
  opts.env_set = git_guard::environment();
  // A NUL would silently cut the text the program receives.
  if (text::has_nul(*opts.cwd)) return std::unexpected(EINVAL);
  for (const auto& a : opts.argv)
    if (text::has_nul(a)) return std::unexpected(EINVAL);
  return process::run(opts);
}

std::string clean(std::string_view bytes) { return std::string(text::trim(text::lossy_utf8(bytes))); }

// NUL-separated fields of git's -z output.
std::vector<std::string_view> nul_fields(std::string_view out) {
  std::vector<std::string_view> fields;
  while (!out.empty()) {
    auto end = out.find('\0');
    fields.push_back(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return fields;
}

enum class Refusal { NotStarted, Unreadable, Uncarriable };
struct Refused {
  Refusal why;
  int err = 0;         // NotStarted
  std::string driver;  // Uncarriable
};

// git's output when it ran and ended with one of `codes`.
std::expected<std::string, Refused> git_output(const std::string& folder, std::vector<std::string> args,
                                               std::initializer_list<int> codes = {0}) {
  auto r = run_git(folder, {}, std::move(args));
  if (!r) return std::unexpected(Refused{Refusal::NotStarted, r.error(), {}});
  for (int code : codes)
    if (r->status.code == code) return std::move(r->out);
  return std::unexpected(Refused{Refusal::Unreadable});
}

// Adds the configuration names `git config --get-regexp pattern` finds in `scope` of the
// repository at `folder` (git answers 1 when there is none).
std::expected<void, Refused> read_names(const std::string& folder, std::string_view scope, std::string_view pattern,
                                        std::vector<std::string>& names) {
  auto out = FRIM_TRY(git_output(
      folder, {"config", "-z", std::string(scope), "--includes", "--name-only", "--get-regexp", std::string(pattern)},
      {0, 1}));
  for (auto name : nul_fields(out)) names.emplace_back(name);
  return {};
}

// Adds the filter drivers that the configuration of the repository at `folder` defines,
// and those of its checked-out submodules, nested ones too: a status looks into each of
// them with a git of their own, which reads their configuration. Only the repository's
// own files count (the user's and the system's drivers are theirs). False when any of
// it cannot be read.
std::expected<void, Refused> collect_drivers(const std::string& folder, int depth, std::set<std::string>& drivers) {
  if (depth > git_guard::kMaxSubmoduleDepth) return std::unexpected(Refused{Refusal::Unreadable});
  std::vector<std::string> names;
  FRIM_TRY(read_names(folder, "--local", git_guard::kConfigPattern, names));
  if (std::erase(names, std::string(git_guard::kWorktreeConfig)) > 0) {
    // git reads the worktree's own file only when this says so.
    auto on = git_output(folder, {"config", "--local", "--bool", std::string(git_guard::kWorktreeConfig)});
    if (on && text::trim(*on) == "true") FRIM_TRY(read_names(folder, "--worktree", git_guard::kDriverPattern, names));
  }
  for (const auto& name : names)
    if (auto driver = git_guard::filter_driver(name)) drivers.insert(std::move(*driver));

  // Submodules are the index's entries of mode 160000; git looks into those whose folder
  // holds a .git.
  const std::string index = FRIM_TRY(git_output(folder, {"ls-files", "-z", "--stage"}));
  for (auto entry : nul_fields(index)) {
    if (!entry.starts_with("160000 ")) continue;
    auto tab = entry.find('\t');
    if (tab == std::string_view::npos) return std::unexpected(Refused{Refusal::Unreadable});
    const std::string sub = folder + "/" + std::string(entry.substr(tab + 1));
    struct stat st;
    if (fsio::lstat_path(sub, st) != 0 || !S_ISDIR(st.st_mode) || fsio::lstat_path(sub + "/.git", st) != 0) continue;
    FRIM_TRY(collect_drivers(sub, depth + 1, drivers));
  }
  return {};
}

// The options that switch off every filter driver git could run in `folder`.
std::expected<std::vector<std::string>, Refused> drivers_off(std::string_view folder) {
  std::set<std::string> drivers;
  FRIM_TRY(collect_drivers(std::string(folder), 0, drivers));
  std::vector<std::string> out;
  for (const auto& d : drivers) {
    auto off = git_guard::driver_off(d);
    if (!off) return std::unexpected(Refused{Refusal::Uncarriable, 0, d});
    out.insert(out.end(), off->begin(), off->end());
  }
  return out;
}

std::vector<std::string> diff_args(std::vector<std::string> tail) {
  std::vector<std::string> args = {"diff"};
  const auto& guard = git_guard::diff_options();
  args.insert(args.end(), guard.begin(), guard.end());
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

}  // namespace

GitWorkspaceStatus git_workspace_status_blocking(std::string_view folder) {
  GitWorkspaceStatus st;
  auto branch = run_git(folder, {}, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch || branch->status.code != 0) return st;
  // A repository whose filters cannot all be switched off is not looked into; the record
  // has no room for why, so it shows as no repository.
  auto guard = drivers_off(folder);
  if (!guard) return st;
  st.is_repo = true;
  st.branch = clean(branch->out);
  // Paths as git prints them to a person, with its quoting, but letters beyond ASCII as
  // they are rather than in octal escapes.
  if (auto status = run_git(folder, *guard, {"-c", "core.quotePath=false", "status", "--porcelain"}))
    st.files = parse_porcelain_status(status->out);
  if (auto trees = run_git(folder, *guard, {"worktree", "list", "--porcelain"}))
    st.worktrees = records::parse_worktree_list(trees->out);
  return st;
}

std::expected<std::string, std::string> git_file_diff_blocking(std::string_view folder, std::string_view file_path) {
  if (!fsio::is_dir(folder)) return std::unexpected(fmt::format("Workspace directory not found: {}", folder));
  auto guard = drivers_off(folder);
  if (!guard) {
    switch (guard.error().why) {
      case Refusal::NotStarted: return std::unexpected(text::os_error(guard.error().err));
      case Refusal::Uncarriable: return std::unexpected(git_guard::uncarriable_error(folder, guard.error().driver));
      // No repository, or one git cannot read: the diff git would have printed is empty.
      case Refusal::Unreadable: return std::string();
    }
  }
  std::string path(file_path);
  auto against_head = run_git(folder, *guard, diff_args({"HEAD", "--", path}));
  if (!against_head) return std::unexpected(text::os_error(against_head.error()));
  if (!text::trim(against_head->out).empty()) return text::lossy_utf8(against_head->out);
  auto against_index = run_git(folder, *guard, diff_args({"--", path}));
  if (!against_index) return std::unexpected(text::os_error(against_index.error()));
  return text::lossy_utf8(against_index->out);
}

}  // namespace frim::workspace
