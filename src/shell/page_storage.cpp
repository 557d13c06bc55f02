#include "shell/page_storage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "util/env.hpp"
#include "util/fsio.hpp"
#include "util/text.hpp"

namespace frim::shell {

namespace {

// The engine's quotas, in bytes: an origin may keep a quarter of what all of them may.
constexpr double kPerOrigin = 256.0 * 1024 * 1024;
constexpr double kInAll = 1024.0 * 1024 * 1024;
// Blobs a page stores in its IndexedDB land in the temporary folder first, where no quota
// counts them (a previewed page's frame among them). Past this much, the pages' IndexedDB and
// cache storage are cleared, which takes their blobs along; the app's own page uses neither.
constexpr std::uintmax_t kBlobsAtMost = 512ull * 1024 * 1024;
constexpr guint kBlobLookMs = 500;

std::string& own_folder() {
  static std::string dir;
  return dir;
}

// Ours only when it is a folder of this user's that no one else may enter: the person's
// temporary folder is shared.
bool ours(const std::string& dir) {
  struct stat st;
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::uintmax_t blob_bytes(const std::string& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (!it->path().filename().native().starts_with("Blob-")) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
  }
  return total;
}

// The quota as the engine takes it: a share of the volume that holds the pages' storage.
double ratio_of(const std::string& dir, double bytes) {
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0 || vfs.f_blocks == 0) return 0;
  double capacity = static_cast<double>(vfs.f_blocks) * static_cast<double>(vfs.f_frsize);
  return std::clamp(bytes / capacity, 0.0, 1.0);
}

gboolean look_at_blobs(gpointer manager) {
  const std::string& dir = own_folder();
  if (dir.empty() || blob_bytes(dir) <= kBlobsAtMost) return G_SOURCE_CONTINUE;
  static bool clearing = false;
  if (clearing) return G_SOURCE_CONTINUE;
  clearing = true;
  std::fprintf(stderr, "Frim: pages keep more than %ju MiB of blobs; clearing their IndexedDB and cache storage\n",
               kBlobsAtMost >> 20);
  webkit_website_data_manager_clear(
      WEBKIT_WEBSITE_DATA_MANAGER(manager),
      static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES | WEBKIT_WEBSITE_DATA_DOM_CACHE), 0,
      nullptr,
      [](GObject* m, GAsyncResult* result, gpointer) {
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(m), result, nullptr);
        clearing = false;
      },
      nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void use_own_temporary_folder(const std::filesystem::path& config_dir) {
  (void)fsio::make_dirs(config_dir.native(), 0700);
  auto real = fsio::real_path(config_dir.native());
  std::string key = fmt::format("{}\n{}", ::getuid(), real ? *real : config_dir.native());
  g_autofree char* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), -1);
  std::string dir = fmt::format("{}/frim-{}-{}", g_get_tmp_dir(), ::getuid(), std::string_view(sum).substr(0, 16));
  if (::mkdir(dir.c_str(), 0700) != 0 && !ours(dir)) {
    // Someone else's, or not a folder: one of this start's own, which the next start cannot find.
    std::string made = fmt::format("{}/frim-XXXXXX", g_get_tmp_dir());
    if (!::mkdtemp(made.data())) return;
    dir = made;
  }
  own_folder() = dir;
  env::set_for_engine("TMPDIR", dir.c_str());
}

namespace {
void empty_own_temporary_folder() {
  const std::string& dir = own_folder();
  if (dir.empty() || !ours(dir)) return;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code gone;
    std::filesystem::remove_all(it->path(), gone);
  }
}
}  // namespace

void take_own_temporary_folder() {
  empty_own_temporary_folder();
  std::atexit(empty_own_temporary_folder);
}

WebKitWebsiteDataManager* page_data_manager() {
  static WebKitWebsiteDataManager* manager = [] {
    // Where the engine keeps them by default, named after the program; the pages' stored
    // settings live there.
    const char* program = g_get_prgname() ? g_get_prgname() : "frim";
    g_autofree char* data = g_build_filename(g_get_user_data_dir(), program, nullptr);
    g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), program, nullptr);
    (void)fsio::make_dirs(data, 0700);
    double origin = ratio_of(data, kPerOrigin), all = ratio_of(data, kInAll);
    // A volume that cannot be measured keeps the engine's own quotas.
    auto* m = WEBKIT_WEBSITE_DATA_MANAGER(
        origin > 0 && all > 0 ? g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data,
                                             "base-cache-directory", cache, "hsts-cache-directory", data,
                                             "origin-storage-ratio", origin, "total-storage-ratio", all, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data,
                                             "base-cache-directory", cache, "hsts-cache-directory", data, nullptr));
    g_timeout_add(kBlobLookMs, look_at_blobs, m);
    return m;
  }();
  return manager;
}

std::expected<void, std::string> page_storage_has_room() {
  const char* dir = webkit_website_data_manager_get_base_data_directory(page_data_manager());
  if (!dir) return {};
  // Room for a change of the stored values, taken and given back at once.
  std::string probe = std::string(dir) + "/.frim-room-XXXXXX";
  int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::expected<void, std::string>{} : std::unexpected(text::os_error(errno));
  ::unlink(probe.c_str());
  int e = ::posix_fallocate(fd, 0, 64 * 1024);
  ::close(fd);
  if (e != 0 && e != EOPNOTSUPP && e != EINVAL) return std::unexpected(text::os_error(e));
  return {};
}

}  // namespace frim::shell
