#include "net/curl.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "util/fsio.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace frim::net {

std::string header_arg(const Header& h) {
  const auto& [name, value] = h;
  if (value.find_first_not_of(" \t") == std::string::npos) return name + ";";
  return name + ": " + value;
}

std::vector<std::string> curl_argv(std::initializer_list<std::string_view> options, const std::vector<Header>& headers,
                                   std::string_view url) {
  // http and https only, also after a redirect: a page must not make us connect to
  // whatever else curl speaks (ftp, file, smb, ...).
  std::vector<std::string> argv{"curl", "-q", "--proto", "=http,https", "--proto-redir", "=http,https"};
  argv.reserve(options.size() + 2 * headers.size() + 8);
  for (auto o : options) argv.emplace_back(o);
  if (!headers.empty()) {
    argv.emplace_back("-H");
    argv.emplace_back("@/dev/fd/3");
  }
  argv.emplace_back("-g");
  argv.emplace_back(url);
  return argv;
}

std::expected<HeaderFile, int> HeaderFile::make(const std::vector<Header>& headers) {
  if (headers.empty()) return HeaderFile(-1);
  std::string lines;
  for (const auto& h : headers) lines += header_arg(h) + "\n";
  // Each open of /dev/fd/3 starts at the beginning of this file, so `curl` reads it whole
  // however it opens it; a pipe would need a writer beside it for long lists.
  HeaderFile file(::memfd_create("frim-curl-headers", MFD_CLOEXEC));
  if (file.fd_ < 0) return std::unexpected(errno);
  if (int e = fsio::write_fd(file.fd_, lines)) return std::unexpected(e);
  return file;
}

HeaderFile::~HeaderFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<process::Output, int> run_curl(std::vector<std::string> argv, const std::vector<Header>& headers,
                                             const std::string* body) {
  auto header_file = HeaderFile::make(headers);
  if (!header_file) return std::unexpected(header_file.error());
  process::Options opts;
  opts.argv = std::move(argv);
  opts.fd3 = header_file->fd();
  process::RunOptions ropts;
  // Room for the status line the write-out text adds after the body.
  ropts.max_out = kBodyLimit + 64;
  ropts.stop_past_max_out = true;
  // `curl` says little there; a flood could only come from something else gone wrong.
  ropts.max_err = std::size_t{1} << 20;
  if (body) {
    opts.stdin_mode = process::Stdin::Pipe;
    ropts.stdin_data = *body;
  }
  return process::run(opts, ropts);
}

void start_body_writer(int fd, std::string body) {
  try {
    runtime::spawn_helper([fd, body = std::move(body)] {
      // A failed write means `curl` has gone; its exit status tells the rest.
      (void)fsio::write_fd(fd, body);
      ::close(fd);
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace frim::net
