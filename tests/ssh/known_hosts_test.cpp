// Host-key decisions on known-hosts files the test writes, and where the private key is
// looked for.
#include <gtest/gtest.h>

#include "ssh/keys.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
namespace ssh = frim::ssh;

namespace {

// Deleter that lets a unique_ptr own a libssh key, so each key is released through ssh_key_free
// when its holder is destroyed, even when a test stops early on a failed assertion.
struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;

// One generated key pair: the private key's path, with its public half beside it under the same
// name plus ".pub", the public file's first two fields, and the parsed public key that the lookups
// are given as the server's key.
struct PublicKey {
  fs::path file;
  std::string line;  // "type base64"
  Key key;
};

// A fresh key pair of the given type; its public half as a key and as a line.
PublicKey make_key(const fs::path& dir, const std::string& name, const std::string& type) {
  // ssh-keygen writes the private key to `f` and the public key to `f`.pub; -N "" sets an empty
  // passphrase and -q keeps its output out of the test log.
  fs::path f = dir / name;
  run_program({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", f.string()});
  std::string pub = read_file(f.string() + ".pub");
  PublicKey k;
  k.file = f;
  // Keeps everything before the second space and drops the comment. For "ssh-ed25519 AAAA...
  // user@box\n" the inner find returns 11, and the outer find returns the space after the base64.
  // A file with only one space would make the outer find return npos and keep the whole text, line
  // feed included.
  k.line = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
  ssh_key raw = nullptr;
  // EXPECT rather than ASSERT, because an ASSERT cannot stand in a function that returns a value;
  // on failure the test is marked failed and the key is reset to whatever `raw` holds.
  EXPECT_EQ(ssh_pki_import_pubkey_file((f.string() + ".pub").c_str(), &raw), SSH_OK);
  k.key.reset(raw);
  return k;
}

// Why the check refused; empty when it accepted.
std::string refusal(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

// The four key pairs are made once for the whole suite and shared by every test. Each test gets
// its own TempHome, and with it its own known-hosts file.
class SshKnownHosts : public ::testing::Test {
 protected:
  // gtest calls this once before the suite's first test, so every TEST_F can dereference dir_ and
  // the key pointers; they are freed only in TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new fs::path(make_temp_dir("frim-kh-keys."));
    ed_ = new PublicKey(make_key(*dir_, "ed", "ed25519"));
    ed2_ = new PublicKey(make_key(*dir_, "ed2", "ed25519"));
    rsa_ = new PublicKey(make_key(*dir_, "rsa", "rsa"));
    ecdsa_ = new PublicKey(make_key(*dir_, "ec", "ecdsa"));
  }
  // The keys are deleted before the folder is removed, and dir_ is deleted last because remove_all
  // still reads the path it points to.
  static void TearDownTestSuite() {
    delete ed_;
    delete ed2_;
    delete rsa_;
    delete ecdsa_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  // Replaces the whole known-hosts file with `content`, so nothing left by an earlier case counts.
  // It then asks lookup_host_key about host:port with `key` as the server's key.
  ssh::HostLookup look(const std::string& content, const std::string& host, std::uint16_t port, ssh_key key) {
    write_file(home_.known_hosts(), content);
    return ssh::lookup_host_key(home_.known_hosts().string(), host, port, key);
  }
  // Makes sure .ssh exists in this test's home, so write_file to known_hosts() has a folder to
  // write into.
  void SetUp() override { fs::create_directories(home_.path() / ".ssh"); }
  // "type base64" of a host certificate for `k`, signed by an authority of our own.
  static std::string certificate_of(const PublicKey& k) {
    // The authority key lives in the suite's folder, so it is made on the first call and reused by
    // every later call and test.
    const fs::path ca = *dir_ / "host-ca";
    if (!fs::exists(ca)) run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", ca.string()});
    // -h makes a host certificate, -I gives it the identity "host" and -n limits it to the
    // principal "h". ssh-keygen writes it beside the public key as "<name>-cert.pub", and a second
    // call for the same key overwrites it.
    EXPECT_EQ(
        run_program({"ssh-keygen", "-q", "-s", ca.string(), "-I", "host", "-h", "-n", "h", k.file.string() + ".pub"}),
        0);
    std::string cert = read_file(k.file.string() + "-cert.pub");
    // The same two-field cut as in make_key: the certificate's type and base64, without the
    // comment.
    return cert.substr(0, cert.find(' ', cert.find(' ') + 1));
  }

  // Each test's own home. check_host_key and host_key_algorithms take no file path, yet the tests
  // read their results from home_.known_hosts(), and the HOME test below sets HOME back to this
  // path.
  TempHome home_;
  // Held through pointers so that the files and keys exist only between SetUpTestSuite and
  // TearDownTestSuite.
  static inline fs::path* dir_;
  static inline PublicKey *ed_, *ed2_, *rsa_, *ecdsa_;
};

// Every case shows ed_ as the server's key. Known means a matching line holds it, and Failed means
// matching lines hold only other keys. Unusable means no line for the host can be used, and
// Revoked means a matching @revoked line holds the key.
TEST_F(SshKnownHosts, LookUpDecisions) {
  using L = ssh::HostLookup;
  const std::string ed = ed_->line, ed2 = ed2_->line, rsa = rsa_->line, ec = ecdsa_->line;
  // The same key with a tab instead of the space between type and base64, so the fields are
  // separated by no space at all.
  const std::string ed_tabs = "ssh-ed25519\t" + ed.substr(ed.find(' ') + 1);
  struct Case {
    const char* what;
    std::string content;
    std::string host;
    std::uint16_t port;
    L result;
  };
  const Case cases[] = {
      {"plain host, port 22", "h " + ed + "\n", "h", 22, L::Known},
      {"bracketed for another port", "[h]:2222 " + ed + "\n", "h", 2222, L::Known},
      {"bracketed :22 is not the plain name", "[h]:22 " + ed + "\n", "h", 22, L::Unusable},
      {"port differs", "[h]:2222 " + ed + "\n", "h", 2223, L::Unusable},
      {"in a list, with a comment", "x,h,y " + ed + " me@box\n", "h", 22, L::Known},
      {"letter case does not matter", "H " + ed + "\n", "h", 22, L::Known},
      {"nor in the host asked for", "[h.example]:2222 " + ed2 + "\n", "H.Example", 2222, L::Failed},
      {"* matches every host", "* " + ed2 + "\n", "h", 22, L::Failed},
      {"? one character", "h? " + ed2 + "\n", "hx", 22, L::Failed},
      {"a negated host takes the line away", "*,!h " + ed2 + "\n", "h", 22, L::Unusable},
      {"comment lines", "#h " + ed2 + "\nh " + ed + "\n", "h", 22, L::Known},
      {"indented comment lines", " \t#h " + ed2 + "\nh " + ed + "\n", "h", 22, L::Known},
      {"other types only: a changed key", "h " + rsa + "\n", "h", 22, L::Failed},
      {"another type beside the same key", "h " + rsa + "\nh " + ed + "\n", "h", 22, L::Known},
      {"changed key of the same type", "h " + ed2 + "\n", "h", 22, L::Failed},
      // As ssh: a stale line beside the right one is common after a host is rebuilt.
      {"a line holding the key wins over a changed one", "h " + ed + "\nh " + ed2 + "\n", "h", 22, L::Known},
      {"and so it does after it", "h " + ed2 + "\nh " + ed + "\n", "h", 22, L::Known},
      {"tabs separate fields", "h\t" + ed_tabs + "\n", "h", 22, L::Known},
      {"runs of blanks separate fields", "h \t " + ed + "  \tcomment\n", "h", 22, L::Known},
      {"leading blanks", " \th " + ed + "\n", "h", 22, L::Known},
      {"leading blanks, another key", "  h " + ed2 + "\n", "h", 22, L::Failed},
      {"no final line feed", "h " + ed, "h", 22, L::Known},
      {"CR LF endings", "h " + ed + "\r\n", "h", 22, L::Known},
      // Lines ssh cannot read are passed over.
      {"undecodable key on a matching line", "h ssh-ed25519 AAAA!!!!\n", "h", 22, L::Unusable},
      {"a type name that is not the key's", "h ssh-rsa " + ed.substr(ed.find(' ') + 1) + "\n", "h", 22, L::Unusable},
      {"a short name for the type", "h ED25519 " + ed.substr(ed.find(' ') + 1) + "\n", "h", 22, L::Unusable},
      {"an unreadable line beside a changed key", "h ssh-ed25519 AAAA!!!!\nh " + ed2 + "\n", "h", 22, L::Failed},
      {"undecodable key elsewhere", "other ssh-ed25519 AAAA!!!!\nh " + ed + "\n", "h", 22, L::Known},
      {"not UTF-8 in a comment line", "# caf\xE9\nh " + ed + "\n", "h", 22, L::Known},
      {"nor in the key's comment", "h " + ed + " caf\xE9\n", "h", 22, L::Known},
      {"@revoked with the key", "@revoked h " + ed + "\n", "h", 22, L::Revoked},
      {"@revoked wins over the same key", "h " + ed + "\n@revoked * " + ed + "\n", "h", 22, L::Revoked},
      {"@revoked wins over a changed key", "h " + ed2 + "\n@revoked h " + ed + "\n", "h", 22, L::Revoked},
      {"@revoked for another host", "@revoked x " + ed + "\n", "h", 22, L::Unusable},
      {"@revoked with another key", "@revoked h " + ed2 + "\n", "h", 22, L::Unusable},
      {"@revoked another type, the key known", "@revoked h " + ec + "\nh " + ed + "\n", "h", 22, L::Known},
      {"@cert-authority trusts no plain key", "@cert-authority h " + ed + "\n", "h", 22, L::Unusable},
      {"@cert-authority is no recorded key", "@cert-authority h " + ed2 + "\nh " + ed + "\n", "h", 22, L::Known},
      {"an unknown marker", "@trusted h " + ed2 + "\n", "h", 22, L::Unusable},
      {"a line without its key", "h ssh-ed25519\n", "h", 22, L::Unusable},
      {"empty file", "", "h", 22, L::Unusable},
  };
  // Because the server's key is the same in every case, each expected result follows from the
  // file's content and host:port alone.
  for (const auto& c : cases) EXPECT_EQ(look(c.content, c.host, c.port, ed_->key.get()), c.result) << c.what;
  // A file that does not exist gives Unusable, the same as the empty file in the last case, and no
  // error.
  EXPECT_EQ(ssh::lookup_host_key((home_.path() / "missing").string(), "h", 22, ed_->key.get()), L::Unusable);
}

// Checks the first field on its own: comma lists, * and ? patterns, ! negation, the "[host]:port"
// form and hashed entries made by ssh-keygen.
TEST_F(SshKnownHosts, HostFieldsMatchAsOpenSshMatchesThem) {
  // A pattern of 1022 characters still matches itself, while one of 1023 makes the whole list fail
  // even with "*" before it, so the limit lies between the two.
  const std::string long_pattern(1022, 'a'), too_long(1023, 'a');
  // hashed_h has to match "h" on port 22 in any letter case, and hashed_port has to match
  // "[h.example]:2222", as the cases below require.
  const std::string hashed_h = hashed_by_ssh_keygen(*dir_, "h", ed_->line);
  const std::string hashed_port = hashed_by_ssh_keygen(*dir_, "[h.example]:2222", ed_->line);
  struct Case {
    std::string hosts;
    std::string host;
    std::uint16_t port;
    bool matches;
  };
  // Port 22 matches only the plain name and never "[h]:22". A hashed entry matches only when it
  // stands alone in the field, not inside a list.
  const Case cases[] = {
      {"h", "h", 22, true},
      {"h", "h", 2222, false},
      {"[h]:2222", "h", 2222, true},
      {"[h]:22", "h", 22, false},
      {"H", "h", 22, true},
      {"h", "H", 22, true},
      {"[H.Example]:2222", "h.EXAMPLE", 2222, true},
      {"*", "h", 22, true},
      {"*", "h", 2222, true},
      {"h?", "hx", 22, true},
      {"h?", "h", 22, false},
      {"h?", "hxy", 22, false},
      {"*.example.com", "a.example.com", 22, true},
      {"*.example.com", "example.com", 22, false},
      {"*.EXAMPLE.com", "A.example.COM", 22, true},
      {"[*.example.com]:*", "a.example.com", 2222, true},
      {"[*.example.com]:*", "a.example.com", 22, false},
      {"[10.0.0.?]:22?2", "10.0.0.5", 2222, true},
      {"a*b*c", "axxbyyc", 22, true},
      {"a*b*c", "axxbyy", 22, false},
      {"*a*a*a*a*a*b", std::string(60, 'a'), 22, false},
      {"x,h,y", "h", 22, true},
      {"x,y", "h", 22, false},
      {",h,", "h", 22, true},
      {"*,!h", "h", 22, false},
      {"!h,*", "h", 22, false},
      {"!x,*", "h", 22, true},
      {"!x", "h", 22, false},
      {"!*.example.com,*", "a.example.com", 22, false},
      {"!*.example.com,*", "b.example.org", 22, true},
      {long_pattern, long_pattern, 22, true},
      {"*," + too_long, "h", 22, false},
      {hashed_h, "h", 22, true},
      {hashed_h, "H", 22, true},
      {hashed_h, "h", 2222, false},
      {hashed_port, "H.example", 2222, true},
      {hashed_h + ",x", "h", 22, false},
      {"x," + hashed_h, "h", 22, false},
      {"|1|%%%|abc=", "h", 22, false},
  };
  // The names in the message are cut to 40 characters, so the 1022-byte cases stay readable.
  for (const auto& c : cases)
    EXPECT_EQ(ssh::host_field_matches(c.hosts, c.host, c.port), c.matches)
        << c.hosts.substr(0, 40) << " for " << c.host.substr(0, 40) << ":" << c.port;
}

// host_key_algorithms moves the types recorded for the host to the front of `offered`, in the
// order they have in `offered`, and leaves the rest as they were. So a file with ECDSA then
// Ed25519 gives back `offered` unchanged.
TEST_F(SshKnownHosts, RecordedKeyTypesAreAskedForFirst) {
  const std::string offered =
      "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
  const std::string ed = ed_->line, rsa = rsa_->line, ec = ecdsa_->line;
  struct Case {
    const char* what;
    std::string content;
    std::string order;
  };
  // An RSA line brings all three RSA signature names forward. A @revoked line, a @cert-authority
  // line, an unreadable line or a certificate adds nothing.
  const Case cases[] = {
      {"no line", "", offered},
      {"the first type recorded: as offered", "[h]:2222 " + ec + "\n[h]:2222 " + ed + "\n", offered},
      {"ECDSA", "[h]:2222 " + ec + "\n",
       "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
      {"RSA, all its signature names", "[h]:2222 " + rsa + "\n",
       "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521"},
      {"RSA and ECDSA keep the offered order", "[h]:2222 " + rsa + "\n[h]:2222 " + ec + "\n",
       "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521"},
      {"through a pattern", "[*]:* " + ec + "\n",
       "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
      {"another host", "x " + ec + "\n", offered},
      {"a revoked key is no recorded one", "@revoked [h]:2222 " + ec + "\n", offered},
      {"nor an authority", "@cert-authority [h]:2222 " + ec + "\n", offered},
      {"Latin-1 in a comment", "# caf\xE9\n[h]:2222 " + ec + "\n",
       "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
      {"a line ssh cannot read is no recorded key", "[h]:2222 ssh-ed25519 " + ec.substr(ec.find(' ') + 1) + "\n",
       offered},
      {"a certificate is no recorded key of its type", "[h]:2222 " + certificate_of(*ecdsa_) + "\n", offered},
  };
  // The file records "[h]:2222" but the call asks for "H", so every case also checks that letter
  // case is ignored.
  for (const auto& c : cases) {
    write_file(home_.known_hosts(), c.content);
    EXPECT_EQ(ssh::host_key_algorithms("H", 2222, offered), c.order) << c.what;
  }
  fs::remove(home_.known_hosts());
  // With no file at all, `offered` comes back unchanged.
  EXPECT_EQ(ssh::host_key_algorithms("h", 2222, offered), offered);
}

TEST_F(SshKnownHosts, HashedLinesFromSshKeygen) {
  write_file(home_.known_hosts(), "[10.0.0.9]:2200 " + ed_->line + "\nplain " + ecdsa_->line + "\n");
  // ssh-keygen -H rewrites the file with hashed host fields, so the lookups below can only match
  // through the hash.
  ASSERT_EQ(run_program({"ssh-keygen", "-q", "-H", "-f", home_.known_hosts().string()}), 0);
  std::string hashed = read_file(home_.known_hosts());
  // Confirms the address is gone from the file before any lookup relies on the hash.
  ASSERT_EQ(hashed.find("10.0.0.9"), std::string::npos) << hashed;
  EXPECT_EQ(ssh::lookup_host_key(home_.known_hosts().string(), "10.0.0.9", 2200, ed_->key.get()),
            ssh::HostLookup::Known);
  EXPECT_EQ(ssh::lookup_host_key(home_.known_hosts().string(), "10.0.0.9", 2200, ed2_->key.get()),
            ssh::HostLookup::Failed);
  EXPECT_EQ(ssh::lookup_host_key(home_.known_hosts().string(), "plain", 22, ecdsa_->key.get()), ssh::HostLookup::Known);
  // Another address with the same port finds no line, so the result is Unusable rather than
  // Failed.
  EXPECT_EQ(ssh::lookup_host_key(home_.known_hosts().string(), "10.0.0.8", 2200, ed_->key.get()),
            ssh::HostLookup::Unusable);
  // A salt or hash that does not decode is passed over.
  EXPECT_EQ(look("|1|%%%|abc= " + ed2_->line + "\n", "h", 22, ed_->key.get()), ssh::HostLookup::Unusable);
}

// check_host_key learns an unknown host by appending a line to the home's known-hosts file. It
// refuses without writing when the host is recorded with another key, or when the key is revoked.
TEST_F(SshKnownHosts, LearningAppendsOneLine) {
  // Removes what SetUp made, so the first call has to create both the folder and the file.
  fs::remove_all(home_.path() / ".ssh");
  // No folder, no file: both are made, the file starting with an empty line.
  EXPECT_TRUE(ssh::check_host_key("h", 2222, ed_->key.get()));
  // Port 2222 is written in the bracketed form, after an empty first line.
  EXPECT_EQ(read_file(home_.known_hosts()), "\n[h]:2222 " + ed_->line + "\n");
  // Known now: nothing more is written.
  EXPECT_TRUE(ssh::check_host_key("h", 2222, ed_->key.get()));
  // A changed key, or a key of a type the host has none of: refused, file untouched.
  std::string before = read_file(home_.known_hosts());
  const std::string file = home_.known_hosts().string();
  EXPECT_EQ(refusal(ssh::check_host_key("h", 2222, ed2_->key.get())),
            "Unknown server key: the server's ssh-ed25519 host key differs from the ssh-ed25519 key in the known "
            "hosts file " +
                file + ":2");
  // An RSA key counts as a changed key too, although the file has no RSA line for the host.
  EXPECT_EQ(refusal(ssh::check_host_key("h", 2222, rsa_->key.get())),
            "Unknown server key: the server's ssh-rsa host key differs from the ssh-ed25519 key in the known hosts "
            "file " +
                file + ":2");
  EXPECT_EQ(read_file(home_.known_hosts()), before);
  // A revoked key says so, and is not learned.
  write_file(home_.known_hosts(), "@revoked * " + rsa_->line + "\n");
  // The "*" pattern makes the revocation apply to h; the message names the revoked line.
  EXPECT_EQ(refusal(ssh::check_host_key("h", 2222, rsa_->key.get())),
            "the server's ssh-rsa host key is marked as revoked in the known hosts file " +
                home_.known_hosts().string() + ":1");
  EXPECT_EQ(read_file(home_.known_hosts()), "@revoked * " + rsa_->line + "\n");

  // A last line without its line feed gets one first; port 22 writes the plain name.
  write_file(home_.known_hosts(), "x " + rsa_->line);
  // The name is written as it was asked, Host.Example, with no lowering of its letters.
  EXPECT_TRUE(ssh::check_host_key("Host.Example", 22, ed_->key.get()));
  EXPECT_EQ(read_file(home_.known_hosts()), "x " + rsa_->line + "\nHost.Example " + ed_->line + "\n");
  // OpenSSH's own tool finds what we learned.
  auto found = frim::process::run({.argv = {"ssh-keygen", "-F", "Host.Example", "-f", home_.known_hosts().string()}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status.code.value_or(-1), 0);
}

// Each call writes a fresh file and checks h on port 22, so every expected text follows from that
// content alone.
TEST_F(SshKnownHosts, RefusalsSayWhyAndWhere) {
  const std::string file = home_.known_hosts().string();
  const std::string ed = ed_->line, ed2 = ed2_->line, rsa = rsa_->line, ec = ecdsa_->line;
  const std::string ed_b64 = ed.substr(ed.find(' ') + 1);
  const std::string undecodable = "h ssh-ed25519 AAAA!!!!\n";
  auto refused = [&](const std::string& content, ssh_key key) {
    write_file(home_.known_hosts(), content);
    return refusal(ssh::check_host_key("h", 22, key));
  };
  const std::string changed = "Unknown server key: the server's ssh-ed25519 host key differs from the ";
  // The last line for the host is the key it changed from; other hosts' lines and
  // comments count as lines.
  EXPECT_EQ(refused("h " + ed2 + "\n# old\nx " + ed + "\nh " + rsa + "\n", ed_->key.get()),
            changed + "ssh-rsa key in the known hosts file " + file + ":4");
  EXPECT_EQ(refused("h " + ed2 + "\n", ecdsa_->key.get()),
            "Unknown server key: the server's ecdsa-sha2-nistp256 host key differs from the ssh-ed25519 key in the "
            "known hosts file " +
                file + ":1");
  // Lines meant for the host that ssh would not read either: said, since one of them
  // may be the line the user meant for the key.
  EXPECT_EQ(refused(undecodable + "h " + ed2 + "\nh ssh-rsa " + ed_b64 + "\n", ed_->key.get()),
            changed + "ssh-ed25519 key in the known hosts file " + file +
                ":2; lines 1 and 3 for this host could not be read");
  EXPECT_EQ(refused("h " + ed2 + "\nh " + ed_->line.substr(0, 40) + "\n", ed_->key.get()),
            changed + "ssh-ed25519 key in the known hosts file " + file + ":1; line 2 for this host could not be read");
  std::string many;
  for (int i = 0; i < 7; ++i) many += undecodable;
  EXPECT_EQ(refused(many + "h " + ec + "\n", ed_->key.get()),
            changed + "ecdsa-sha2-nistp256 key in the known hosts file " + file +
                ":8; lines 1, 2, 3, 4, 5 and 2 more for this host could not be read");
  // Other hosts' unreadable lines, and an authority's, are no concern of this host.
  EXPECT_EQ(refused("x ssh-ed25519 AAAA!!!!\n@cert-authority * ssh-ed25519 AAAA!!!!\nh " + ed2 + "\n", ed_->key.get()),
            changed + "ssh-ed25519 key in the known hosts file " + file + ":3");
  // A revocation: the first line that holds the key, whatever else the file says.
  EXPECT_EQ(
      refused("h " + ed + "\n@revoked x " + ed + "\n@revoked * " + ed + "\n@revoked h " + ed + "\n", ed_->key.get()),
      "the server's ssh-ed25519 host key is marked as revoked in the known hosts file " + file + ":3");
  // A revoked certificate revokes the key it certifies.
  const std::string revoked_cert = "h " + ed + "\n@revoked h " + certificate_of(*ed_) + "\n";
  EXPECT_EQ(refused(revoked_cert, ed_->key.get()),
            "the server's ssh-ed25519 host key is marked as revoked in the known hosts file " + file + ":2");
  // Nothing is learned from a refusal.
  EXPECT_EQ(read_file(home_.known_hosts()), revoked_cert);
}

// Three separate situations. HOME is set back to this test's home after the first, so the other
// two use its known-hosts file.
TEST_F(SshKnownHosts, UnopenableFileAcceptsReadErrorRejectsCertificatesAreRefused) {
  // A home where nothing can be opened nor created: the key is accepted, nothing learned.
  setenv("HOME", "/dev/null", 1);
  // Under HOME=/dev/null the file's folder would sit under a device, so opening and creating both
  // fail; the expected result is acceptance with nothing written.
  EXPECT_TRUE(ssh::check_host_key("h", 22, ed_->key.get()));
  setenv("HOME", home_.path().c_str(), 1);

  // A folder where the file should be opens but cannot be read: rejected.
  fs::create_directories(home_.known_hosts());
  // A folder in the file's place can be opened but not read, and the key is rejected rather than
  // accepted as in the unopenable case.
  EXPECT_FALSE(ssh::check_host_key("h", 22, ed_->key.get()));
  // Removed so that the certificate case below can write a regular file at that path.
  fs::remove_all(home_.known_hosts());

  // A host certificate is refused before the file is read.
  fs::path ca = *dir_ / "ca";
  // A separate authority, "ca", from the "host-ca" used by certificate_of, also without a
  // passphrase.
  run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", ca.string()});
  ASSERT_EQ(run_program(
                {"ssh-keygen", "-q", "-s", ca.string(), "-I", "host", "-h", "-n", "h", (ed_->file.string() + ".pub")}),
            0);
  ssh_key cert = nullptr;
  // Imported as a certificate, not as a plain key, so check_host_key is shown a host certificate.
  ASSERT_EQ(ssh_pki_import_cert_file((ed_->file.string() + "-cert.pub").c_str(), &cert), SSH_OK);
  // The file holds the very key the certificate certifies, so the refusal can only come from the
  // certificate.
  write_file(home_.known_hosts(), "h " + ed_->line + "\n");
  EXPECT_EQ(refusal(ssh::check_host_key("h", 22, cert)),
            "Unknown server key: the server showed a host certificate, which is not accepted");
  // `cert` is not held by a Key, so it is freed here by hand.
  ssh_key_free(cert);
}

// private_key_path falls back to .ssh/id_ed25519 under HOME when key_path is missing, empty or
// only blanks. It expands only a leading "~/".
TEST(SshPrivateKeyPath, DefaultsAndHomeExpansion) {
  TempHome home;
  auto path_for = [](std::optional<std::string> key_path) {
    ssh::SshTarget t;
    t.key_path = std::move(key_path);
    return ssh::private_key_path(t);
  };
  const std::string h = home.path().string();
  EXPECT_EQ(path_for(std::nullopt), h + "/.ssh/id_ed25519");
  EXPECT_EQ(path_for(""), h + "/.ssh/id_ed25519");
  EXPECT_EQ(path_for(" \t"), h + "/.ssh/id_ed25519");
  EXPECT_EQ(path_for("~/k"), h + "/k");
  // The leading blank stops the "~/" from being seen as a prefix, so the text is returned as it
  // was given.
  EXPECT_EQ(path_for(" ~/k"), " ~/k");  // a leading blank: used as given
  EXPECT_EQ(path_for("~user/k"), "~user/k");
  // Trailing slashes in HOME still give a single slash before "k".
  setenv("HOME", (h + "//").c_str(), 1);
  EXPECT_EQ(path_for("~/k"), h + "/k");
  // An empty HOME leaves the default starting at "/".
  setenv("HOME", "", 1);
  EXPECT_EQ(path_for(std::nullopt), "/.ssh/id_ed25519");
  unsetenv("HOME");
  // With HOME unset, USERPROFILE takes its place; with neither set, "~/k" is returned unchanged.
  setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(path_for("~/k"), "/profile/k");
  unsetenv("USERPROFILE");
  EXPECT_EQ(path_for("~/k"), "~/k");
}

// With auth_type "key" and no key_path, load_private_key reads the default id_ed25519 from HOME.
TEST(SshPrivateKeyPath, TheDefaultKeyIsLoadedFromHome) {
  TempHome home;
  fs::create_directories(home.path() / ".ssh");
  fs::copy_file(client_keys().ed25519, home.path() / ".ssh" / "id_ed25519");
  ssh::SshTarget t;
  t.auth_type = "key";
  auto k = ssh::load_private_key(t);
  ASSERT_TRUE(k) << k.error();
  // The loaded key must be the Ed25519 test key copied in above.
  EXPECT_EQ(ssh_key_type(k->get()), SSH_KEYTYPE_ED25519);
}

}  // namespace
