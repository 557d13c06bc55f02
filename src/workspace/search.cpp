#include "workspace/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/fsio.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"
#include "util/utf8_scan.hpp"
#include "workspace/beneath.hpp"

namespace frim::workspace {
namespace {

bool left_out_of_walk(std::string_view name) {
  static constexpr std::string_view kNames[] = {".git",  "dist",   "venv",        "build",       ".next",
                                                ".venv", "target", "__pycache__", "node_modules"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Lower-cases pure ASCII text into `out` (same length, same offsets).
void lower_ascii(std::string_view s, std::string& out) {
  out.resize(s.size());
  const char* in = s.data();
  char* w = out.data();
  std::size_t n = s.size(), i = 0;
#if defined(__SSE2__)
  const __m128i before_a = _mm_set1_epi8('A' - 1);
  const __m128i after_z = _mm_set1_epi8('Z' + 1);
  const __m128i bit = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_or_si128(v, _mm_and_si128(upper, bit)));
  }
#endif
  for (; i < n; ++i) w[i] = ascii_lower(in[i]);
}

// A needle, lower-cased once.
struct Needle {
  std::string text;
  bool ascii = true;
};

// A folder of the walk, open for the look-ups of its entries; shared by the files listed
// in it until the last of them has been opened.
using FolderFd = std::shared_ptr<const UniqueFd>;

struct FileTask {
  FolderFd folder;   // the folder the file was listed in
  std::string name;  // raw bytes, opened beneath `folder`
  std::string rel;   // raw bytes, components joined by "/"
};

// Depth first, in the order the directory reader delivers entries. A folder is read
// whole before its entries are visited; its sub-folders are read only when the walk
// reaches them.
//
// Every entry is opened beneath the descriptor of the folder it was listed in, links
// not followed: a folder swapped for a link between its listing and its visit is
// refused by the kernel (ELOOP or ENOTDIR) instead of leading the walk outside.
class Walker {
 public:
  explicit Walker(std::string_view root) {
    int fd = fsio::open_path(root, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) push(std::make_shared<const UniqueFd>(fd), {}, {});
  }

  std::optional<FileTask> next() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.index >= f.entries.size()) {
        stack_.pop_back();
        continue;
      }
      Entry e = std::move(f.entries[f.index++]);
      std::string rel = f.rel.empty() ? e.name : f.rel + "/" + e.name;
      if (e.type == DT_DIR) {
        FolderFd parent = folder_of(stack_.size() - 1);
        if (!parent) {
          f.index = f.entries.size();  // the folder is gone: so are its entries
          continue;
        }
        int fd = ::openat(parent->get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // gone, swapped for a link or a file, or unreadable: skipped
        if (stack_.size() >= kKeptOpen) stack_.back().folder.reset();
        push(std::make_shared<const UniqueFd>(fd), std::move(e.name), std::move(rel));  // invalidates f
        continue;
      }
      FolderFd folder = folder_of(stack_.size() - 1);
      if (!folder) {
        f.index = f.entries.size();
        continue;
      }
      return FileTask{std::move(folder), std::move(e.name), std::move(rel)};
    }
    return std::nullopt;
  }

 private:
  // Folders deeper than this are not kept open while their sub-folders are walked (a deep
  // tree would otherwise hold one descriptor per level); such a folder is opened again,
  // name by name from the deepest one kept, when the walk comes back to it.
  static constexpr std::size_t kKeptOpen = 64;

  struct Entry {
    std::string name;
    unsigned char type;
  };
  struct Frame {
    FolderFd folder;   // null while given up (deep frames)
    std::string name;  // as listed in the folder above
    std::string rel;
    std::vector<Entry> entries;
    std::size_t index = 0;
  };

  // The descriptor of the folder of frame `i`, opened again (and kept) if it was given up.
  FolderFd folder_of(std::size_t i) {
    if (stack_[i].folder) return stack_[i].folder;
    std::size_t kept = i;
    while (!stack_[kept].folder) --kept;  // frame 0 is always kept
    FolderFd dir = stack_[kept].folder;
    for (std::size_t k = kept + 1; k <= i; ++k) {
      int fd = ::openat(dir->get(), stack_[k].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return nullptr;
      dir = std::make_shared<const UniqueFd>(fd);
    }
    stack_[i].folder = dir;
    return dir;
  }

  void push(FolderFd folder, std::string name, std::string rel) {
    int dfd = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);  // the reader closes its own
    if (dfd < 0) return;
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      ::close(dfd);
      return;
    }
    Frame f{std::move(folder), std::move(name), std::move(rel), {}, 0};
    while (dirent* d = ::readdir(dir)) {
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      if (left_out_of_walk(text::is_valid_utf8(name) ? name : std::string_view(text::lossy_utf8(name)))) continue;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      // Symbolic links (to files and folders alike) and special files are not searched.
      if (type != DT_DIR && type != DT_REG) continue;
      f.entries.push_back({std::string(name), type});
    }
    ::closedir(dir);
    stack_.push_back(std::move(f));
  }

  std::vector<Frame> stack_;
};

struct Scratch {
  std::string data, lowered;
};

// Searches one file; at most `cap` hits.
void search_file(const FileTask& t, const Needle& needle, std::uint64_t cap, std::vector<GrepMatch>& hits,
                 Scratch& scratch) {
  // O_NOFOLLOW: the entry was a regular file when listed; a link swapped in since is not
  // followed. O_NONBLOCK: nor does a FIFO swapped in block the search.
  int fd = ::openat(t.folder->get(), t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kGrepFileLimit;
  std::string& data = scratch.data;
  data.clear();
  if (ok) ok = fsio::read_fd(fd, data, kGrepFileLimit) == 0 && data.size() <= kGrepFileLimit;
  ::close(fd);
  if (!ok) return;
  text::Utf8Scan scan = text::scan_utf8(data);
  if (!scan.valid) return;
  if (scan.ascii && !needle.ascii) return;  // lower-cased ASCII stays ASCII

  std::string& low = scratch.lowered;
  if (scan.ascii)
    lower_ascii(data, low);
  else
    text::to_lower_into(data, low);

  const char* L = low.data();
  const std::size_t ln = low.size();
  const char* O = data.data();
  const std::size_t on = data.size();
  const bool same_offsets = scan.ascii;
  std::uint64_t line_no = 1;
  std::size_t lstart = 0, ostart = 0;  // start of line `line_no` in lowered and original text
  std::size_t pos = 0;
  std::string rel;
  while (pos < ln && hits.size() < cap) {
    const void* m = ::memmem(L + pos, ln - pos, needle.text.data(), needle.text.size());
    if (!m) break;
    std::size_t mp = static_cast<std::size_t>(static_cast<const char*>(m) - L);
    // Move to the line holding the match.
    for (;;) {
      const void* nl = std::memchr(L + lstart, '\n', mp - lstart);
      if (!nl) break;
      lstart = static_cast<std::size_t>(static_cast<const char*>(nl) - L) + 1;
      ++line_no;
      if (same_offsets) {
        ostart = lstart;
      } else {
        const void* onl = std::memchr(O + ostart, '\n', on - ostart);
        ostart = onl ? static_cast<std::size_t>(static_cast<const char*>(onl) - O) + 1 : on;
      }
    }
    const void* oe = std::memchr(O + ostart, '\n', on - ostart);
    std::size_t oend = oe ? static_cast<std::size_t>(static_cast<const char*>(oe) - O) : on;
    std::string_view line(O + ostart, oend - ostart);
    if (oe && line.ends_with('\r')) line.remove_suffix(1);
    if (rel.empty()) rel = text::lossy_utf8(t.rel);
    hits.push_back(GrepMatch{rel, line_no, text::first_chars(line, kGrepTextChars)});

    // One hit per line: resume on the next line.
    const void* le = std::memchr(L + mp, '\n', ln - mp);
    if (!le) break;
    lstart = static_cast<std::size_t>(static_cast<const char*>(le) - L) + 1;
    ostart = oend + 1;
    ++line_no;
    pos = lstart;
  }
}

constexpr std::size_t kMaxWindow = 512;
// Files searched on the calling thread before helpers start; a search that is done
// within them (a small limit met early) reads no file beyond what it needs.
constexpr std::size_t kInlineWindow = 2;

struct Slot {
  FileTask task;
  std::vector<GrepMatch> hits;
  std::exception_ptr failure;
  bool done = false;
};

// Files are handed out in walk order to helper jobs and their hits merged back in that
// same order, so the answer is exactly what a one-file-at-a-time walk gives. The number of
// files in flight starts at one and doubles, so a search that meets its limit early reads
// hardly more than it needs.
class Search {
 public:
  Search(const Needle& needle, std::uint64_t limit) : needle_(needle), limit_(limit) {}

  ~Search() {
    std::unique_lock lk(queue_->mu);
    queue_->closing = true;
    queue_->waiting.clear();
    // A helper still searching writes into a slot of `window_`: wait for it. Helpers that
    // start from now on find the queue closed and never touch this object.
    queue_->changed.wait(lk, [&] { return queue_->busy == 0; });
  }

  std::vector<GrepMatch> run(Walker& walker) {
    std::vector<GrepMatch> results;
    auto& window = window_;
    std::size_t cap = 1;
    bool walk_done = false;
    Scratch scratch;
    for (;;) {
      while (!walk_done && window.size() < cap) {
        std::uint64_t room = limit_ - results.size() - (helpers_ ? 0 : pending_hits(window));
        if (room == 0) break;  // enough hits already wait to be merged
        auto task = walker.next();
        if (!task) {
          walk_done = true;
          break;
        }
        auto slot = std::make_unique<Slot>();
        slot->task = std::move(*task);
        if (!helpers_) {
          search_file(slot->task, needle_, room, slot->hits, scratch);
          slot->done = true;
        } else {
          std::lock_guard lk(queue_->mu);
          queue_->waiting.push_back(slot.get());
          queue_->changed.notify_all();
        }
        window.push_back(std::move(slot));
      }
      if (window.empty()) break;
      wait_for(*window.front(), scratch);
      Slot& s = *window.front();
      if (s.failure) std::rethrow_exception(s.failure);
      for (auto& h : s.hits) {
        if (results.size() >= limit_) break;
        results.push_back(std::move(h));
      }
      window.pop_front();
      if (results.size() >= limit_) break;
      if (cap < kMaxWindow) cap *= 2;
      if (cap > kInlineWindow && !helpers_) start_helpers();
    }
    return results;
  }

 private:
  // What the helper jobs share with the search; a job may start after the search is over,
  // so it holds this and not the search.
  struct Queue {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<Slot*> waiting;
    std::size_t busy = 0;  // slots taken from `waiting` and not yet done
    bool closing = false;
  };

  // Hits already found by inline searches still waiting to be merged (inline mode only).
  static std::uint64_t pending_hits(const std::deque<std::unique_ptr<Slot>>& window) {
    std::uint64_t n = 0;
    for (const auto& s : window) n += s->hits.size();
    return n;
  }

  void start_helpers() {
    helpers_ = true;
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    for (unsigned i = 0; i < n; ++i) runtime::spawn_helper([queue = queue_, this] { help(*queue); });
  }

  // Searches `slot` on this thread; called with the lock held, returns with it held.
  void search_taken(Slot* slot, std::unique_lock<std::mutex>& lk, Scratch& scratch) {
    ++queue_->busy;
    lk.unlock();
    try {
      search_file(slot->task, needle_, limit_, slot->hits, scratch);
    } catch (...) {
      slot->failure = std::current_exception();
    }
    lk.lock();
    slot->done = true;
    --queue_->busy;
    queue_->changed.notify_all();
  }

  // The caller searches queued files itself while it waits, so the answer never depends
  // on a helper job getting a thread.
  void wait_for(const Slot& front, Scratch& scratch) {
    std::unique_lock lk(queue_->mu);
    while (!front.done) {
      if (!queue_->waiting.empty()) {
        Slot* slot = queue_->waiting.front();
        queue_->waiting.pop_front();
        search_taken(slot, lk, scratch);
      } else {
        queue_->changed.wait(lk);
      }
    }
  }

  void help(Queue& queue) {
    Scratch scratch;
    std::unique_lock lk(queue.mu);
    for (;;) {
      queue.changed.wait(lk, [&] { return queue.closing || !queue.waiting.empty(); });
      if (queue.closing) return;
      Slot* slot = queue.waiting.front();
      queue.waiting.pop_front();
      search_taken(slot, lk, scratch);
    }
  }

  const Needle& needle_;
  const std::uint64_t limit_;
  // Outlives the helpers' work: the destructor waits until no slot is being searched.
  std::deque<std::unique_ptr<Slot>> window_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  bool helpers_ = false;
};

}  // namespace

Json to_json(const GrepMatch& m) {
  Json j = Json::object();
  j["file"] = m.file;
  j["line"] = m.line;
  j["text"] = m.text;
  return j;
}

std::expected<std::vector<GrepMatch>, std::string> grep_workspace_blocking(std::string_view folder,
                                                                           std::string_view pattern,
                                                                           std::optional<std::uint64_t> limit) {
  if (!fsio::is_dir(folder)) return std::unexpected(fmt::format("Workspace directory not found: {}", folder));
  Needle needle;
  text::to_lower_into(text::trim(pattern), needle.text);
  if (needle.text.empty()) return std::vector<GrepMatch>{};
  std::uint64_t max = limit.value_or(kDefaultGrepResults);
  // Lines never hold a line feed, so such a needle cannot match; nor can any needle
  // when the limit is zero.
  if (max == 0 || needle.text.find('\n') != std::string::npos) return std::vector<GrepMatch>{};
  needle.ascii = text::ascii_prefix(needle.text) == needle.text.size();
  Walker walker{folder};
  Search search(needle, max);
  return search.run(walker);
}

}  // namespace frim::workspace
