// The MCP probe over standard input and output and over HTTP: small fixture servers for
// the edge cases, and a real MCP server from the npm registry.
#include "net/local_services.hpp"
#include "net/mcp_probe.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fstream>

#include "net_support.hpp"

namespace frim::net_test {
namespace {

using ::testing::ElementsAre;

// Probe failures come back as a reply with connected false; only the command's own success is
// checked here.
Json probe(const std::string& transport, const std::string& command, const Env& env = {}) {
  auto r = invoke("mcp_probe_server", {{"transport", transport}, {"command", command}}, env);
  EXPECT_EQ(r.code, 0) << r.error;
  return r.reply;
}

// The fixture script's first argument picks its behaviour, and callers append further words.
std::string fixture_cmd(const std::string& mode) { return "python3 " + fixture("mcp_fixture.py") + " " + mode; }

// Messages are compact, with keys sorted, so "id" comes before "jsonrpc". initialize uses id 1 and
// tools/list id 2, and the notification has no id.
TEST(McpMessages, AreCompactWithSortedKeys) {
  EXPECT_EQ(
      net::mcp_initialize_request(),
      R"j({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"frim-desktop","version":"1.15.0"},"protocolVersion":"2024-11-05"}})j");
  EXPECT_EQ(net::mcp_initialized_notification(), R"j({"jsonrpc":"2.0","method":"notifications/initialized"})j");
  EXPECT_EQ(net::mcp_tools_request(), R"j({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})j");
}

TEST(McpMessages, PayloadExtraction) {
  struct Case {
    std::string body;
    std::optional<std::string> payload;
  } cases[] = {
      {"", std::nullopt},
      {"  \n ", std::nullopt},
      {" {\"result\":{}} \n", R"j({"result":{}})j"},
      {"event: message\r\ndata: not json\r\ndata:  {\"id\":1,\"result\":2}  \r\ndata: {\"second\":1}\r\n",
       R"j({"id":1,"result":2})j"},
      {"event: message\n data: {\"indented\":1}\n", std::nullopt},
      {"nothing here", std::nullopt},
  };
  // Traced from the cases, an empty or blank body gives nothing, and a body that parses after
  // trimming is returned whole. Otherwise "data:" lines are tried in order, each trimmed, and the
  // first that parses wins, so "not json" is skipped and the later object ignored. A "data:" line
  // with leading space is not recognised.
  for (const auto& c : cases) {
    auto p = net::extract_mcp_json_payload(c.body);
    EXPECT_EQ(p ? std::optional<std::string>(p->dump()) : std::nullopt, c.payload) << c.body;
  }
  // Every tool whose name is a string is kept in order, empty and repeated names included. Entries
  // that are not objects, or have no string name, are skipped.
  EXPECT_THAT(net::parse_tools_from_value(Json::parse(
                  R"j({"result":{"tools":[{"name":"a"},{"name":""},{"x":1},{"name":2},"s",{"name":"a"}]}})j")),
              ElementsAre("a", "", "a"));
  // A tools field that is not an array, or a value without a result, gives an empty list.
  EXPECT_TRUE(net::parse_tools_from_value(Json::parse(R"j({"result":{"tools":{}}})j")).empty());
  EXPECT_TRUE(net::parse_tools_from_value(Json::parse(R"j([1])j")).empty());
}

TEST(McpStdio, HandshakeWithBannerLogsAndErrorAnswersIgnored) {
  TempDir dir;
  auto record = fs::path(dir.path()) / "received";
  // The spaces around the command show it is trimmed; the fixture records every line it receives
  // into record.
  Json r = probe("stdio", "  " + fixture_cmd("normal") + " " + record.string() + "  ");
  // Tool names stay as the server listed them, and toolsCount is that list's length, duplicates
  // included.
  EXPECT_EQ(
      r.dump(),
      R"j({"connected":true,"toolsCount":4,"toolNames":["read","","read","write"],"serverName":"fixture-stdio","message":"MCP stdio handshake verified · fixture-stdio (4 tools)"})j");
  std::ifstream f(record);
  std::string received((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The three messages were sent in order, each as one line ending in a newline.
  EXPECT_EQ(received, net::mcp_initialize_request() + "\n" + net::mcp_initialized_notification() + "\n" +
                          net::mcp_tools_request() + "\n");
}

TEST(McpStdio, EdgeCases) {
  struct Case {
    std::string mode;
    std::string reply;
  } cases[] = {
      {"initonly-exit",
       R"j({"connected":true,"toolsCount":0,"toolNames":[],"serverName":"fixture-stdio","message":"MCP stdio handshake verified · fixture-stdio (0 tools)"})j"},
      {"toolsfirst",
       R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"No MCP JSON-RPC initialize response from 'python3' within 4s"})j"},
      {"stringid",
       R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"No MCP JSON-RPC initialize response from 'python3' within 4s"})j"},
      {"exit",
       R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"No MCP JSON-RPC initialize response from 'python3' within 4s"})j"},
      {"emptyname",
       R"j({"connected":true,"toolsCount":1,"toolNames":["only"],"serverName":"","message":"MCP stdio handshake verified ·  (1 tool)"})j"},
      {"noname",
       R"j({"connected":true,"toolsCount":0,"toolNames":[],"serverName":null,"message":"MCP stdio handshake verified (0 tools)"})j"},
      {"renamed",
       R"j({"connected":true,"toolsCount":4,"toolNames":["read","","read","write"],"serverName":null,"message":"MCP stdio handshake verified (4 tools)"})j"},
  };
  // From the replies, a server that answers initialize and exits still counts as connected with 0
  // tools. Answering tools first, using a string id, or exiting before any answer all time out,
  // with a message naming only the program. An empty name is kept as "", and one tool reads "1
  // tool". Without a usable name, serverName is null and the name part is dropped.
  for (const auto& c : cases) EXPECT_EQ(probe("stdio", fixture_cmd(c.mode)).dump(), c.reply) << c.mode;
}

// A server that answers initialize but never tools/list still counts as connected, but only after
// the full 4 s deadline.
TEST(McpStdio, InitialiseOnlyWaitsOutTheDeadline) {
  auto started = std::chrono::steady_clock::now();
  Json r = probe("stdio", fixture_cmd("initonly"));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r["connected"], true);
  EXPECT_EQ(r["toolsCount"], 0);
  EXPECT_GE(took, 4s);
}

TEST(McpStdio, StartFailuresAndEmptyCommands) {
  // An all-whitespace command is refused before any spawn. Otherwise the first
  // whitespace-separated word is the program named in a spawn error.
  EXPECT_EQ(
      probe("stdio", " \t ").dump(),
      R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"Empty MCP stdio command"})j");
  EXPECT_EQ(probe("stdio", "frim-no-such-program --flag")["message"],
            "Failed to spawn 'frim-no-such-program': No such file or directory (os error 2)");
  // Quotes are not understood: the quoted words stay split, quote characters included.
  EXPECT_EQ(probe("stdio", "\"frim quoted\" arg")["message"],
            "Failed to spawn '\"frim': No such file or directory (os error 2)");
  // Any transport other than exactly "http" runs the text as a command.
  EXPECT_EQ(probe("HTTP", "http://127.0.0.1:1/mcp")["message"],
            "Failed to spawn 'http://127.0.0.1:1/mcp': No such file or directory (os error 2)");
}

TEST(McpStdio, ServerProcessGroupIsEndedAfterTheProbe) {
  std::string tag = std::to_string(::getpid());
  // The spawner fixture starts a helper tagged with this pid, which must vanish once the probe has
  // answered.
  Json r = probe("stdio", fixture_cmd("spawner") + " /dev/null " + tag);
  EXPECT_EQ(r["connected"], true);
  EXPECT_TRUE(wait_until([&] { return processes_with("mcp-fixture-grandchild-" + tag).empty(); }))
      << "the server's helper outlived the probe";
}

// A server whose helpers leave its process group and session and keep its output open:
// each probe still ends all of them, and leaves no thread reading that output.
TEST(McpStdio, ProbesEndTheServersWholeTreeAndItsReader) {
  const std::string tag = "mcp-escaper-" + std::to_string(::getpid());
  // Helpers inherit the session's environment, and passing "FRIM_TEST_TAG=" + tag to
  // processes_with narrows every match to processes carrying that entry.
  Session session({{"FRIM_TEST_TAG", tag}});
  auto helpers = [&] {
    std::size_t n = 0;
    for (const char* s : {"1041", "1042", "1043"})
      n += processes_with(std::string("sleep") + '\0' + s + '\0', "FRIM_TEST_TAG=" + tag).size();
    return n;
  };
  auto probe_once = [&](int id) {
    session.send(id, "mcp_probe_server", {{"transport", "stdio"}, {"command", fixture_cmd("escaper")}});
    Json reply = session.next();
    EXPECT_EQ(reply["reply"]["connected"], true) << reply.dump();
  };
  probe_once(0);
  // The baseline is taken after the first probe, so threads the driver starts once are included.
  // Ten more probes may add at most one.
  const int threads = testing::thread_count(session.pid());
  for (int i = 1; i <= 10; ++i) probe_once(i);
  EXPECT_TRUE(wait_until([&] { return helpers() == 0; })) << helpers() << " helper(s) outlived 11 probes";
  EXPECT_LE(testing::thread_count(session.pid()), threads + 1) << "threads of the driver, " << threads << " before";
  // Stray helpers are killed so a failing run leaves no sleeping processes behind.
  for (const char* s : {"1041", "1042", "1043"})
    for (int pid : processes_with(std::string("sleep") + '\0' + s + '\0', "FRIM_TEST_TAG=" + tag)) ::kill(pid, SIGKILL);
}

// A server that leaves a process in a session of its own and exits at once: the probe ends
// it all the same, every time.
TEST(McpStdio, AServerThatLeavesAtOnceLeavesNothing) {
  TempDir t;
  const std::string tag = "mcp-quick-" + std::to_string(::getpid());
  const std::string server = t.path() + "/server";
  {
    std::ofstream f(server);
    // The subshell and setsid put sleep in a session of its own, and the script exits before
    // answering, so every probe reports not connected.
    f << "#!/bin/sh\n(setsid sleep 1201 >/dev/null 2>&1 &)\nexit 0\n";
  }
  // owner_all makes the script executable by its owner.
  std::filesystem::permissions(server, std::filesystem::perms::owner_all);
  Session session({{"FRIM_TEST_TAG", tag}});
  for (int i = 0; i < 5; ++i) {
    session.send(i, "mcp_probe_server", {{"transport", "stdio"}, {"command", server}});
    Json reply = session.next();
    EXPECT_EQ(reply["reply"]["connected"], false) << reply.dump();
  }
  auto left = [&] { return processes_with(std::string("sleep") + '\0' + "1201" + '\0', "FRIM_TEST_TAG=" + tag); };
  EXPECT_TRUE(wait_until([&] { return left().empty(); })) << left().size() << " left of 5 probes";
  // Anything left is killed so the run leaves no detached sleeps.
  for (int pid : left()) ::kill(pid, SIGKILL);
}

// An editor opened while a probe runs is not the server's: the probe's end spares it.
TEST(McpStdio, AnEditorOpenedDuringAProbeOutlivesIt) {
  TempDir t;
  const std::string tag = "mcp-editor-" + std::to_string(::getpid());
  const std::string bin = t.path() + "/bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream f(bin + "/code");
    // The fake "code" waits half a second, then leaves a detached sleep. Since the initonly probe
    // lasts its full 4 s, that sleep starts while the probe is still running.
    f << "#!/bin/sh\nsleep 0.5\nsetsid sleep 1778 >/dev/null 2>&1 &\nexit 0\n";
  }
  std::filesystem::permissions(bin + "/code", std::filesystem::perms::owner_all);
  const char* path = ::getenv("PATH");
  Session session({{"FRIM_TEST_TAG", tag}, {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}});
  session.send(0, "mcp_probe_server", {{"transport", "stdio"}, {"command", fixture_cmd("initonly")}});
  session.send(1, "open_in_vscode", {{"path", t.path()}});
  // Both replies are read in whatever order they arrive; neither may be null.
  std::vector<Json> replies = {session.next(), session.next()};
  for (const auto& r : replies) EXPECT_FALSE(r.is_null());
  auto editor = [&] { return processes_with(std::string("sleep") + '\0' + "1778" + '\0', "FRIM_TEST_TAG=" + tag); };
  // Exactly one detached sleep must survive the probe's end.
  EXPECT_EQ(editor().size(), 1u) << "the editor was ended with the probe";
  for (int pid : editor()) ::kill(pid, SIGKILL);
}

// The probe's line reader over a pipe: lines split across reads arrive whole, and a line
// past the cap stops the reading without being passed on.
TEST(McpStdio, LineReaderCapsALine) {
  struct Case {
    std::vector<std::string> writes;
    std::size_t cap;
    bool ok;
    std::vector<std::string> lines;
  } cases[] = {
      {{"ab", "c\nde", "f\n", "tail"}, 10, true, {"abc", "def", "tail"}},
      {{"0123456789\nx"}, 10, true, {"0123456789", "x"}},
      {{"short\n", "0123456789", "A\nnever"}, 10, false, {"short"}},
      {{"01234", "56789A"}, 10, false, {}},
  };
  // Traced with cap 10, a line of exactly 10 bytes passes, and an unterminated last line is still
  // delivered at end of input. Eleven bytes without a newline stop the reading with false, the
  // long line is not passed on, and nothing after it arrives.
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writer closes its end after the last write, which is what ends the reader's input.
    std::thread writer([&c, fd = fds[1]] {
      for (const auto& w : c.writes) {
        EXPECT_EQ(::write(fd, w.data(), w.size()), static_cast<ssize_t>(w.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // separate reads
      }
      ::close(fd);
    });
    std::vector<std::string> got;
    // The callback returns true to keep reading; read_lines returns false once a line passes the
    // cap.
    bool ok = process::read_lines(
        fds[0],
        [&](std::string_view line) {
          got.emplace_back(line);
          return true;
        },
        c.cap);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(ok, c.ok) << c.writes[0];
    EXPECT_EQ(got, c.lines) << c.writes[0];
  }
  // A server that never ends a line is left at the cap rather than read for the whole
  // deadline: the probe answers and the server is gone.
  const std::string tag = "mcp-zero-" + std::to_string(::getpid());
  // cat /dev/zero never writes a newline, so the probe meets the line cap. The tag, as an extra
  // argument, makes this cat findable, and it must be gone when the probe answers.
  Json r = probe("stdio", "cat /dev/zero " + tag);
  EXPECT_EQ(r["connected"], false);
  EXPECT_TRUE(processes_with(tag).empty());
}

// A server that floods its output is killed once the probe has read its bound, instead
// of being read, and kept, for the whole 4 s.
TEST(McpStdio, AFloodingServerLeavesTheProbesMemoryBounded) {
  const std::string tag = "mcp-flood-" + std::to_string(::getpid());
  // The peak is taken by a small parent of its own: a child this test started would be
  // charged this test's own peak (the kernel counts the memory it was spawned from).
  process::Options o;
  // A small Python parent runs the driver with the probe's arguments, lets its reply line through,
  // waits with wait4, and then prints the child's peak resident size on the next line.
  o.argv = {"python3",
            "-c",
            "import os, subprocess, sys\n"
            "p = subprocess.Popen(sys.argv[1:])\n"
            "print(os.wait4(p.pid, 0)[2].ru_maxrss, flush=True)\n",
            FRIM_INVOKE,
            "mcp_probe_server",
            Json({{"transport", "stdio"}, {"command", "yes " + tag}}).dump()};
  // The whole run may take up to 60 s; the probe itself gives up after 4 s.
  auto out = process::run(o, {.timeout = std::chrono::milliseconds(60000)});
  ASSERT_TRUE(out.has_value());
  auto nl = out->out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out->out;
  // yes prints lines but never a JSON-RPC answer, so the probe ends with the 4 s timeout message
  // naming only "yes".
  EXPECT_EQ(
      out->out.substr(0, nl),
      R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"No MCP JSON-RPC initialize response from 'yes' within 4s"})j");
  // ru_maxrss is read as KiB, so the peak must stay under 100 × 1024 KiB, that is 100 MiB.
  EXPECT_LT(std::stol(out->out.substr(nl + 1)), 100 * 1024) << "peak KiB of the probing process";
  EXPECT_TRUE(wait_until([&] { return processes_with(tag).empty(); }));
}

// One fixture server is shared by every McpHttp test, created before the first and deleted after
// the last.
class McpHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FixtureServer(); }
  static void TearDownTestSuite() { delete server; }
  static FixtureServer* server;
};
FixtureServer* McpHttp::server = nullptr;

TEST_F(McpHttp, Transports) {
  struct Case {
    std::string path;
    std::string reply;
  } cases[] = {
      {"/mcp/json",
       R"j({"connected":true,"toolsCount":2,"toolNames":["alpha","beta"],"serverName":"fixture-http","message":"MCP HTTP handshake succeeded · fixture-http (2 tools)"})j"},
      {"/mcp/sse",
       R"j({"connected":true,"toolsCount":2,"toolNames":["alpha","beta"],"serverName":"fixture-http","message":"MCP HTTP handshake succeeded · fixture-http (2 tools)"})j"},
      {"/mcp/toolsfail",
       R"j({"connected":true,"toolsCount":0,"toolNames":[],"serverName":"fixture-http","message":"MCP HTTP handshake succeeded · fixture-http (0 tools)"})j"},
      {"/mcp/unauthorized",
       R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"MCP initialize failed (HTTP 401): "})j"},
      {"/mcp/error500",
       R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"MCP initialize failed (HTTP 500): )j" +
           std::string(120, 'x') + R"j("})j"},
      {"/mcp/htmlerror",
       R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"MCP initialize failed (HTTP 404): Error Cannot POST /sse"})j"},
      {"/mcp/multiline",
       R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"MCP initialize failed (HTTP 503): Service unavailable: retry later"})j"},
      {"/mcp/noresult",
       R"j({"connected":false,"toolsCount":0,"toolNames":[],"serverName":null,"message":"Endpoint did not return a valid MCP JSON-RPC initialize result"})j"},
  };
  // The URL is padded to show it is trimmed. JSON and event-stream answers both connect, and a
  // failed tools/list still connects with 0 tools. A non-2xx status gives "MCP initialize failed
  // (HTTP n): " followed by one line of text from the body, 120 x's here. A 2xx reply without a
  // result has its own message.
  for (const auto& c : cases) EXPECT_EQ(probe("http", "  " + server->url(c.path) + " \n").dump(), c.reply) << c.path;

  // /mcp/bodies returns the request bodies the fixture received; the first three must be the
  // initialize request, the notification and the tools request, exactly as built.
  auto bodies = invoke("http_get", {{"url", server->url("/mcp/bodies")}, {"headers", Json::array()}});
  Json sent = Json::parse(bodies.reply["body"].get<std::string>());
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], net::mcp_initialize_request());
  EXPECT_EQ(sent[1], net::mcp_initialized_notification());
  EXPECT_EQ(sent[2], net::mcp_tools_request());
}

TEST_F(McpHttp, RequestFailures) {
  // A non-http URL gets the HTTP check's message, and a closed port gives HTTP 0 with curl's
  // exit-7 text.
  EXPECT_EQ(probe("http", "ftp://127.0.0.1/mcp")["message"], "Only http:// and https:// endpoints are permitted");
  std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/mcp";
  Json r = probe("http", closed);
  EXPECT_EQ(r["connected"], false);
  EXPECT_THAT(r["message"].get<std::string>(), ::testing::StartsWith("MCP initialize failed (HTTP 0): curl: (7)"));
}

// The real server from the npm registry, installed by the test set-up (tests/net/mcp).
class RealMcpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = fixture("mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
    // A missing package fails the test rather than skipping it.
    if (!fs::exists(bin)) GTEST_FAIL() << "run `npm ci` in tests/net/mcp first";
  }
  std::string bin;
};

TEST_F(RealMcpServer, StdioHandshakeListsItsTools) {
  Json r = probe("stdio", "node " + bin + " stdio");
  EXPECT_EQ(r["connected"], true);
  EXPECT_EQ(r["serverName"], "mcp-servers/everything");
  // Only a lower bound on the tool count and one known tool name are checked, so they hold however
  // many tools the package lists.
  EXPECT_GE(r["toolsCount"].get<int>(), 5);
  EXPECT_THAT(r["toolNames"].get<std::vector<std::string>>(), ::testing::Contains("echo"));
  EXPECT_EQ(r["message"], "MCP stdio handshake verified · mcp-servers/everything (" +
                              std::to_string(r["toolsCount"].get<int>()) + " tools)");
}

TEST_F(RealMcpServer, ThroughNpxLeavesNoServerBehind) {
  // npx starts the server as a child of its own: both must be gone after the probe.
  process::Options o;
  o.argv = {
      FRIM_INVOKE, "mcp_probe_server",
      Json({{"transport", "stdio"}, {"command", "npx --offline --no-install mcp-server-everything stdio"}}).dump()};
  o.cwd = fixture("mcp");
  const std::string tag = "FRIM_TEST_TAG=npx-" + std::to_string(::getpid());
  // tag is the whole "FRIM_TEST_TAG=npx-<pid>" entry. Only the part after '=' is set in the
  // environment, while the full entry is what processes_with matches.
  o.env_set = {{"FRIM_TEST_TAG", tag.substr(tag.find('=') + 1)}};
  auto out = process::run(o);
  ASSERT_TRUE(out.has_value());
  Json reply = Json::parse(out->out);
  EXPECT_EQ(reply["connected"], true) << out->out;
  EXPECT_EQ(reply["serverName"], "mcp-servers/everything");
  // Both npx and the server it started must carry the tag and be gone.
  EXPECT_TRUE(wait_until([&] { return processes_with("mcp-server-everything", tag).empty(); }));
}

TEST_F(RealMcpServer, StreamableHttpHandshake) {
  // closed_port picks a port with no listener, and the server is told to use it through PORT.
  int port = closed_port();
  process::Options o;
  o.argv = {"node", bin, "streamableHttp"};
  o.env_set = {{"PORT", std::to_string(port)}};
  o.stdout_mode = process::Sink::Null;
  o.stderr_mode = process::Sink::Null;
  auto child = process::Child::spawn(o);
  ASSERT_TRUE(child.has_value());
  // Polls with 200 ms connects for up to 20 s until the server accepts.
  ASSERT_TRUE(wait_until([&] { return net::tcp_connects("127.0.0.1", static_cast<std::uint16_t>(port), 200ms); }, 20s));
  Json r = probe("http", "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  // The server is killed and reaped before any expectation, so a failure cannot leave it running.
  child->kill_tree(SIGKILL);
  child->wait();
  EXPECT_EQ(r["connected"], true) << r.dump();
  EXPECT_EQ(r["serverName"], "mcp-servers/everything");
  // The server keeps sessions: the later requests must carry the session of the first
  // answer, or the server refuses them; and it registers some of its tools only once the
  // initialized notification came. So the probe sees over HTTP what it sees over stdio.
  Json stdio = probe("stdio", "node " + bin + " stdio");
  ASSERT_EQ(stdio["connected"], true) << stdio.dump();
  // Over both transports the tool names must match in full, in order.
  EXPECT_EQ(r["toolNames"], stdio["toolNames"]) << r.dump();
  EXPECT_GT(r["toolsCount"].get<int>(), 0) << r.dump();
  EXPECT_EQ(r["message"], fmt::format("MCP HTTP handshake succeeded · mcp-servers/everything ({} tools)",
                                      r["toolsCount"].get<int>()));
}

}  // namespace
}  // namespace frim::net_test
