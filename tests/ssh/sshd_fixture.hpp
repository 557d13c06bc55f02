#pragma once
// A real OpenSSH server for the SSH tests and benchmarks: Debian's sshd on 127.0.0.1
// at a free high port, with its own host key and configuration, and a test account
// with a password and authorised keys. Needs root (to run sshd and create the account).
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace frim::testing {

namespace fs = std::filesystem;

inline constexpr const char* kTestUser = "frimtest";
inline constexpr const char* kTestPassword = "frim-test-pw";
inline constexpr const char* kKeyPassphrase = "key-pass";

// Runs a program with an argument list and waits; returns its exit status (-1 on a
// failed start). Output goes to `log` when given, else is discarded.
inline int run_program(const std::vector<std::string>& argv, const std::string& log = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& data, fs::perms mode = fs::perms(0644)) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  out.close();
  fs::permissions(p, mode);
}

inline fs::path make_temp_dir(const std::string& prefix, fs::perms mode = fs::perms(0755)) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fs::permissions(tmpl, mode);
  return tmpl;
}

inline bool is_root() { return geteuid() == 0; }

// The account the remote commands run as; created once per machine, its password set
// once per process. A lock keeps parallel test processes from racing on useradd.
inline const passwd& test_account() {
  static passwd pw = [] {
    int lock = ::open("/tmp/frim-sshd-test-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    flock(lock, LOCK_EX);
    if (!getpwnam(kTestUser)) run_program({"useradd", "-m", "-s", "/bin/bash", kTestUser});
    std::string script = std::string("echo '") + kTestUser + ":" + kTestPassword + "' | chpasswd";
    run_program({"sh", "-c", script});
    flock(lock, LOCK_UN);
    ::close(lock);
    passwd* p = getpwnam(kTestUser);
    if (!p) throw std::runtime_error("could not create the test account");
    // getpwnam's strings live in a buffer the next look-up of any account overwrites.
    static const std::string name = p->pw_name, dir = p->pw_dir;
    passwd copy = *p;
    copy.pw_name = const_cast<char*>(name.c_str());
    copy.pw_dir = const_cast<char*>(dir.c_str());
    copy.pw_passwd = copy.pw_gecos = copy.pw_shell = nullptr;
    return copy;
  }();
  return pw;
}

// Client key material, made once per process: ed25519, RSA, and ed25519 with a
// passphrase. Their public halves are what every server authorises.
struct ClientKeys {
  fs::path dir;
  fs::path ed25519, rsa, ed25519_pass, unauthorised;
  std::string authorized_keys;
  ~ClientKeys() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

inline const ClientKeys& client_keys() {
  static ClientKeys k = [] {
    ClientKeys k;
    k.dir = make_temp_dir("frim-ssh-keys.", fs::perms(0700));
    k.ed25519 = k.dir / "id_ed25519";
    k.rsa = k.dir / "id_rsa";
    k.ed25519_pass = k.dir / "id_ed25519_pass";
    k.unauthorised = k.dir / "id_other";
    run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", k.ed25519.string()});
    run_program({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", k.rsa.string()});
    run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", kKeyPassphrase, "-f", k.ed25519_pass.string()});
    run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", k.unauthorised.string()});
    for (const auto& p : {k.ed25519, k.rsa, k.ed25519_pass}) k.authorized_keys += read_file(p.string() + ".pub");
    return k;
  }();
  return k;
}

struct SshdOptions {
  bool use_pam = false;
  bool password = true;
  bool pubkey = true;
  bool kbd_interactive = false;
  // Folder put first on the PATH of remote commands (fake programs).
  std::string extra_path;
  // The whole PATH of remote commands, when set (a host with other tools than this one's).
  std::string path;
  // The host keys the server holds, as ssh-keygen's -t names; the first is the one
  // `host_public_key` gives.
  std::vector<std::string> host_key_types{"ed25519"};
};

class Sshd {
 public:
  explicit Sshd(SshdOptions opts = {}) {
    test_account();
    const ClientKeys& keys = client_keys();
    dir_ = make_temp_dir("frim-sshd.");
    fs::create_directories("/run/sshd");
    for (const auto& type : opts.host_key_types) {
      fs::path key = dir_ / ("host_" + type);
      if (run_program({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", key.string()}) != 0)
        throw std::runtime_error("ssh-keygen failed");
      host_keys_.push_back(key);
    }
    host_key_ = host_keys_.at(0);
    write_file(dir_ / "authorized_keys", keys.authorized_keys);
    port_ = free_port();
    auto yn = [](bool b) { return b ? "yes" : "no"; };
    std::ostringstream cfg;
    cfg << "ListenAddress 127.0.0.1\n"
        << "Port " << port_ << "\n"
        << "PidFile none\n";
    for (const auto& key : host_keys_) cfg << "HostKey " << key.string() << "\n";
    cfg << "UsePAM " << yn(opts.use_pam) << "\n"
        << "StrictModes no\n"
        << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
        << "PasswordAuthentication " << yn(opts.password) << "\n"
        << "KbdInteractiveAuthentication " << yn(opts.kbd_interactive) << "\n"
        << "PubkeyAuthentication " << yn(opts.pubkey) << "\n"
        << "PermitRootLogin no\n"
        << "PrintMotd no\n"
        << "MaxStartups 200\n"
        << "MaxSessions 50\n"
        << "LogLevel VERBOSE\n";
    if (!opts.extra_path.empty()) cfg << "SetEnv PATH=" << opts.extra_path << ":/usr/local/bin:/usr/bin:/bin\n";
    if (!opts.path.empty()) cfg << "SetEnv PATH=" << opts.path << "\n";
    write_file(dir_ / "sshd_config", cfg.str());
    start();
  }

  ~Sshd() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const fs::path& dir() const { return dir_; }
  std::string host_public_key() const { return read_file(host_key_.string() + ".pub"); }
  // "type base64" of the host key made with ssh-keygen's -t `type`.
  std::string host_key_line(const std::string& type) const {
    std::string pub = read_file((dir_ / ("host_" + type)).string() + ".pub");
    return pub.substr(0, pub.find(' ', pub.find(' ') + 1));
  }
  std::string log() const { return read_file(dir_ / "sshd.log"); }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

  // A port nobody listens on right now.
  static std::uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }

 private:
  void start() {
    std::string cfg = (dir_ / "sshd_config").string();
    std::string log = (dir_ / "sshd.log").string();
    const char* argv[] = {"/usr/sbin/sshd", "-D", "-e", "-f", cfg.c_str(), nullptr};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("could not start sshd");
    if (pid == 0) {
      // The server goes down with the test, even when the test dies.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || out < 0) _exit(1);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    pid_ = pid;
    // Ready once it answers with its identification line.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("sshd exited at start: " + read_file(log));
      }
      if (answers()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("sshd did not come up: " + read_file(log));
  }

  bool answers() const {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      char buf[8] = {};
      timeval tv{2, 0};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ok = ::recv(s, buf, 4, MSG_WAITALL) == 4 && std::string(buf, 4) == "SSH-";
    }
    ::close(s);
    return ok;
  }

  fs::path dir_;
  fs::path host_key_;
  std::vector<fs::path> host_keys_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace frim::testing
