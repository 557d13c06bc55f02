#pragma once
#include <string>

#include "util/json.hpp"

namespace frim {

// Where work that runs long (a streamed request) reports as it goes. The shell
// broadcasts to its windows, the test driver prints; the workers only see this.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Callable from any thread; delivery is in the order of the calls.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace frim
