#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "util/unique_fd.hpp"

// Opening files under a workspace root from a descriptor of the root. A check of the
// path by name, followed by an open by name, loses to anyone who swaps a folder for a
// link in between; resolving every step from the root's descriptor does not.
namespace frim::workspace {

// Opens the folder `root` (already canonical) to resolve paths beneath; fd or -errno.
int open_root(const std::string& root);

// Opens `relative` beneath the folder `root_fd`. The kernel resolves every component,
// links included, and refuses with EXDEV any step that would leave the folder (".."
// above it, an absolute link, a link pointing out), whatever changes meanwhile.
// O_CLOEXEC is added. fd or -errno.
int open_beneath(int root_fd, std::string_view relative, int flags, mode_t mode = 0);

// What `open_beneath` falls back to where the kernel has no openat2 (before 5.6, or a
// sandbox filtering it): a walk from `root_fd` that follows no link at all, so a link
// anywhere on the way fails with ELOOP and a ".." with EXDEV. fd or -errno.
int open_beneath_walk(int root_fd, std::string_view relative, int flags, mode_t mode = 0);

// Creates every missing folder of `relative` beneath `root_fd`, each one from a
// descriptor of its parent. A component that is a link fails with ELOOP (the paths
// handed here are canonical, so a link can only be one that appeared since), a file
// where a folder goes with EEXIST. 0 or errno.
int make_dirs_beneath(int root_fd, std::string_view relative, mode_t mode);

}  // namespace frim::workspace
