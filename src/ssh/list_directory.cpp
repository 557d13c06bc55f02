/*
 * Lists one remote folder. ssh_list_directory confines the path to the optional workspace root,
 * connects, and first runs test and find, whose NUL-ended records parse_find_listing reads. If
 * that script fails to start or exits non-zero, the same connection runs ls -la instead, and
 * parse_ls_listing reads its columns. Both parsers drop .git, target and node_modules and build
 * each path with join_entry. sort_listing then puts folders first, each group ordered by
 * lower-cased name, and the connection is disconnected on both routes.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/paths.hpp"
#include "ssh/remote_shell.hpp"
#include "ssh/text.hpp"
#include "util/text.hpp"

namespace frim::ssh {
namespace {

// Each attempt gets this timeout of its own, so a listing that falls back to ls can wait up to
// twice as long.
constexpr std::uint64_t kListTimeoutMs = 20'000;

bool skipped_name(std::string_view name) { return name == ".git" || name == "target" || name == "node_modules"; }

// Anything parse_unsigned rejects becomes a size of 0, and the entry is still listed.
std::uint64_t read_size(std::string_view s) {
  unsigned long long v = 0;
  return text::parse_unsigned(text::trim(s), ~0ull, v) ? v : 0;
}

}  // namespace

std::vector<SshFsEntry> parse_find_listing(const std::string& dir, std::string_view output) {
  std::vector<SshFsEntry> entries;
  // One entry per NUL-ended record: a name may hold a line feed.
  while (!output.empty()) {
    std::size_t nul = output.find('\0');
    std::string_view record = output.substr(0, nul);
    output.remove_prefix(nul == std::string_view::npos ? output.size() : nul + 1);
    // Fields follow the -printf format: type, name, size, time. A record with fewer than three
    // tabs is skipped, and the time takes everything after the third tab.
    std::size_t t1 = record.find('\t');
    if (t1 == std::string_view::npos) continue;
    std::size_t t2 = record.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    std::size_t t3 = record.find('\t', t2 + 1);
    if (t3 == std::string_view::npos) continue;
    // %y gives a one-letter type, and only "d" counts as a folder, so a symbolic link inside the
    // folder ("l") is listed as a file.
    std::string_view type = record.substr(0, t1);
    std::string name = text::lossy_utf8(record.substr(t1 + 1, t2 - t1 - 1));
    std::string size = text::lossy_utf8(record.substr(t2 + 1, t3 - t2 - 1));
    // %T@ is seconds since the epoch with a fraction, kept as trimmed text.
    std::string time = text::lossy_utf8(record.substr(t3 + 1));
    if (skipped_name(name)) continue;
    std::string path = join_entry(dir, name);
    entries.push_back(SshFsEntry{std::move(name), std::move(path), type == "d" ? "directory" : "file", read_size(size),
                                 std::string(text::trim(time))});
  }
  return entries;
}

// Reads ls -la columns: field 0 is the mode string, field 4 the size, fields 5 to 7 the date, and
// fields 8 onward the name, rejoined with single spaces.
std::vector<SshFsEntry> parse_ls_listing(const std::string& dir, std::string_view output) {
  std::vector<SshFsEntry> entries;
  for (std::string_view line : split_lines(output)) {
    // The leading block-total line is skipped by its prefix; with too few fields it would fail the
    // next check anyway.
    if (line.starts_with("total ")) continue;
    auto f = text::split_white_space(line);
    if (f.size() < 9) continue;
    std::string name(f[8]);
    for (std::size_t i = 9; i < f.size(); ++i) {
      name += ' ';
      name += f[i];
    }
    // "." and ".." appear only in ls -a output, since find with -mindepth 1 never prints them.
    if (name == "." || name == ".." || skipped_name(name)) continue;
    std::string path = join_entry(dir, name);
    entries.push_back(SshFsEntry{std::move(name), std::move(path), f[0].starts_with("d") ? "directory" : "file",
                                 read_size(f[4]), fmt::format("{} {} {}", f[5], f[6], f[7])});
  }
  return entries;
}

// Sorts indices rather than entries, with lower-cased keys built once, then moves each entry once.
// stable_sort keeps names equal apart from case, such as "Readme" and "README", in listing order.
void sort_listing(std::vector<SshFsEntry>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(text::to_lower(entries[i].name), i);
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    bool da = entries[a].kind == "directory", db = entries[b].kind == "directory";
    if (da != db) return da;
    return keys[a].first < keys[b].first;
  });
  std::vector<SshFsEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

Reply<std::vector<SshFsEntry>> ssh_list_directory(const SshTarget& target,
                                                  const std::optional<std::string>& workspace_root,
                                                  const std::string& path) {
  std::optional<std::string_view> root;
  if (workspace_root) root = *workspace_root;
  // A refused path ends the call here, before any connection is made.
  auto dir = confine_remote(root, path);
  if (!dir) return std::unexpected(dir.error());
  auto conn = connect(target);
  if (!conn) return std::unexpected(conn.error());

  const std::string q = shq(*dir);
  // find reads an operand that begins with "-" as part of its expression.
  const std::string fq = dir->starts_with('-') ? shq("./" + *dir) : q;
  // -H and the trailing "/" make a folder reached through a symbolic link list its
  // contents, and make ls refuse a plain file instead of describing it as an entry.
  std::string first = fmt::format(
      "test -d {} && find -H {} -mindepth 1 -maxdepth 1 -printf '%y\\t%f\\t%s\\t%T@\\0' 2>/dev/null", q, fq);
  // Any failure here, whether a start error, no such folder or a non-zero exit from find, falls
  // through to ls, and this attempt's error is dropped.
  auto outcome = exec_script(**conn, RemoteScript::sh(first), std::nullopt, kListTimeoutMs);
  if (outcome && outcome->exit_code == 0) {
    auto entries = parse_find_listing(*dir, outcome->stdout);
    sort_listing(entries);
    disconnect(std::move(*conn));
    return entries;
  }

  // An empty dir gets no "/" appended, because ''/ would name the root.
  std::string fallback = dir->empty() ? fmt::format("ls -la -- {}", q) : fmt::format("ls -la -- {}/", q);
  auto second = exec_script(**conn, RemoteScript::sh(fallback), std::nullopt, kListTimeoutMs);
  disconnect(std::move(*conn));
  if (!second) return std::unexpected(second.error());
  if (auto ok = require_ok(*second, "Remote directory listing"); !ok) return std::unexpected(ok.error());
  // Here the whole output is converted at once; the find route converts each field on its own.
  auto entries = parse_ls_listing(*dir, text::lossy_utf8(second->stdout));
  sort_listing(entries);
  return entries;
}

}  // namespace frim::ssh
