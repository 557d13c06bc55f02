#include "workspace/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "util/fsio.hpp"
#include "util/json_write.hpp"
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

// Finds a lower-cased ASCII needle in ASCII text, ignoring case, without a lower-cased
// copy of the text: the needle's first and last bytes are compared at 32 (or 16) places
// at once, and only where both agree is the rest compared. A letter is compared with its
// 0x20 bit set on both sides, which folds exactly its two cases together.
class AsciiFinder {
 public:
  explicit AsciiFinder(std::string_view needle) : needle_(needle) {
    if (needle.empty()) return;
    first_ = needle.front();
    last_ = needle.back();
    fold_first_ = is_letter(first_) ? 0x20 : 0;
    fold_last_ = is_letter(last_) ? 0x20 : 0;
  }

  // Where the needle first occurs at or after `from`, or npos.
  std::size_t find(const char* text, std::size_t len, std::size_t from) const {
#if defined(__x86_64__)
    if (kHaveAvx2) return find_avx2(text, len, from);
#endif
    return find_sse2(text, len, from);
  }

 private:
  static bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

  bool starts_at(const char* at) const {
    if ((at[0] | fold_first_) != first_ || (at[needle_.size() - 1] | fold_last_) != last_) return false;
    return rest_matches(at);
  }
  bool rest_matches(const char* at) const {
    for (std::size_t k = 1; k + 1 < needle_.size(); ++k)
      if (text::ascii_lower(at[k]) != needle_[k]) return false;
    return true;
  }
  std::size_t find_tail(const char* text, std::size_t len, std::size_t i) const {
    for (; i + needle_.size() <= len; ++i)
      if (starts_at(text + i)) return i;
    return std::string_view::npos;
  }

#if defined(__x86_64__)
  __attribute__((target("avx2"))) std::size_t find_avx2(const char* text, std::size_t len, std::size_t i) const {
    const std::size_t m = needle_.size();
    const __m256i first = _mm256_set1_epi8(first_), last = _mm256_set1_epi8(last_);
    const __m256i fold_first = _mm256_set1_epi8(fold_first_), fold_last = _mm256_set1_epi8(fold_last_);
    // Loads reach text[i + m + 30]: whole blocks only while that is inside.
    for (; i + m + 31 <= len; i += 32) {
      __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i)), fold_first);
      __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + m - 1)), fold_last);
      auto mask = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
      for (; mask; mask &= mask - 1) {
        std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (rest_matches(text + at)) return at;
      }
    }
    return find_tail(text, len, i);
  }
#endif

  std::size_t find_sse2(const char* text, std::size_t len, std::size_t i) const {
#if defined(__SSE2__)
    const std::size_t m = needle_.size();
    const __m128i first = _mm_set1_epi8(first_), last = _mm_set1_epi8(last_);
    const __m128i fold_first = _mm_set1_epi8(fold_first_), fold_last = _mm_set1_epi8(fold_last_);
    for (; i + m + 15 <= len; i += 16) {
      __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), fold_first);
      __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + m - 1)), fold_last);
      auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      for (; mask; mask &= mask - 1) {
        std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (rest_matches(text + at)) return at;
      }
    }
#endif
    return find_tail(text, len, i);
  }

#if defined(__x86_64__)
  static inline const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif
  std::string_view needle_;
  char first_ = 0, last_ = 0, fold_first_ = 0, fold_last_ = 0;
};

// A needle, lower-cased once.
struct Needle {
  std::string text;
  bool ascii = true;
  AsciiFinder finder{std::string_view()};  // set for an ASCII needle
};

std::size_t count_newlines(const char* p, std::size_t n) {
  std::size_t count = 0, i = 0;
#if defined(__SSE2__)
  // Each byte lane counts its line feeds (a match is -1), summed up before it can wrap.
  const __m128i nl = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i lanes = zero;
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16)
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), nl));
    __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// A folder's place below the root: its name and its parent's place, so that a level of
// the walk costs one name and not the whole path (a path per level grows with the square
// of the depth), and the path is put together only for a file that has a hit.
struct PathNode {
  mutable std::shared_ptr<const PathNode> parent;  // null for the root
  std::string name;                                // raw bytes

  // Lets go of the folders above one by one: a chain 30,000 levels deep let go of by its
  // last file would otherwise be destroyed by as many nested calls, on whichever thread
  // searched that file.
  ~PathNode() {
    std::shared_ptr<const PathNode> up = std::move(parent);
    while (up && up.use_count() == 1) up = std::move(up->parent);
  }
};
using Path = std::shared_ptr<const PathNode>;

// Components joined by "/", then `name`.
std::string path_of(const Path& folder, std::string_view name) {
  std::vector<const PathNode*> up;
  std::size_t size = name.size();
  for (const PathNode* p = folder.get(); p && p->parent; p = p->parent.get()) {
    up.push_back(p);
    size += p->name.size() + 1;
  }
  std::string out;
  out.reserve(size);
  for (auto it = up.rbegin(); it != up.rend(); ++it) {
    out += (*it)->name;
    out += '/';
  }
  out += name;
  return out;
}

// A folder of the walk, open for the look-ups of its entries, with its place below the
// root; shared by the files listed in it until the last of them has been opened.
struct Folder {
  UniqueFd fd;
  Path path;
};
using FolderFd = std::shared_ptr<const Folder>;

struct FileTask {
  FolderFd folder;   // the folder the file was listed in
  std::string name;  // raw bytes, opened beneath `folder`
};

struct Dirent64 {
  ino64_t d_ino;
  off64_t d_off;  // where the entry after this one starts
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Whether the walk looks at an entry at all: not "." or "..", nor a name left out. Its
// type is looked at later (an unknown one may still be a folder).
bool walked(const Dirent64& d) {
  std::string_view name(d.d_name);
  if (name == "." || name == "..") return false;
  if (d.d_type != DT_DIR && d.d_type != DT_REG && d.d_type != DT_UNKNOWN) return false;
  return !left_out_of_walk(text::is_valid_utf8(name) ? name : std::string_view(text::lossy_utf8(name)));
}

// Depth first, in the order the directory reader delivers entries: a folder met is walked
// whole before the next entry of its parent.
//
// Entries are read straight from a folder's descriptor with getdents64 into a buffer.
// A shallow folder keeps its descriptor and its buffer (what it has read and not yet
// walked) while its sub-folders are walked. A deeper one keeps only its name and where
// its reading stopped (the reader's offset after the entry last taken): its descriptor is
// closed and what its buffer held is dropped, and both are had again (the folder opened
// anew, the entries read again from that offset) when the walk comes back to it, unless
// it was seen to have nothing more. So the memory and descriptors a level costs are
// small and fixed however deep the tree is and whatever its folders hold.
//
// Every entry is opened beneath the descriptor of the folder it was listed in, links
// not followed: a folder swapped for a link between its listing and its visit is
// refused by the kernel (ELOOP or ENOTDIR) instead of leading the walk outside. A folder
// whose descriptor was given up is opened again the same way, name by name from the
// deepest folder kept open, never through "..".
class Walker {
 public:
  // `kept_open`: the shallow folders, those that keep their descriptor and buffer while
  // their sub-folders are walked.
  Walker(std::string_view root, std::size_t kept_open) : kept_open_(kept_open) {
    int fd = fsio::open_path(root, O_RDONLY | O_DIRECTORY);
    Path root_path(new PathNode{});
    if (fd >= 0) stack_.push_back(Frame{hold(fd, root_path), root_path});
  }

  // Folders open now, for the walk itself and for the files it handed out.
  std::size_t open_folders() const { return *open_; }

  std::optional<FileTask> next() {
    while (!stack_.empty()) {
      if (at_ == len_ && !fill()) {
        pop();
        continue;
      }
      const auto& d = *reinterpret_cast<const Dirent64*>(buf_.get() + at_);
      at_ += d.d_reclen;
      Frame& f = stack_.back();
      f.resume = d.d_off;
      if (!walked(d)) continue;
      FolderFd folder = folder_of(stack_.size() - 1);
      if (!folder) {
        pop();  // the folder is gone: so are its entries
        continue;
      }
      unsigned char type = d.d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(folder->fd.get(), d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      // Symbolic links (to files and folders alike) and special files are not searched.
      if (type == DT_REG) return FileTask{std::move(folder), std::string(d.d_name)};
      if (type != DT_DIR) continue;
      int fd = ::openat(folder->fd.get(), d.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;  // gone, swapped for a link or a file, or unreadable: skipped
      Path path(new PathNode{f.path, std::string(d.d_name)});
      if (stack_.size() < kept_open_) {
        f.buf = std::move(buf_);
        f.at = at_;
        f.len = len_;
        buf_ = spare();
      } else {
        f.done = nothing_walked_after(folder->fd.get());
        f.reread = !f.done;
        f.folder.reset();
      }
      folder.reset();
      stack_.push_back(Frame{hold(fd, path), std::move(path)});  // invalidates f
      at_ = len_ = 0;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kBuffer = 32 * 1024;
  // What a folder read again reads at first: most often the walk soon meets its next
  // sub-folder and drops the rest again. Each further read of it reads twice as much.
  static constexpr std::size_t kFirstReread = 2048;

  struct Frame {
    FolderFd folder;  // null while given up (deep frames)
    Path path;        // its name as listed in the folder above, and that folder's place
    // Shallow frames, while a sub-folder is walked: the buffer, and what of it is left.
    std::unique_ptr<char[]> buf;
    std::size_t at = 0, len = 0;
    // Deep frames: where the reading goes on, and whether there is anything left there.
    off64_t resume = 0;   // the reader's offset after the entry last taken
    bool reread = false;  // read again from `resume` when the walk comes back
    bool done = false;    // nothing the walk looks at is left after `resume`
    std::size_t read_size = kBuffer;
  };

  // Reads the next entries of the deepest folder into the buffer; false at its end, or
  // when it cannot be read (any more).
  bool fill() {
    Frame& f = stack_.back();
    if (f.done) return false;
    FolderFd folder = folder_of(stack_.size() - 1);
    if (!folder) return false;
    if (f.reread) {
      if (::lseek64(folder->fd.get(), f.resume, SEEK_SET) < 0) return false;
      f.reread = false;
      f.read_size = kFirstReread;
    }
    long n = read_entries(folder->fd.get(), f.read_size);
    f.read_size = std::min(kBuffer, f.read_size * 2);
    if (n <= 0) return false;
    at_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }

  long read_entries(int fd, std::size_t size = kBuffer) {
    for (;;) {
      long n = ::syscall(SYS_getdents64, fd, buf_.get(), size);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // Whether the deepest folder has nothing left for the walk after the entry just taken,
  // so that coming back to it needs no descriptor and no reading: what the buffer still
  // holds is looked at, and then (when that is nothing) whatever the reader has left.
  bool nothing_walked_after(int fd) {
    for (;;) {
      for (std::size_t i = at_; i < len_;) {
        const auto& d = *reinterpret_cast<const Dirent64*>(buf_.get() + i);
        if (walked(d)) return false;
        i += d.d_reclen;
      }
      long n = read_entries(fd);
      if (n < 0) return false;
      if (n == 0) return true;
      at_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
  }

  void pop() {
    spare_.push_back(std::move(buf_));
    stack_.pop_back();
    at_ = len_ = 0;
    if (stack_.empty() || !stack_.back().buf) {
      buf_ = spare();
      return;
    }
    Frame& f = stack_.back();
    buf_ = std::move(f.buf);
    at_ = f.at;
    len_ = f.len;
  }

  std::unique_ptr<char[]> spare() {
    if (spare_.empty()) return std::unique_ptr<char[]>(new char[kBuffer]);
    auto b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }

  // The descriptor of the folder of frame `i`, opened again (and kept) if it was given up.
  FolderFd folder_of(std::size_t i) {
    if (stack_[i].folder) return stack_[i].folder;
    std::size_t kept = i;
    while (!stack_[kept].folder) --kept;  // frame 0 is always kept
    FolderFd dir = stack_[kept].folder;
    for (std::size_t k = kept + 1; k <= i; ++k) {
      int fd = ::openat(dir->fd.get(), stack_[k].path->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return nullptr;
      dir = hold(fd, stack_[k].path);
    }
    stack_[i].folder = dir;
    return dir;
  }

  // Owns `fd` as a folder of the walk, counted while open.
  FolderFd hold(int fd, Path path) {
    ++*open_;
    return FolderFd(new Folder{UniqueFd(fd), std::move(path)}, [open = open_](const Folder* folder) {
      delete folder;
      --*open;
    });
  }

  const std::size_t kept_open_;
  std::vector<Frame> stack_;
  std::unique_ptr<char[]> buf_{new char[kBuffer]};
  std::size_t at_ = 0, len_ = 0;                // the deepest folder's entries not yet taken: buf_[at_, len_)
  std::vector<std::unique_ptr<char[]>> spare_;  // buffers of shallow folders walked, for the next ones
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
};

struct Scratch {
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::string lowered;

  char* room_for(std::size_t n) {
    if (n > capacity) {
      buffer.reset(new char[n]);
      capacity = n;
    }
    return buffer.get();
  }
};

// Reads a regular file of `size` bytes (as last seen) whole into `scratch`; false when
// it cannot be read or is over the limit by now. A read of a regular file comes up short
// only at its end, so a file that has not grown takes one read.
bool read_file(int fd, std::size_t size, Scratch& scratch, std::string_view& data) {
  std::size_t want = std::min<std::size_t>(size, kGrepFileLimit) + 1, len = 0;
  char* buf = scratch.room_for(want);
  for (;;) {
    ssize_t n = ::read(fd, buf + len, want - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    len += static_cast<std::size_t>(n);
    if (n == 0 || len < want) break;
    if (len > kGrepFileLimit) return false;  // grew past the limit since it was looked at
    // Grew since it was looked at: make room and read on.
    std::size_t more = std::min<std::size_t>(want * 2, kGrepFileLimit + 1);
    char* bigger = new char[more];
    std::memcpy(bigger, buf, len);
    scratch.buffer.reset(bigger);
    scratch.capacity = more;
    buf = bigger;
    want = more;
  }
  data = std::string_view(buf, len);
  return true;
}

// Searches one file; at most `cap` hits.
void search_file(const FileTask& t, const Needle& needle, std::uint64_t cap, std::vector<GrepMatch>& hits,
                 Scratch& scratch) {
  // O_NOFOLLOW: the entry was a regular file when listed; a link swapped in since is not
  // followed. O_NONBLOCK: nor does a FIFO swapped in block the search.
  int fd = ::openat(t.folder->fd.get(), t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  std::string_view data;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kGrepFileLimit &&
            read_file(fd, static_cast<std::size_t>(st.st_size), scratch, data);
  ::close(fd);
  if (!ok) return;
  text::Utf8Scan scan = text::scan_utf8(data);
  if (!scan.valid) return;
  if (scan.ascii && !needle.ascii) return;  // lower-cased ASCII stays ASCII

  // ASCII text is searched as it is; other text through its lower-cased copy, whose
  // offsets differ from the original's.
  std::string_view low = data;
  if (!scan.ascii) {
    text::to_lower_into(data, scratch.lowered);
    low = scratch.lowered;
  }
  auto find = [&](std::size_t from) -> std::size_t {
    if (scan.ascii) return needle.finder.find(low.data(), low.size(), from);
    const void* m = ::memmem(low.data() + from, low.size() - from, needle.text.data(), needle.text.size());
    return m ? static_cast<std::size_t>(static_cast<const char*>(m) - low.data()) : std::string_view::npos;
  };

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
    const std::size_t mp = find(pos);
    if (mp == std::string_view::npos) break;
    // Move to the line holding the match.
    if (same_offsets) {
      if (std::size_t lines = count_newlines(L + lstart, mp - lstart); lines > 0) {
        line_no += lines;
        lstart = static_cast<std::size_t>(static_cast<const char*>(::memrchr(L + lstart, '\n', mp - lstart)) - L) + 1;
        ostart = lstart;
      }
    } else {
      for (;;) {
        const void* nl = std::memchr(L + lstart, '\n', mp - lstart);
        if (!nl) break;
        lstart = static_cast<std::size_t>(static_cast<const char*>(nl) - L) + 1;
        ++line_no;
        const void* onl = std::memchr(O + ostart, '\n', on - ostart);
        ostart = onl ? static_cast<std::size_t>(static_cast<const char*>(onl) - O) + 1 : on;
      }
    }
    const void* oe = std::memchr(O + ostart, '\n', on - ostart);
    std::size_t oend = oe ? static_cast<std::size_t>(static_cast<const char*>(oe) - O) : on;
    std::string_view line(O + ostart, oend - ostart);
    if (oe && line.ends_with('\r')) line.remove_suffix(1);
    if (rel.empty()) rel = text::lossy_utf8(path_of(t.folder->path, t.name));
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

// Files in flight at most: the window starts at one file and doubles up to this.
constexpr std::size_t kMaxWindow = 8192;
// Files searched on the calling thread before helpers start; a search that is done
// within them (a small limit met early) reads no file beyond what it needs.
constexpr std::size_t kInlineWindow = 2;
// Files handed over at a time, at most: a hand-over per file would have the helpers
// queueing for the lock instead of searching.
constexpr std::size_t kMaxBatch = 64;
// Folders kept open for the walk and the files in flight, at most; the walk waits past
// it. Fewer under a low limit on descriptors (a quarter of it), so that the folders, the
// files being read and everything else the process holds stay within it.
constexpr std::size_t kMaxOpenFolders = 256;

std::size_t open_folder_budget() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return kMaxOpenFolders;
  return std::clamp<std::size_t>(static_cast<std::size_t>(r.rlim_cur) / 4, 8, kMaxOpenFolders);
}

// Files next to each other in walk order, searched in order by one thread.
struct Slot {
  std::vector<FileTask> files;
  std::vector<GrepMatch> hits;
  std::exception_ptr failure;
  bool done = false;
};

// Files are handed out in walk order, a batch at a time, to helper jobs and their hits
// merged back in that same order, so the answer is exactly what a one-file-at-a-time
// walk gives. The number of files in flight starts at one and doubles, so a search that
// meets its limit early reads hardly more than it needs.
class Search {
 public:
  Search(const Needle& needle, std::uint64_t limit, std::size_t max_open)
      : needle_(needle), limit_(limit), max_open_(max_open) {}

  ~Search() {
    std::unique_lock lk(queue_->mu);
    queue_->closing = true;
    queue_->stop = true;
    queue_->waiting.clear();
    queue_->work.notify_all();
    // A helper still searching writes into a slot of `window_`: wait for it. Helpers that
    // start from now on find the queue closed and never touch this object.
    queue_->done.wait(lk, [&] { return queue_->busy == 0; });
  }

  std::vector<GrepMatch> run(Walker& walker) {
    std::vector<GrepMatch> results;
    std::size_t cap = 1, in_flight = 0;
    bool walk_done = false;
    Scratch scratch;
    for (;;) {
      // With nothing in flight the walk goes on whatever it holds: it never stops early.
      while (!walk_done && in_flight < cap && (in_flight == 0 || walker.open_folders() < max_open_)) {
        std::uint64_t room = limit_ - results.size() - (helpers_ ? 0 : pending_hits());
        if (room == 0) break;  // enough hits already wait to be merged
        auto slot = std::make_unique<Slot>();
        const std::size_t batch = helpers_ ? std::clamp<std::size_t>(cap / (4 * helpers_), 1, kMaxBatch) : 1;
        while (slot->files.size() < batch && in_flight + slot->files.size() < cap &&
               (slot->files.empty() || walker.open_folders() < max_open_)) {
          auto task = walker.next();
          if (!task) {
            walk_done = true;
            break;
          }
          slot->files.push_back(std::move(*task));
        }
        if (slot->files.empty()) break;
        in_flight += slot->files.size();
        if (!helpers_) {
          search_slot(*slot, room, scratch);
          slot->done = true;
        } else {
          std::lock_guard lk(queue_->mu);
          queue_->waiting.push_back(slot.get());
          queue_->work.notify_one();
        }
        window_.push_back(std::move(slot));
      }
      if (window_.empty()) break;
      wait_for(*window_.front(), scratch);
      Slot& s = *window_.front();
      if (s.failure) std::rethrow_exception(s.failure);
      for (auto& h : s.hits) {
        if (results.size() >= limit_) break;
        results.push_back(std::move(h));
      }
      in_flight -= s.files.size();
      window_.pop_front();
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
    std::condition_variable work;  // a batch is waiting, or the search is over
    std::condition_variable done;  // a batch is done
    std::deque<Slot*> waiting;
    std::size_t busy = 0;  // slots taken from `waiting` and not yet done
    bool closing = false;
    std::atomic<bool> stop{false};  // the search is over: a batch need not be finished
  };

  // Hits already found by inline searches still waiting to be merged (inline mode only).
  std::uint64_t pending_hits() const {
    std::uint64_t n = 0;
    for (const auto& s : window_) n += s->hits.size();
    return n;
  }

  // The batch's files in order, up to `cap` hits among them: later files cannot add to
  // the answer then.
  void search_slot(Slot& slot, std::uint64_t cap, Scratch& scratch) {
    for (FileTask& file : slot.files) {
      if (slot.hits.size() >= cap || queue_->stop.load(std::memory_order_relaxed)) break;
      search_file(file, needle_, cap - slot.hits.size(), slot.hits, scratch);
      // A folder's last file closes it here, on the searching thread, and not later on
      // the walk's, which feeds every other thread.
      file.folder.reset();
    }
  }

  void start_helpers() {
    helpers_ = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    for (unsigned i = 0; i < helpers_; ++i) runtime::spawn_helper([queue = queue_, this] { help(*queue); });
  }

  // Searches `slot` on this thread; called with the lock held, returns with it held.
  void search_taken(Slot* slot, std::unique_lock<std::mutex>& lk, Scratch& scratch) {
    ++queue_->busy;
    lk.unlock();
    try {
      search_slot(*slot, limit_, scratch);
    } catch (...) {
      slot->failure = std::current_exception();
    }
    lk.lock();
    slot->done = true;
    --queue_->busy;
    queue_->done.notify_all();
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
        queue_->done.wait(lk);
      }
    }
  }

  void help(Queue& queue) {
    Scratch scratch;
    std::unique_lock lk(queue.mu);
    for (;;) {
      queue.work.wait(lk, [&] { return queue.closing || !queue.waiting.empty(); });
      if (queue.closing) return;
      Slot* slot = queue.waiting.front();
      queue.waiting.pop_front();
      search_taken(slot, lk, scratch);
    }
  }

  const Needle& needle_;
  const std::uint64_t limit_;
  const std::size_t max_open_;
  // Outlives the helpers' work: the destructor waits until no slot is being searched.
  std::deque<std::unique_ptr<Slot>> window_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  unsigned helpers_ = 0;
};

}  // namespace

Json to_json(const GrepMatch& m) {
  Json j = Json::object();
  j["file"] = m.file;
  j["line"] = m.line;
  j["text"] = m.text;
  return j;
}

Json to_json(GrepMatch&& m) {
  Json j = Json::object();
  j["file"] = std::move(m.file);
  j["line"] = m.line;
  j["text"] = std::move(m.text);
  return j;
}

Json grep_reply(std::vector<GrepMatch> matches) {
  std::string out;
  std::size_t size = 2;
  for (const auto& m : matches) size += m.file.size() + m.text.size() + 40;
  out.reserve(size);
  out += '[';
  bool valid = true;
  for (std::size_t i = 0; i < matches.size() && valid; ++i) {
    const GrepMatch& m = matches[i];
    if (i) out += ',';
    out += R"({"file":)";
    valid = write_json_string(m.file, out);
    out += R"(,"line":)";
    char line[24];
    out.append(line, std::to_chars(line, line + sizeof line, m.line).ptr);
    out += R"(,"text":)";
    valid = valid && write_json_string(m.text, out);
    out += '}';
  }
  out += ']';
  if (valid) return serialised_json(out);
  // Text that is not UTF-8 (never made by the search itself) goes as a tree, for the
  // command table to refuse as it refuses any such reply.
  Json list = Json::array();
  for (auto& m : matches) list.push_back(to_json(std::move(m)));
  return list;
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
  if (needle.ascii) needle.finder = AsciiFinder(needle.text);
  // The walk's own stack of folders takes at most a quarter of what may be open.
  const std::size_t max_open = open_folder_budget();
  Walker walker{folder, std::max<std::size_t>(max_open / 4, 2)};
  Search search(needle, max, max_open);
  return search.run(walker);
}

}  // namespace frim::workspace
