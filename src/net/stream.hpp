#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/curl.hpp"
#include "util/events.hpp"
#include "util/process.hpp"

namespace frim::net {

inline constexpr const char* kStreamEvent = "frim-llm-stream";

// One running streamed request. Both members are shared with the worker, so they
// outlive the registry entry.
struct ActiveStream {
  struct ProcessSlot {
    std::mutex mu;
    std::optional<process::Child> child;
  };
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::shared_ptr<ProcessSlot> process;
};

namespace active_streams {
struct Registry {
  std::mutex mu;
  std::unordered_map<std::string, ActiveStream> map;
};
// The one map of running streams, by stream key. Its lock and a stream's slot lock are
// never held together.
Registry& REGISTRY();
}  // namespace active_streams

// Runs one streamed POST to its end, relaying each output line as an event as soon as
// `curl` prints it; the end event is the last thing it sends. A stream still running
// under the same key is displaced: it ends as cancelled.
void llm_http_stream_post_blocking(EventSink& host, const std::string& url, const std::vector<Header>& headers,
                                   const std::string& stream_key, std::string body);

// True when a stream was registered under the key; that stream's `curl` is killed.
bool llm_http_stream_cancel(const std::string& stream_key);

}  // namespace frim::net
