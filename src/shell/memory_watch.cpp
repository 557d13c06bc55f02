#include "shell/memory_watch.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace frim::shell {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(50);
// New web processes are found this often; their memory is read at every look.
constexpr int kFindEveryLooks = 20;
constexpr double kEndAt = 0.8;

std::atomic<gint64> last_ended_us{0};

// The process's parent and name from its stat line; false when it is gone.
bool parent_and_name(pid_t pid, pid_t& parent, std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) return false;
  name = line.substr(open + 1, close - open - 1);
  // after ") " come the state and the parent
  parent = static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
  return true;
}

// A web process of this program: its child, under the engine's name (cut to 15 characters).
bool our_web_process(pid_t pid) {
  pid_t parent = 0;
  std::string name;
  return parent_and_name(pid, parent, name) && parent == ::getpid() && name.starts_with("WebKitWebProces");
}

std::set<pid_t> find_web_processes() {
  std::set<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid > 0 && end && *end == '\0' && our_web_process(static_cast<pid_t>(pid)))
      found.insert(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return found;
}

// Resident bytes, or 0 when the process is gone.
unsigned long long resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  unsigned long long size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  return resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

void watch_web_process_memory(guint limit_mb) {
  const unsigned long long end_at = static_cast<unsigned long long>(kEndAt * limit_mb * 1024.0 * 1024.0);
  std::thread([end_at] {
    std::set<pid_t> watched;
    for (int look = 0;; look = (look + 1) % kFindEveryLooks) {
      if (look == 0) watched = find_web_processes();
      for (auto it = watched.begin(); it != watched.end();) {
        unsigned long long held = resident_bytes(*it);
        // Checked again before the signal: the number may belong to another process by now.
        if (held >= end_at && our_web_process(*it)) {
          std::fprintf(stderr, "Frim: a web process holds %llu MiB, past %llu MiB; ending it\n", held >> 20,
                       end_at >> 20);
          last_ended_us.store(g_get_monotonic_time());
          ::kill(*it, SIGKILL);
          it = watched.erase(it);
        } else {
          ++it;
        }
      }
      std::this_thread::sleep_for(kLookEvery);
    }
  }).detach();
}

bool memory_watch_ended_within(gint64 us) {
  gint64 at = last_ended_us.load();
  return at != 0 && g_get_monotonic_time() - at < us;
}

}  // namespace frim::shell
