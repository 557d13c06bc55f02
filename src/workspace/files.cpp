#include "workspace/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "util/fsio.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"
#include "util/utf8_scan.hpp"
#include "workspace/beneath.hpp"
#include "workspace/confine.hpp"

namespace frim::workspace {
namespace {

using text::os_error;

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

bool left_out_of_listing(std::string_view name) { return name == ".git" || name == "target" || name == "node_modules"; }

enum class ReadFailure { Os, NotUtf8, NotRegular, TooLarge };
struct ReadError {
  ReadFailure kind;
  int err = 0;
};

// Reads an open regular file as UTF-8 text. The type is checked on the descriptor, so a
// device or pipe is refused rather than read forever. With a limit, no more than limit + 1
// bytes are ever read, whatever size the file claims; without one, no more than the file
// held when it was opened: a file that another program keeps appending to (a log) would
// otherwise be read for as long as it grows.
std::expected<std::string, ReadError> read_text_fd(int fd, std::optional<std::size_t> limit) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadError{ReadFailure::Os, errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(ReadError{ReadFailure::Os, EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{ReadFailure::NotRegular});
  const auto at_open = static_cast<std::size_t>(st.st_size);
  if (limit && at_open > *limit) return std::unexpected(ReadError{ReadFailure::TooLarge});
  std::string data;
  if (int e = fsio::read_fd(fd, data, limit.value_or(at_open)); e != 0)
    return std::unexpected(ReadError{ReadFailure::Os, e});
  if (limit && data.size() > *limit) return std::unexpected(ReadError{ReadFailure::TooLarge});
  if (!limit && data.size() > at_open) data.resize(at_open);
  if (!text::scan_utf8(data).valid) return std::unexpected(ReadError{ReadFailure::NotUtf8});
  return data;
}

std::string describe(const ReadError& e) {
  switch (e.kind) {
    case ReadFailure::Os: return os_error(e.err);
    case ReadFailure::NotUtf8: return kNotUtf8;
    case ReadFailure::NotRegular: return "not a regular file";
    case ReadFailure::TooLarge: return "File exceeds 1 MiB preview limit";
  }
  return {};
}

std::string shared_by_other_names_error(std::string_view shown) {
  return fmt::format("Security error: file '{}' has other hard links; changing it would change them too", shown);
}

// A file with other names may have one outside the workspace: writing it would change
// that one as well.
std::optional<std::string> shared_by_other_names(int fd, std::string_view shown) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) return shared_by_other_names_error(shown);
  return std::nullopt;
}

// The error of a failed open beneath the root: a step that would have left it (EXDEV)
// or a link in the way (ELOOP) is the confinement's refusal.
std::string beneath_error(int err, const ConfinedPath& c, std::string_view shown) {
  if (err == EXDEV || err == ELOOP) return escape_error(shown, c.root);
  return os_error(err);
}

// The folder part of a relative path; empty when it has none.
std::string_view parent_of(std::string_view relative) {
  auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// Opens the root a confined path lies in; the error as the caller reports it.
std::expected<UniqueFd, std::string> root_of(const ConfinedPath& c) {
  int fd = open_root(c.root);
  if (fd < 0) return std::unexpected(os_error(-fd));
  return UniqueFd(fd);
}

std::string not_regular(std::string_view shown) { return fmt::format("Path is not a regular file: {}", shown); }

// The kernel gives up on link chains this long (ELOOP); so does a write.
constexpr int kMaxLinkHops = 40;
// Looks and moves when the target keeps changing between the two, at most.
constexpr int kRaceAttempts = 3;

// Where a write lands: the folder, opened beneath the root, and the name in it.
struct WriteTarget {
  UniqueFd dir;
  std::string folder;  // the folder's path, for errors
  std::string name;
  std::optional<struct stat> old;  // the regular file standing there now; none for a new file
};

// Finds where a write of `c` lands without opening the target itself (opening a device
// can have effects of its own, and opening a FIFO for writing waits for a reader). Links
// on the way to the folder are followed by the kernel, beneath the root; a link at the
// last step is followed here, each target confined again, so that the link stays a link
// and its target gets the new content. Only a regular file, or nothing, is replaced.
std::expected<WriteTarget, std::string> locate_write(int root_fd, const ConfinedPath& c, std::string_view shown) {
  std::string rel = c.relative();
  for (int hops = 0;; ++hops) {
    const std::string parent(parent_of(rel));
    WriteTarget t;
    t.name = parent.empty() ? rel : rel.substr(parent.size() + 1);
    t.folder = c.root;
    if (!parent.empty()) t.folder += (t.folder.ends_with('/') ? "" : "/") + parent;
    t.dir.reset(open_beneath(root_fd, parent.empty() ? "." : parent, O_PATH | O_DIRECTORY));
    if (t.dir.get() < 0) return std::unexpected(beneath_error(-t.dir.get(), c, shown));
    struct stat st;
    if (::fstatat(t.dir.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return t;
      return std::unexpected(os_error(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (hops >= kMaxLinkHops) return std::unexpected(os_error(ELOOP));
      auto to = fsio::read_link_at(t.dir.get(), t.name);
      if (!to) return std::unexpected(os_error(to.error()));
      std::string from_root = *to;
      if (!to->starts_with('/')) {
        from_root = c.root;
        if (!parent.empty()) from_root += (from_root.ends_with('/') ? "" : "/") + parent;
        from_root += (from_root.ends_with('/') ? "" : "/") + *to;
      }
      auto next = confine_beneath_workspace(c.root, from_root);
      if (!next) return std::unexpected(escape_error(shown, c.root));
      rel = next->relative();
      continue;
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(shown));
    // A file with several names is refused rather than rewritten: a rename would give this
    // name a new file and leave the others (one possibly outside the workspace) with the
    // old content, and rewriting in place would change them all and lose the old content
    // on a failure half way. Refusing loses nothing.
    if (st.st_nlink > 1) return std::unexpected(shared_by_other_names_error(shown));
    // A rename asks for a writable folder and not a writable file: the file itself must
    // be one the user may write.
    if (::faccessat(t.dir.get(), t.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(os_error(errno));
    t.old = st;
    return t;
  }
}

// Failures of the replace after which writing in place keeps the file as it was where a
// new file moved over it would not (or could not be made at all).
bool in_place_keeps_it(const fsio::ReplaceError& e) {
  switch (e.step) {
    case fsio::ReplaceStep::MakeTemp: return e.err == EACCES || e.err == EPERM;  // a folder the user cannot write
    case fsio::ReplaceStep::KeepOwner:
    case fsio::ReplaceStep::KeepAttribute: return true;
    case fsio::ReplaceStep::Move: return e.err == EBUSY;  // a mount point
    case fsio::ReplaceStep::Write: return false;
  }
  return false;
}

std::string replace_error(const fsio::ReplaceError& e, const WriteTarget& t, std::string_view shown) {
  switch (e.step) {
    case fsio::ReplaceStep::MakeTemp:
      return fmt::format("Could not make a new file in the folder {} to replace {}: {}", t.folder, shown,
                         os_error(e.err));
    case fsio::ReplaceStep::KeepOwner: return fmt::format("Could not keep the owner of {}: {}", shown, os_error(e.err));
    case fsio::ReplaceStep::KeepAttribute:
      if (e.attribute.empty())
        return fmt::format("Could not read the extended attributes of {}: {}", shown, os_error(e.err));
      return fmt::format("Could not copy the attribute {} of {}: {}", e.attribute, shown, os_error(e.err));
    case fsio::ReplaceStep::Move: return fmt::format("Could not replace {}: {}", shown, os_error(e.err));
    case fsio::ReplaceStep::Write: break;
  }
  return os_error(e.err);
}

// Writes the whole content beside the target and moves it over the target (see
// fsio::replace_at): the file holds its old content or the new one, never a part, whatever
// happens meanwhile, and keeps its owner, attributes and mode. Where that cannot keep the
// file as it was, the file is written in place, as careful editors do (fsio::
// write_in_place_at, which cannot promise old or new).
std::expected<void, std::string> write_beneath(int root_fd, const ConfinedPath& c, std::string_view shown,
                                               std::string_view content) {
  for (int attempt = 1;; ++attempt) {
    auto t = locate_write(root_fd, c, shown);
    if (!t) return std::unexpected(std::move(t.error()));
    const struct stat* old = t->old ? &*t->old : nullptr;
    auto done = fsio::replace_at(t->dir.get(), t->name, content, old);
    if (done) return {};
    const int e = done.error().err;
    // Something else was put there meanwhile: look again, and refuse it if it is no file.
    if ((e == EEXIST || e == ESTALE) && attempt < kRaceAttempts) continue;
    if (!old || !in_place_keeps_it(done.error())) return std::unexpected(os_error(e));
    const int in_place = fsio::write_in_place_at(t->dir.get(), t->name, content, *old);
    if (in_place == 0) return {};
    if (in_place == ESTALE && attempt < kRaceAttempts) continue;
    return std::unexpected(fmt::format("{}; writing it in place failed too: {}", replace_error(done.error(), *t, shown),
                                       os_error(in_place)));
  }
}

}  // namespace

std::string file_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

Json to_json(const FsEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["isDir"] = e.is_dir;
  j["size"] = e.size;
  j["extension"] = e.extension;
  return j;
}

Json to_json(const EditFileResult& r) {
  Json j = Json::object();
  j["path"] = r.path;
  j["replacements"] = r.replacements;
  j["newContent"] = r.new_content;
  return j;
}

Json to_json(EditFileResult&& r) {
  Json j = Json::object();
  j["path"] = std::move(r.path);
  j["replacements"] = r.replacements;
  j["newContent"] = std::move(r.new_content);
  return j;
}

std::expected<std::vector<FsEntry>, std::string> list_directory_blocking(std::string_view path) {
  if (!fsio::is_dir(path)) return std::unexpected(fmt::format("Directory not found: {}", path));
  int dfd = fsio::open_path(path, O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return std::unexpected(os_error(-dfd));
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    int e = errno;
    ::close(dfd);
    return std::unexpected(os_error(e));
  }
  std::string prefix(path);
  if (!prefix.ends_with('/')) prefix += '/';

  struct Item {
    FsEntry entry;
    std::string key;
    std::string raw;  // the name's bytes, for the metadata look-up
  };
  std::vector<Item> items;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) break;  // end, or a reader error: what was read so far stands
    std::string_view raw(d->d_name);
    if (raw == "." || raw == "..") continue;
    const text::Utf8Scan scan = text::scan_utf8(raw);
    std::string name = scan.valid ? std::string(raw) : text::lossy_utf8(raw);
    if (left_out_of_listing(name)) continue;
    Item it;
    it.entry.path = prefix;
    it.entry.path += name;
    it.entry.extension = file_extension(name);
    it.key = scan.ascii ? text::ascii_lower(name) : text::to_lower(name);
    it.entry.name = std::move(name);
    if (!scan.valid) it.raw = std::string(raw);
    items.push_back(std::move(it));
  }
  // The entry's own metadata (links not followed). The look-ups are most of a listing's
  // cost, so a big folder spreads them over a few threads.
  auto look_up = [&items, dfd](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Item& it = items[i];
      struct stat st;
      const char* name = it.raw.empty() ? it.entry.name.c_str() : it.raw.c_str();
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        it.entry.is_dir = S_ISDIR(st.st_mode);
        it.entry.size = static_cast<std::uint64_t>(st.st_size);
      }
    }
  };
  constexpr std::size_t kPerChunk = 2048;
  std::size_t chunks = (items.size() + kPerChunk - 1) / kPerChunk;
  std::size_t helpers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), chunks);
  parallel::for_each_index(chunks, helpers, [&look_up, &items](std::size_t c) {
    look_up(c * kPerChunk, std::min(items.size(), (c + 1) * kPerChunk));
  });
  ::closedir(dir);
  // Sort positions rather than the entries themselves: cheaper to move, and a stable
  // sort over positions keeps the reader's order for equal names.
  std::vector<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&items](std::uint32_t x, std::uint32_t y) {
    const Item& a = items[x];
    const Item& b = items[y];
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;  // byte-wise over UTF-8, a prefix first
  });
  std::vector<FsEntry> out;
  out.reserve(items.size());
  for (auto i : order) out.push_back(std::move(items[i].entry));
  return out;
}

std::expected<std::string, std::string> read_workspace_file_blocking(std::string_view path,
                                                                     const std::optional<std::string>& workspace_root) {
  // Look before opening: opening a device can have effects of its own.
  UniqueFd fd;
  struct stat st;
  if (workspace_root && !text::trim(*workspace_root).empty()) {
    auto confined = confine_beneath_workspace(*workspace_root, path);
    if (!confined) return std::unexpected(confined.error());
    auto root = root_of(*confined);
    if (!root) return std::unexpected(root.error());
    UniqueFd look(open_beneath(root->get(), confined->relative(), O_PATH));
    if (look.get() < 0) return std::unexpected(beneath_error(-look.get(), *confined, path));
    if (::fstat(look.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("Path is a directory: {}", path));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));
    if (static_cast<std::uint64_t>(st.st_size) > kReadLimit)
      return std::unexpected(std::string("File exceeds 1 MiB preview limit"));
    fd.reset(open_beneath(root->get(), confined->relative(), O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(beneath_error(-fd.get(), *confined, path));
  } else {
    if (int e = fsio::stat_path(path, st); e != 0) return std::unexpected(os_error(e));
    if (S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("Path is a directory: {}", path));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));
    if (static_cast<std::uint64_t>(st.st_size) > kReadLimit)
      return std::unexpected(std::string("File exceeds 1 MiB preview limit"));
    fd.reset(fsio::open_path(path, O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(os_error(-fd.get()));
  }
  auto data = read_text_fd(fd.get(), kReadLimit);
  if (!data) {
    if (data.error().kind == ReadFailure::NotRegular) return std::unexpected(not_regular(path));
    if (data.error().kind == ReadFailure::Os && data.error().err == EISDIR)
      return std::unexpected(fmt::format("Path is a directory: {}", path));
    return std::unexpected(describe(data.error()));
  }
  return std::move(*data);
}

std::expected<void, std::string> write_workspace_file_blocking(std::string_view workspace_root, std::string_view path,
                                                               std::string_view content) {
  auto confined = confine_beneath_workspace(workspace_root, path);
  if (!confined) return std::unexpected(confined.error());
  auto root = root_of(*confined);
  if (!root) return std::unexpected(root.error());
  const std::string relative = confined->relative();
  if (int e = make_dirs_beneath(root->get(), parent_of(relative), 0777); e != 0)
    return std::unexpected(beneath_error(e, *confined, path));
  return write_beneath(root->get(), *confined, path, content);
}

std::expected<EditFileResult, std::string> edit_workspace_file_blocking(std::string_view workspace_root,
                                                                        std::string_view path, std::string_view old_str,
                                                                        std::string_view new_str, bool replace_all) {
  auto confined = confine_beneath_workspace(workspace_root, path);
  if (!confined) return std::unexpected(confined.error());
  if (old_str.empty()) return std::unexpected(std::string("old_str must not be empty"));
  auto root = root_of(*confined);
  if (!root) return std::unexpected(root.error());
  std::expected<std::string, std::string> content;
  {
    auto open_failed = [&](int err) -> std::unexpected<std::string> {
      if (err == EXDEV || err == ELOOP) return std::unexpected(beneath_error(err, *confined, path));
      return std::unexpected(fmt::format("Could not read {}: {}", path, os_error(err)));
    };
    // Look before opening, as a read does: opening a device can have effects of its own.
    UniqueFd look(open_beneath(root->get(), confined->relative(), O_PATH));
    if (look.get() < 0) return open_failed(-look.get());
    struct stat st;
    if (::fstat(look.get(), &st) != 0) return open_failed(errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return std::unexpected(fmt::format("Could not read {}: {}", path, describe({ReadFailure::NotRegular})));
    UniqueFd fd(open_beneath(root->get(), confined->relative(), O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0) return open_failed(-fd.get());
    if (auto shared = shared_by_other_names(fd.get(), path)) return std::unexpected(std::move(*shared));
    auto read = read_text_fd(fd.get(), std::nullopt);
    if (!read) return std::unexpected(fmt::format("Could not read {}: {}", path, describe(read.error())));
    content = std::move(*read);
  }

  std::size_t first = content->find(old_str);
  if (first == std::string::npos) return std::unexpected(fmt::format("Target text not found in {}", path));

  std::uint64_t count = 0;
  std::string updated;
  updated.reserve(content->size());
  std::size_t pos = 0;
  for (std::size_t at = first; at != std::string::npos; at = content->find(old_str, at + old_str.size())) {
    ++count;
    if (count == 1 || replace_all) {
      updated.append(*content, pos, at - pos);
      updated.append(new_str);
      pos = at + old_str.size();
    }
  }
  updated.append(*content, pos, std::string::npos);
  std::string().swap(*content);  // a large file is held twice only while it is rewritten

  if (auto w = write_beneath(root->get(), *confined, path, updated); !w) return std::unexpected(w.error());
  return EditFileResult{text::lossy_utf8(confined->resolved), count, std::move(updated)};
}

}  // namespace frim::workspace
