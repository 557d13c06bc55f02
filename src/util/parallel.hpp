#pragma once
#include <cstddef>
#include <functional>

namespace frim::parallel {

// Calls `work(i)` for every i in [0, count), on the calling thread and on up to `helpers`
// jobs of the runtime's helper pool, and returns when every call has returned. Indexes are
// claimed one at a time, so a helper that starts late (or never, when no thread can be made)
// leaves its share to the others, and one that starts after the return touches nothing.
// `work` must not throw.
void for_each_index(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& work);

}  // namespace frim::parallel
