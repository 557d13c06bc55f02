#include "net/curl.hpp"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/text.hpp"

namespace frim::net {

std::string header_arg(const Header& h) {
  const auto& [name, value] = h;
  if (value.find_first_not_of(" \t") == std::string::npos) return name + ";";
  return name + ": " + value;
}

std::vector<std::string> curl_argv(std::initializer_list<std::string_view> options,
                                   const std::vector<Header>& headers, std::string_view url) {
  std::vector<std::string> argv{"curl", "-q"};
  argv.reserve(options.size() + 2 * headers.size() + 4);
  for (auto o : options) argv.emplace_back(o);
  for (const auto& h : headers) {
    argv.emplace_back("-H");
    argv.push_back(header_arg(h));
  }
  argv.emplace_back("-g");
  argv.emplace_back(url);
  return argv;
}

std::expected<process::Output, int> run_curl(std::vector<std::string> argv, const std::string* body) {
  process::Options opts;
  opts.argv = std::move(argv);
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
    std::thread([fd, body = std::move(body)] {
      std::size_t off = 0;
      while (off < body.size()) {
        ssize_t n = ::write(fd, body.data() + off, body.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }).detach();
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace frim::net
