// Pure pieces of the SSH side: the target reader, remote paths and quoting, base64,
// the text rules and the parsers of the remote commands' output.
#include <gtest/gtest.h>

#include <algorithm>

#include "ssh/commands.hpp"
#include "ssh/connection.hpp"
#include "ssh/paths.hpp"
#include "ssh/target.hpp"
#include "ssh/text.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

using frim::Json;
namespace ssh = frim::ssh;

namespace {

// ---- SshTarget ----

TEST(SshTarget, DefaultsFromHostAndUserOnly) {
  // With only host and user given, the reader is expected to fill in port 0, the auth type
  // "password" and no key path, passphrase or password.
  auto t = ssh::read_target(Json::parse(R"({"host":"h","user":"u"})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->host, "h");
  EXPECT_EQ(t->port, 0);
  EXPECT_EQ(t->user, "u");
  EXPECT_EQ(t->auth_type, "password");
  // Checks that the literal above and the library's default agree, so a change to either one fails
  // here.
  EXPECT_EQ(t->auth_type, ssh::default_auth_type());
  EXPECT_FALSE(t->key_path);
  EXPECT_FALSE(t->key_passphrase);
  EXPECT_FALSE(t->password);
}

// An empty host, a blank user and the top port 65535 are all accepted unchanged, and members the
// reader does not know ("authtype", "other") are passed over rather than refused.
TEST(SshTarget, KeepsValuesAsReceived) {
  auto t = ssh::read_target(Json::parse(
      R"({"host":"","user":" ","port":65535,"authType":"Key","keyPath":null,"keyPassphrase":"","password":null,
          "authtype":"key","other":{"x":[1,null]}})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->host, "");
  EXPECT_EQ(t->user, " ");
  EXPECT_EQ(t->port, 65535);
  EXPECT_EQ(t->auth_type, "Key");  // the lower-case key is another key, ignored
  // An explicit null reads the same as an omitted member: the optional stays empty.
  EXPECT_FALSE(t->key_path);
  ASSERT_TRUE(t->key_passphrase);
  EXPECT_EQ(*t->key_passphrase, "");  // empty passphrase is a passphrase
  EXPECT_FALSE(t->password);
}

// Each input must be refused with exactly this text. The text names the type found and the type
// expected, or the array length found.
TEST(SshTarget, Refusals) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"(null)", "invalid type: null, expected struct SshTarget"},
      {R"("h")", "invalid type: string \"h\", expected struct SshTarget"},
      {R"({})", "missing field `host`"},
      {R"({"user":"u"})", "missing field `host`"},
      {R"({"host":"h"})", "missing field `user`"},
      {R"({"host":null,"user":"u"})", "invalid type: null, expected a string"},
      {R"({"host":"h","user":"u","port":null})", "invalid type: null, expected u16"},
      {R"({"host":"h","user":"u","port":22.0})", "invalid type: floating point `22.0`, expected u16"},
      {R"({"host":"h","user":"u","port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"host":"h","user":"u","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"host":"h","user":"u","port":"22"})", "invalid type: string \"22\", expected u16"},
      {R"({"host":"h","user":"u","authType":null})", "invalid type: null, expected a string"},
      {R"({"host":"h","user":"u","password":5})", "invalid type: integer `5`, expected a string"},
      // Members are examined in key order: authType sorts before port.
      {R"({"port":"x","host":"h","user":"u","authType":1})", "invalid type: integer `1`, expected a string"},
      {R"([])", "invalid length 0, expected struct SshTarget with 7 elements"},
      {R"(["h"])", "invalid length 2, expected struct SshTarget with 7 elements"},
      {R"(["h",22])", "invalid length 2, expected struct SshTarget with 7 elements"},
      {R"(["h",22,"u","password",null,null,null,1])", "invalid length 8, expected fewer elements in array"},
      {R"(["h",null,"u"])", "invalid type: null, expected u16"},
  };
  // ASSERT_FALSE stops at the first input that wrongly succeeds, before t.error() would be read
  // from a success value.
  for (const auto& c : cases) {
    auto t = ssh::read_target(Json::parse(c.json));
    ASSERT_FALSE(t) << c.json;
    EXPECT_EQ(t.error(), c.error) << c.json;
  }
}

// In the array form the first three positions are host, port and user, and the fourth and fifth
// are the auth type and key path. A three-element array still gets the default auth type
// "password".
TEST(SshTarget, ArraysByPosition) {
  auto three = ssh::read_target(Json::parse(R"(["h",2222,"u"])"));
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->port, 2222);
  EXPECT_EQ(three->auth_type, "password");
  auto seven = ssh::read_target(Json::parse(R"(["h",0,"u","key","/k",null,null])"));
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->auth_type, "key");
  EXPECT_EQ(seven->key_path.value_or(""), "/k");
  EXPECT_FALSE(seven->password);
}

// ---- remote paths ----

TEST(SshPaths, NormalizeRemote) {
  // "." and ".." collapse to nothing. A ".." that would climb above the start is dropped, whether
  // the path is absolute ("/.." gives "/") or relative ("../a" gives "a"). A trailing slash goes,
  // except on a lone "/". Backslashes, spaces and a "..." name are plain characters.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"/", "/"},
      {"//", "/"},
      {".", ""},
      {"..", ""},
      {"/..", "/"},
      {"../a", "a"},
      {"/a/./b/../c/", "/a/c"},
      {"//a//b//", "/a/b"},
      {"a/b/", "a/b"},
      {"/a/b/../../..", "/"},
      {"...", "..."},
      {"a\\b", "a\\b"},
      {"/ a /.b/", "/ a /.b"},
  };
  for (const auto& [in, out] : cases) {
    // The second check feeds the result back in, so normalising a path twice gives the same text
    // as normalising it once.
    EXPECT_EQ(ssh::normalize_remote(in), out) << "'" << in << "'";
    EXPECT_EQ(ssh::normalize_remote(ssh::normalize_remote(in)), out) << "idempotent for '" << in << "'";
  }
}

TEST(SshPaths, ConfineRemote) {
  struct Case {
    std::optional<const char*> root;
    const char* path;
    const char* result;  // "!" prefix: an error text
  };
  // With no root, or a blank one, a path is only normalised and may stay relative. With a root, a
  // relative path is joined under it, and an absolute path must still lie under it after
  // normalisation. "/home/u/ws2/a" is refused even though its text starts with the root's text. A
  // root that is not absolute once trimmed (relative, or with a leading space kept) makes relative
  // paths fail the absolute check.
  const Case cases[] = {
      {std::nullopt, "a/../b", "b"},
      {std::nullopt, "../../etc", "etc"},
      {"  \t", "/x/../y", "/y"},
      {"\xC2\xA0", "a", "a"},  // NO-BREAK SPACE is blank
      {"/home/u/ws", "", "/home/u/ws"},
      {"/home/u/ws", ".", "/home/u/ws"},
      {"/home/u/ws", "src/main.rs", "/home/u/ws/src/main.rs"},
      {"/home/u/ws/", "a", "/home/u/ws/a"},
      {"/home//u/./ws/", "a", "/home/u/ws/a"},
      {"/home/u/ws", "../ws/a", "/home/u/ws/a"},
      {"/home/u/ws", "/home/u/ws/../ws/a", "/home/u/ws/a"},
      {"/home/u/ws", "..", "!Path '..' escapes workspace root '/home/u/ws'"},
      {"/home/u/ws", "a/../../x", "!Path 'a/../../x' escapes workspace root '/home/u/ws'"},
      {"/home/u/ws", "/home/u/ws2/a", "!Path '/home/u/ws2/a' escapes workspace root '/home/u/ws'"},
      {"/home/u/ws", "/etc/passwd", "!Path '/etc/passwd' escapes workspace root '/home/u/ws'"},
      {"/", "etc", "/etc"},
      {"/", "/etc", "/etc"},
      {"/", "", "/"},
      {"ws", "a", "!Remote path must be absolute: a"},
      {"ws", "/etc", "!Path '/etc' escapes workspace root 'ws'"},
      {" /home/u/ws", "a", "!Remote path must be absolute: a"},
      // A root that normalises to nothing must not switch confinement off.
      {".", "a", "!Remote path must be absolute: a"},
      {".", "/etc/passwd", "!Path '/etc/passwd' escapes workspace root ''"},
      {"a/..", "/etc/passwd", "!Path '/etc/passwd' escapes workspace root ''"},
      {"./", "", "!Remote path must be absolute: "},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> root;
    if (c.root) root = *c.root;
    auto r = ssh::confine_remote(root, c.path);
    // Success and error are folded into one string with the "!" marker, so a single table can list
    // both outcomes.
    std::string got = r ? *r : "!" + r.error();
    EXPECT_EQ(got, c.result) << "root '" << c.root.value_or("(none)") << "' path '" << c.path << "'";
  }
}

// shq wraps the text in single quotes. An embedded quote closes the quoting, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'. Nothing inside single quotes is expanded by the shell,
// so $, backticks, backslashes and line feeds pass through literally.
TEST(SshPaths, ShellQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},           {"a b", "'a b'"},   {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"}, {"a\nb", "'a\nb'"}, {"`x` \\ !", "'`x` \\ !'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ssh::shq(in), out);
}

// A bare name has "/" as its parent. join_entry drops the folder's trailing slashes and treats an
// empty folder as the root, so no double slash appears.
TEST(SshPaths, ParentFolderAndEntries) {
  EXPECT_EQ(ssh::parent_folder("/home/u/ws/src/a.rs"), "/home/u/ws/src");
  EXPECT_EQ(ssh::parent_folder("/a.rs"), "/");
  EXPECT_EQ(ssh::parent_folder("a.rs"), "/");
  EXPECT_EQ(ssh::join_entry("/", "etc"), "/etc");
  EXPECT_EQ(ssh::join_entry("/srv//", "a"), "/srv/a");
  EXPECT_EQ(ssh::join_entry("", "a"), "/a");
}

// ---- base64 ----

TEST(SshBase64, RoundTripAndStrictFaults) {
  // Lengths 0 to 6 cover every remainder mod 3, and so every padding form, and the last string
  // adds NUL and high bytes. value_or("?") turns a failed decode into a visible mismatch.
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(frim::base64::decode_strict(frim::base64::encode(s)).value_or("?"), s);
  EXPECT_EQ(frim::base64::encode("foobar"), "Zm9vYmFy");
  // Each of these must be refused by the strict decoder. The cases are: a length that is not a
  // multiple of 4; padding that is misplaced or too long; padding after leftover bits that are not
  // zero ("Zh==" against the canonical "Zg=="); and characters outside the alphabet (!, space, -).
  for (const char* bad : {"Zm9", "Z", "Zm9v=", "Zm9vY===", "Zg=a", "Zh==", "Zm9v!", "Zm 9v", "Z===", "====", "Zm-v"}) {
    auto r = frim::base64::decode_strict(bad);
    EXPECT_FALSE(r) << bad;
  }
}

// ---- text rules ----

TEST(SshText, DecodingTrimmingAndCutting) {
  using namespace std::string_literals;
  EXPECT_EQ(frim::text::trim("\xC2\x85 x y\xE3\x80\x80\r\n"), "x y");  // U+0085 and U+3000 are White_Space
  EXPECT_EQ(frim::text::trim("\xE2\x80\x8B"
                             "x"),
            "\xE2\x80\x8B"
            "x");  // U+200B is not
  // strip_all_ws removes whitespace everywhere in the text, including line breaks in the middle,
  // not only at the ends.
  EXPECT_EQ(ssh::strip_all_ws("Zm9v\nYmFy\r\n"), "Zm9vYmFy");
  std::string cyr;
  for (int i = 0; i < 500; ++i) cyr += "\xD0\xB6";
  // 500 two-byte characters make 1000 bytes. Taking the first 400 characters must give 800 bytes,
  // so first_chars counts characters, not bytes, and never cuts a sequence in half.
  EXPECT_EQ(frim::text::first_chars(cyr, 400).size(), 800u);

  using V = std::vector<std::string_view>;
  // Empty input gives no lines. Both CRLF and LF end a line, and a final line break adds no empty
  // line. A CR with no LF after it stays in the text ("b\r"), and a blank line in the middle is
  // kept.
  EXPECT_EQ(ssh::split_lines(""), V{});
  EXPECT_EQ(ssh::split_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(ssh::split_lines("a\n\nb\r"), (V{"a", "", "b\r"}));
}

TEST(SshText, UnsignedNumbers) {
  unsigned long long v = 0;
  // A leading '+' is accepted and the limit is inclusive. A minus sign, trailing junk, a leading
  // space, empty input or a lone '+' are refused, as is anything above the limit.
  EXPECT_TRUE(frim::text::parse_unsigned("+12", 0xFFFFFFFF, v));
  EXPECT_EQ(v, 12u);
  EXPECT_TRUE(frim::text::parse_unsigned("4294967295", 0xFFFFFFFF, v));
  for (const char* bad : {"4294967296", "-3", "12a", " 12", "", "+"})
    EXPECT_FALSE(frim::text::parse_unsigned(bad, 0xFFFFFFFF, v)) << bad;
  // At the full 64-bit limit, one past the maximum must be refused rather than wrap around.
  EXPECT_TRUE(frim::text::parse_unsigned("18446744073709551615", ~0ull, v));
  EXPECT_FALSE(frim::text::parse_unsigned("18446744073709551616", ~0ull, v));
}

// ---- listing ----

std::vector<std::string> names(const std::vector<ssh::SshFsEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.name);
  return out;
}

// find's records as the listing asks for them: each ended by NUL instead of the line
// feed written here.
std::string records(std::string lines) {
  // Turns each line feed into the NUL that ends a find record, so the tables can be written as
  // readable lines.
  std::replace(lines.begin(), lines.end(), '\n', '\0');
  return lines;
}

TEST(SshListingParser, FindParserAndOrder) {
  std::string out =
      "d\tsrc\t4096\t1700000000.5\n"
      "f\tB.txt\t12\t1700000001.0000000000\r\n"
      "d\tDocs\t4096\t1\n"
      "f\ta.txt\t+7\t 2 \n"
      "f\tMakefile\tx\t3\twith\ttabs\n"
      "l\tlink\t3\t4\n"
      "f\t.git\t1\t1\n"
      "d\tnode_modules\t1\t1\n"
      "f\ttarget\t1\t1\n"
      "too\tfew\n"
      "\n";
  // Fields are kind, name, size and time, separated by tabs. The folder's trailing slash is
  // dropped when joining, giving "/w/Docs". ".git", "node_modules" and "target" are left out
  // whatever their kind, and records with too few fields or no content are dropped.
  auto es = ssh::parse_find_listing("/w/", records(out));
  ssh::sort_listing(es);
  // Folders come first, then files, each group ordered by lower-case name, so "a.txt" precedes
  // "B.txt".
  EXPECT_EQ(names(es), (std::vector<std::string>{"Docs", "src", "a.txt", "B.txt", "link", "Makefile"}));
  EXPECT_EQ(es[0].path, "/w/Docs");
  EXPECT_EQ(es[0].kind, "directory");
  EXPECT_EQ(es[0].size_bytes, 4096u);
  // "+7" reads as 7, and the time field " 2 " is trimmed to "2".
  EXPECT_EQ(es[2].size_bytes, 7u);
  EXPECT_EQ(es[2].modified_at, "2");
  EXPECT_EQ(es[4].kind, "file");  // a symbolic link is a file
  // A size that is not a number ("x") reads as 0, and everything after the third tab, extra tabs
  // included, stays in the time field.
  EXPECT_EQ(es[5].size_bytes, 0u);
  EXPECT_EQ(es[5].modified_at, "3\twith\ttabs");

  // Records end in NUL, so a name may hold a line feed.
  using namespace std::string_view_literals;
  // The sv literal keeps the embedded NULs; a plain char pointer would end the string at the first
  // one.
  auto nl = ssh::parse_find_listing("/w", "f\tnl\nname.txt\t5\t1\0d\tsub\t4096\t2\0"sv);
  ASSERT_EQ(names(nl), (std::vector<std::string>{"nl\nname.txt", "sub"}));
  EXPECT_EQ(nl[0].path, "/w/nl\nname.txt");
  EXPECT_EQ(nl[0].size_bytes, 5u);

  // Under the root folder the joined path is "/etc", not "//etc".
  auto root = ssh::parse_find_listing("/", records("d\tetc\t4096\t1\n"));
  EXPECT_EQ(root[0].path, "/etc");
}

TEST(SshListingParser, CaseOrderIsByteOrderOfLowerCase) {
  auto es = ssh::parse_find_listing("/w", records("f\t\xC3\x89"
                                                  "clair\t1\t1\nf\tZebra\t1\t1\nf\treadme\t1\t1\nf\tREADME\t1\t1\n"));
  ssh::sort_listing(es);
  // "readme" and "README" are equal in lower case and keep the order given. The name with a
  // non-ASCII first letter lower-cases to bytes of 0x80 or above, which sort after every ASCII
  // letter.
  EXPECT_EQ(names(es), (std::vector<std::string>{"readme", "README", "Zebra",
                                                 "\xC3\x89"
                                                 "clair"}));
}

TEST(SshText, FullLowerCase) {
  // The remote listing orders names by their full lower-case forms, byte by byte. Each
  // pair is given in the order the simple one-letter mapping would keep, and comes out
  // the other way round.
  struct Case {
    const char* why;
    const char* first_given;
    const char* second_given;
  };
  const Case cases[] = {
      // "İ" (U+0130) becomes "i" and a combining dot above (CC 87), which sorts after
      // the combining grave (CC 80); simply mapped, "iz" would come first.
      {"dotted capital I", "\xC4\xB0z", "i\xCC\x80"},
      // A capital sigma at the end of a word takes its final form "ς" (CF 82), before
      // "σ" (CF 83); simply mapped the two names are equal and keep their order.
      {"final sigma", "\xCE\xB1\xCF\x83", "\xCE\x91\xCE\xA3"},
  };
  // Each pair is given one way round and must come out the other, because sort_listing compares
  // the full lower-case forms.
  for (const auto& c : cases) {
    std::string listing = std::string("f\t") + c.first_given + "\t1\t1\nf\t" + c.second_given + "\t1\t1\n";
    auto es = ssh::parse_find_listing("/w", records(listing));
    ssh::sort_listing(es);
    EXPECT_EQ(names(es), (std::vector<std::string>{c.second_given, c.first_given})) << c.why;
  }
  // Not final: a sigma with a letter after it stays "σ", so "ΣΑ" equals "σα" and the
  // order given holds.
  auto es = ssh::parse_find_listing("/w", records("f\t\xCF\x83\xCE\xB1\t1\t1\nf\t\xCE\xA3\xCE\x91\t1\t1\n"));
  ssh::sort_listing(es);
  EXPECT_EQ(names(es), (std::vector<std::string>{"\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"}));
}

// The "total" line, "." and "..", lines too short, and node_modules are skipped. Runs of spaces in
// a name collapse to one ("a   b.txt" becomes "a b.txt"). A link keeps " -> sub" in its name and
// counts as a file. The date columns are joined with single spaces.
TEST(SshListingParser, LsParser) {
  std::string out =
      "total 16\n"
      "drwxr-xr-x  3 u u 4096 Jan  5 10:00 .\n"
      "drwxr-xr-x 10 u u 4096 Jan  5 10:00 ..\n"
      "drwxr-xr-x  2 u u 4096 Jan  5  2023 sub dir\n"
      "-rw-r--r--  1 u u   12 Feb 11 09:30 a   b.txt\n"
      "lrwxrwxrwx  1 u u    4 Feb 11 09:30 ln -> sub\n"
      "crw-rw-rw-  1 root root 1, 3 Feb 11 09:30 null\n"
      "-rw-r--r--  1 u u   1 Feb 11 09:30 node_modules\n"
      "short line\n";
  auto es = ssh::parse_ls_listing("/w", out);
  ssh::sort_listing(es);
  // A device line has one column more; its name takes the time column along and its
  // size ("1,") reads as 0, as the parser's column rules give.
  ASSERT_EQ(names(es), (std::vector<std::string>{"sub dir", "09:30 null", "a b.txt", "ln -> sub"}));
  EXPECT_EQ(es[0].kind, "directory");
  EXPECT_EQ(es[0].modified_at, "Jan 5 2023");
  EXPECT_EQ(es[1].size_bytes, 0u);
  EXPECT_EQ(es[1].modified_at, "3 Feb 11");
  EXPECT_EQ(es[2].size_bytes, 12u);
  EXPECT_EQ(es[2].path, "/w/a b.txt");
  EXPECT_EQ(es[3].kind, "file");
}

// ---- search ----

// grep -Z's form of a hit written as "file:number:text": the name ends in NUL.
std::string hit(std::string line) {
  // Only the first colon, the one ending the file name, becomes NUL; colons in the matched text
  // stay.
  line[line.find(':')] = '\0';
  return line;
}

TEST(SshSearchParser, OutputParsing) {
  struct Case {
    const char* dir;
    std::string record;
    const char* file;
    std::uint32_t number;
    const char* text;
  };
  using namespace std::string_literals;
  // The line number follows parse_unsigned's rules: a number that is malformed or above 32 bits
  // gives 0, but the hit is still kept. The folder prefix is removed from the name, and a name
  // outside the folder is kept whole.
  const Case cases[] = {
      {"/srv/app/src", hit("/srv/app/src/lib/a.txt:12:hello world"), "lib/a.txt", 12, "hello world"},
      {"/srv/app/src", hit("/srv/app/src/a.txt:3:key: value"), "a.txt", 3, "key: value"},
      {"/srv/app/src", hit("/srv/app/src/a.txt:7:"), "a.txt", 7, ""},
      // The name ends at NUL, so colons and line feeds in it stay in it.
      {"/srv/app/src",
       "/srv/app/src/we:ird.txt\0"
       "5:x"s,
       "we:ird.txt", 5, "x"},
      {"/srv/app/src",
       "/srv/app/src/nl\nname.txt\0"
       "1:x"s,
       "nl\nname.txt", 1, "x"},
      {"/srv/app/src", hit("/srv/app/src/a:+12:x"), "a", 12, "x"},
      {"/srv/app/src", hit("/srv/app/src/a:4294967296:x"), "a", 0, "x"},
      {"/srv/app/src", hit("/srv/app/src/a: 12:x"), "a", 0, "x"},
      {"/srv/app/src", hit("/srv/app/src/a:12a:x"), "a", 0, "x"},
      {"/srv/app/src", hit("/srv/app/srcfoo:1:x"), "foo", 1, "x"},
      {"/srv/app/src", hit("/other/a:1:x"), "/other/a", 1, "x"},
      {"src", hit("src/a.txt:1:x"), "a.txt", 1, "x"},
      {"/", hit("/etc/hosts:1:x"), "etc/hosts", 1, "x"},
  };
  for (const auto& c : cases) {
    auto ms = ssh::parse_grep_output(c.dir, c.record);
    ASSERT_EQ(ms.size(), 1u) << c.record;
    EXPECT_EQ(ms[0].file, c.file) << c.record;
    EXPECT_EQ(ms[0].line, c.number) << c.record;
    EXPECT_EQ(ms[0].text, c.text) << c.record;
  }
  // The CRLF-ended record loses its CR, and a record with no colon after the name is dropped,
  // leaving two hits.
  auto crlf = ssh::parse_grep_output(
      "/d", hit("/d/a:1:x\r\n") + "/d/c" + std::string(1, '\0') + "no colon\n" + hit("/d/b:2:y"));
  ASSERT_EQ(crlf.size(), 2u);
  EXPECT_EQ(crlf[0].text, "x");
  EXPECT_EQ(crlf[1].file, "b");
}

TEST(SshSearchParser, CommandText) {
  // The pattern travels base64-encoded and quoted; the folder is walked on the host, quoted;
  // the limit bare. No GNU options: find walks, grep only reads the files it is given.
  std::string cmd = ssh::grep_command("it's $x\nb", ssh::host_path(std::string("/w"), "/w/it's"), "/w/it's", 100);
  EXPECT_NE(cmd.find("printf %s 'aXQncyAkeApi' | base64 -d"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("frim_start '/w' 1 || ! frim_walk 'it'\\''s'"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("head -n 100 \"$P.out\""), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("\nP=$(mktemp /tmp/frim_grep.XXXXXX) || exit 2\n"), std::string::npos) << cmd;
  // None of these spellings may appear in the command text, so it runs on hosts without GNU tools.
  for (const char* gnu : {"grep -r", "-Z", "--exclude", "readlink", "-printf"})
    EXPECT_EQ(cmd.find(gnu), std::string::npos) << gnu;
}

TEST(SshPaths, WhereAWalkOnTheHostBegins) {
  struct Case {
    std::optional<std::string> root;
    const char* path;  // as confine_remote answers it
    const char* start;
    bool confined;
    const char* folders;
    const char* name;
  };
  // host_path splits a confined path into the start folder, the folders below it and the final
  // name. confined is true only when a root that is not blank is given. Without one, an absolute
  // path starts at "/" and a relative one at ".", so a leading "-x" sits under "." and cannot act
  // as an option.
  const Case cases[] = {
      {"/w", "/w/a/b/c.txt", "/w", true, "a/b", "c.txt"},
      {"/w/", "/w/c.txt", "/w", true, "", "c.txt"},
      {"/w", "/w", "/w", true, "", ""},
      {"/", "/etc/x", "/", true, "etc", "x"},
      {std::nullopt, "/etc/x", "/", false, "etc", "x"},
      {"  ", "a/b", ".", false, "a", "b"},
      {std::nullopt, "-x/y", ".", false, "-x", "y"},
      {std::nullopt, "", ".", false, "", ""},
  };
  for (const auto& c : cases) {
    auto p = ssh::host_path(c.root, c.path);
    EXPECT_EQ(p.start, c.start) << c.path;
    EXPECT_EQ(p.confined, c.confined) << c.path;
    EXPECT_EQ(p.folders, c.folders) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
  }
}

// ---- git ----

TEST(SshGitParser, StatusAndWorktreeListings) {
  using namespace std::string_literals;
  const std::string sep = "frim-part-0123";
  const std::string status_part = " M a.txt\n?? \"new\\nfile.txt\"\nR  old -> new\nabc\nAM d\n?? \xC3\xA9.txt\n"s;
  const std::string trees_part = "worktree /r\nHEAD 1\n\nworktree /w\n";
  // Builds output with the branch, then three separator lines, each carrying an exit code. The
  // first ends the branch part; the second (s1) ends the status part; the third (s2) ends the
  // worktree part.
  auto whole = [&](const std::string& s1, const std::string& s2) {
    return "main\n\n" + sep + " 0\n" + status_part + "\n" + sep + " " + s1 + "\n" + trees_part + "\n" + sep + " " + s2 +
           "\n";
  };
  auto st = ssh::parse_git_status_output(whole("0", "0"), sep);
  EXPECT_TRUE(st.is_repo);
  EXPECT_EQ(st.branch, "main");
  std::vector<std::string> files;
  for (const auto& f : st.files) files.push_back(f.status + "|" + f.path);
  // Status codes lose their padding (" M" gives "M"). Quoted names and "old -> new" are kept as
  // written, and the line "abc", with no code-and-space form, is dropped.
  EXPECT_EQ(files,
            (std::vector<std::string>{"M|a.txt", R"(??|"new\nfile.txt")", "R|old -> new", "AM|d", "??|\xC3\xA9.txt"}));
  EXPECT_EQ(st.worktrees, (std::vector<std::string>{"/r", "/w"}));

  // A part that failed, or never ended, adds nothing; the branch's failure is no repository.
  auto failed = ssh::parse_git_status_output(whole("128", "0"), sep);
  EXPECT_TRUE(failed.is_repo);
  EXPECT_TRUE(failed.files.empty());
  EXPECT_EQ(failed.worktrees.size(), 2u);
  // Removing 10 bytes cuts into the last separator line, so the worktree part never ends and adds
  // nothing, while the status part is still complete.
  std::string cut = whole("0", "0");
  cut.resize(cut.size() - 10);
  auto partial = ssh::parse_git_status_output(cut, sep);
  EXPECT_EQ(partial.files.size(), 5u);
  EXPECT_TRUE(partial.worktrees.empty());
  // Empty output, git's error text, or a branch with no separator after it all mean no repository
  // and an empty branch.
  for (const std::string& none : {std::string(), "fatal: not a git repository\n"s, "main\n"s}) {
    auto st2 = ssh::parse_git_status_output(none, sep);
    EXPECT_FALSE(st2.is_repo) << none;
    EXPECT_EQ(st2.branch, "") << none;
  }
  // A part that looks like another separator does not end a part.
  auto spoof = ssh::parse_git_status_output(
      "main\n\n" + sep + " 0\n?? x\nfrim-part-9999 0\n\n"s + sep + " 0\n\n" + sep + " 0\n", sep);
  // Only the exact separator ends a part: the look-alike line stays inside the status part as an
  // ordinary status line, giving two entries.
  ASSERT_EQ(spoof.files.size(), 2u);
  EXPECT_EQ(spoof.files[0].path, "x");

  // The folder is shell-quoted, and quotePath=false makes git print non-ASCII names as they are.
  std::string cmd = ssh::git_status_command("/w/it's", sep);
  EXPECT_NE(cmd.find("frim_git '/w/it'\\''s' \"$@\" -c core.quotePath=false status --porcelain;"), std::string::npos)
      << cmd;
}

// ---- edit and auth texts ----

TEST(SshEditText, Replacements) {
  struct Case {
    const char *text, *old_str, *new_str;
    bool all;
    const char* result;
    std::uint64_t count;
  };
  // The count is the number of non-overlapping matches in the text, even when only the first is
  // replaced. "aaa" holds one "aa", not two. Inserted text is not searched again ("xax" gives
  // "xaax", count 1), and replacing a text with itself still counts.
  const Case cases[] = {
      {"foo foo foo", "foo", "bar", false, "bar foo foo", 3},
      {"foo foo foo", "foo", "bar", true, "bar bar bar", 3},
      {"aaaa", "aa", "b", true, "bb", 2},
      {"aaa", "aa", "b", false, "ba", 1},
      {"foo", "foo", "foo", false, "foo", 1},
      {"a\r\nb", "\r\n", "", true, "ab", 1},
      {"xax", "a", "aa", true, "xaax", 1},
  };
  for (const auto& c : cases) {
    auto r = ssh::replace_text(c.text, c.old_str, c.new_str, c.all);
    EXPECT_EQ(r.new_content, c.result) << c.text;
    EXPECT_EQ(r.replacements, c.count) << c.text;
  }
}

TEST(SshAuthText, MethodSetText) {
  // No bits give an empty text. Names always come out as publickey, password, then
  // keyboard-interactive, whatever order the bits are combined in.
  EXPECT_EQ(ssh::format_method_set(0), "");
  EXPECT_EQ(ssh::format_method_set(SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY), "publickey, password");
  EXPECT_EQ(ssh::format_method_set(SSH_AUTH_METHOD_INTERACTIVE | SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_PASSWORD),
            "publickey, password, keyboard-interactive");
}

}  // namespace
