/*
 * Tests the automation endpoint, its client helpers and the request dispatcher against a fake
 * host. EndpointTest adopts one end of a socket pair into a detached endpoint and acts as the
 * frame cycle: call runs exchange on another thread while the test thread keeps calling serve, so
 * every host call happens on the test thread. Other tests write raw lines to check framing, queue
 * limits and wake-ups, listen on a real socket path, parse command words, and call answer_request
 * directly for replication and window raising.
 */
#include "vesk_actions/automation.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "vesk_actions/automation_client.hpp"
#include "vesk_actions/automation_endpoint.hpp"

namespace vesk_actions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A host with one channel resource; it records what reaches it and on which
// thread, so that the tests can see the frame cycle is the only caller.
class FakeHost : public AutomationHost {
 public:
  // Actions the host accepted, in order; perform rejects the open action before it is recorded.
  std::vector<EncodedAction> performed;
  std::vector<ControlInvocation> controls;
  // Ids of the threads that called resource_roots, resolve_resource or perform; the other host
  // methods do not record.
  std::set<std::thread::id> threads;
  // Search index that the search test fills; search pages through it.
  SearchCatalog catalog;

  // A fixed channel at app.channel:c_1 with four actions: post takes a parameter without default,
  // delete is destructive, react has a default parameter, and open encodes an operation that
  // perform rejects. Its one child, Call, lets depth tests see children appear or vanish.
  Resource channel() const {
    Resource r({"app.channel", "c_1"}, "# general");
    r.with_action(ActionSpec("post", "Post message", [](const ActionArgs& a) {
                    return EncodedAction{"app.action", a.text("value").value_or(""), std::nullopt};
                  }).with_parameter("Message", "type a message…"));
    r.with_action(ActionSpec("delete", "Delete channel", [](const ActionArgs&) {
                    return EncodedAction{"app.action", "delete", std::nullopt};
                  }).destructive());
    r.with_action(ActionSpec("react", "React", [](const ActionArgs& a) {
                    return EncodedAction{
                        "app.action", "react " + a.text("value").value_or("<none>"), std::nullopt};
                  }).with_default_parameter("Emoji", "👍"));
    r.with_action(ActionSpec("open", "Open", [](const ActionArgs&) {
      return EncodedAction{"app.operation", "open", OperationType::View};
    }));
    r.with_child(Resource({"app.call", "c_1"}, "Call"));
    return r;
  }
  std::vector<Resource> resource_roots() override {
    threads.insert(std::this_thread::get_id());
    return {channel()};
  }
  std::optional<Resource> resolve_resource(std::string_view address) override {
    threads.insert(std::this_thread::get_id());
    if (address == "app.channel:c_1") return channel();
    return std::nullopt;
  }
  base::Status perform(const EncodedAction& action) override {
    threads.insert(std::this_thread::get_id());
    // Failing here lets a test check that the host's error message is passed through.
    if (action.payload == "open") return base::make_error("conversation no longer exists");
    performed.push_back(action);
    return {};
  }
  ControlOutcome run_control(const ControlInvocation& invocation) override {
    controls.push_back(invocation);
    // Only app.send counts as handled; any other name returns NotHandled, which the client sees as
    // the error code not-handled.
    return invocation.name == "app.send" ? ControlOutcome::Handled : ControlOutcome::NotHandled;
  }
  base::Result<SearchPage> search(std::string_view q, std::string_view cursor,
                                  std::size_t limit) override {
    return catalog.query_page(q, cursor, limit);
  }
  json accessibility_tree() override {
    return json{{"label", "Chat"}, {"children", json::array()}};
  }
};

// One endpoint with a connected client over a socket pair. Requests are
// answered only while `pump` runs the frame-cycle side.
class EndpointTest : public ::testing::Test {
 protected:
  // fds[0] goes to the endpoint through adopt, which takes ownership; the test keeps fds[1] as its
  // client and closes it in TearDown.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto ep = AutomationEndpoint::detached(options());
    ASSERT_TRUE(ep.ok());
    endpoint = std::move(ep).value();
    ASSERT_TRUE(endpoint->adopt(fds[0]).ok());
    client = fds[1];
  }
  void TearDown() override { close(client); }
  // Subclasses override this to build the endpoint with other limits or hooks.
  virtual EndpointOptions options() const { return EndpointOptions{}; }

  // exchange blocks on another thread until its reply line arrives, while this thread calls serve
  // about every millisecond in place of the frame cycle. On failure the test is marked failed and
  // an empty json is returned, so later lookups find null.
  json call(const json& request) {
    auto reply = std::async(std::launch::async, [&] { return exchange(client, request, 5s); });
    while (reply.wait_for(1ms) != std::future_status::ready) endpoint->serve(host);
    auto r = reply.get();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : json();
  }
  // Goes through parse_command_line, so each test also checks that the words map to a request the
  // endpoint accepts.
  json call_words(const std::vector<std::string>& words) {
    auto cmd = parse_command_line(words);
    EXPECT_TRUE(cmd.ok()) << (cmd.ok() ? "" : cmd.error());
    return call(cmd->request);
  }

  FakeHost host;
  std::unique_ptr<AutomationEndpoint> endpoint;
  int client = -1;
};

TEST_F(EndpointTest, ListsResolvesAndInvokesThroughTheClient) {
  auto pong = call_words({"ping"});
  EXPECT_EQ(pong["ok"], true);
  EXPECT_EQ(pong["result"]["pong"], true);

  auto list = call_words({"list"});
  ASSERT_EQ(list["result"].size(), 1u);
  EXPECT_EQ(list["result"][0]["address"], "app.channel:c_1");
  EXPECT_EQ(list["result"][0]["actions"][0]["parameter"]["placeholder"], "type a message…");
  EXPECT_EQ(list["result"][0]["actions"][1]["destructive"], true);
  EXPECT_EQ(list["result"][0]["children"][0]["label"], "Call");
  // Depth 0 lists the root without its children.
  EXPECT_TRUE(call_words({"list", "0"})["result"][0]["children"].empty());

  EXPECT_EQ(call_words({"resolve", "app.channel:c_1"})["result"]["label"], "# general");
  auto missing = call_words({"resolve", "app.channel:gone"});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"]["code"], "not-found");

  auto posted = call_words({"invoke", "app.channel:c_1", "post", "hello 👋"});
  EXPECT_EQ(posted["ok"], true) << posted.dump();
  ASSERT_EQ(host.performed.size(), 1u);
  EXPECT_EQ(host.performed[0].payload, "hello 👋");

  // Without a value, a parameter with a default text gets it; one without
  // a default reaches the encoder absent.
  call_words({"invoke", "app.channel:c_1", "react"});
  call_words({"invoke", "app.channel:c_1", "post"});
  ASSERT_EQ(host.performed.size(), 3u);
  EXPECT_EQ(host.performed[1].payload, "react 👍");
  EXPECT_EQ(host.performed[2].payload, "");

  // The host's error text reaches the client unchanged.
  auto failed = call_words({"invoke", "app.channel:c_1", "open"});
  EXPECT_EQ(failed["error"]["message"], "conversation no longer exists");
  // Every host call recorded so far came through serve on the test thread.
  EXPECT_EQ(host.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(EndpointTest, DestructiveActionsNeedConfirmation) {
  auto refused = call_words({"invoke", "app.channel:c_1", "delete"});
  EXPECT_EQ(refused["error"]["code"], "confirm-required");
  EXPECT_TRUE(host.performed.empty());
  auto done = call_words({"invoke", "app.channel:c_1", "delete", "--confirm"});
  EXPECT_EQ(done["ok"], true);
  ASSERT_EQ(host.performed.size(), 1u);
  EXPECT_EQ(host.performed[0].payload, "delete");
  // Giving a value to delete, which declares no parameter, is expected to be refused as
  // bad-request even when confirmed.
  EXPECT_EQ(
      call_words({"invoke", "app.channel:c_1", "delete", "text", "--confirm"})["error"]["code"],
      "bad-request");
}

TEST_F(EndpointTest, ControlsSearchAndAccessibility) {
  EXPECT_EQ(call_words({"control", "app.send"})["result"]["handled"], true);
  EXPECT_EQ(call_words({"control", "app.offscreen"})["error"]["code"], "not-handled");
  call_words({"control", "app.rename", "--text", "new name"});
  ASSERT_EQ(host.controls.size(), 3u);
  EXPECT_EQ(host.controls[2].action, SemanticAction::SetText);
  EXPECT_EQ(host.controls[2].text, "new name");

  // Five matching entries with addresses m:0 to m:4; a limit of 2 gives a first page with total 5,
  // and following its next_cursor starts at m:2.
  for (int i = 0; i < 5; ++i) {
    host.catalog.insert(
        {"Messages", "release " + std::to_string(i), "", "", "m:" + std::to_string(i)});
  }
  auto page = call_words({"search", "release", "--limit", "2"});
  EXPECT_EQ(page["result"]["total"], 5);
  ASSERT_EQ(page["result"]["results"].size(), 2u);
  auto next = call_words({"search", "release", "--limit", "2", "--cursor",
                          page["result"]["next_cursor"].get<std::string>()});
  EXPECT_EQ(next["result"]["results"][0]["address"], "m:2");
  // parse_command_line accepts a limit of 900, but the endpoint is expected to refuse it as
  // bad-request.
  EXPECT_EQ(call_words({"search", "release", "--limit", "900"})["error"]["code"], "bad-request");
  EXPECT_EQ(call_words({"tree"})["result"]["label"], "Chat");
}

TEST_F(EndpointTest, MalformedRequestsGetErrorRepliesWithoutReachingTheHost) {
  // Each line paired with the code its reply must carry: framing and shape errors give malformed,
  // an unknown method name gives unknown-method, and wrong or missing params for a known method
  // give bad-request.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "malformed"},
      {"[1,2]", "malformed"},
      {R"({"id":1})", "malformed"},
      {R"({"id":1,"method":"search","params":[1]})", "malformed"},
      {R"({"id":1,"method":"nope"})", "unknown-method"},
      {R"({"id":1,"method":"search","params":{"query":7}})", "bad-request"},
      {R"({"id":1,"method":"actions.invoke","params":{"address":"app.channel:c_1"}})",
       "bad-request"},
      {R"({"id":1,"method":"controls.run","params":{"name":"x","action":"poke"}})", "bad-request"},
  };
  for (const auto& [line, code] : cases) {
    const std::string framed = line + "\n";
    ASSERT_EQ(send(client, framed.data(), framed.size(), 0), static_cast<ssize_t>(framed.size()));
    // Reads one reply byte by byte up to its newline while this thread pumps serve; malformed
    // lines are answered by the I/O thread on its own, the other codes only once serve runs.
    auto reply = std::async(std::launch::async, [&] {
      std::string in;
      char c;
      while (recv(client, &c, 1, 0) == 1 && c != '\n') in.push_back(c);
      return json::parse(in);
    });
    while (reply.wait_for(1ms) != std::future_status::ready) endpoint->serve(host);
    const auto r = reply.get();
    EXPECT_EQ(r["ok"], false) << line;
    EXPECT_EQ(r["error"]["code"], code) << line;
  }
  // None of these lines led the host to perform anything.
  EXPECT_TRUE(host.performed.empty());
}

// A host that sleeps between frames must be woken for each queued request,
// and never for lines the endpoint answers itself.
class WakingEndpointTest : public EndpointTest {
 protected:
  EndpointOptions options() const override {
    EndpointOptions o;
    // The endpoint, a base-class member, is destroyed after this class's wakes member, so the
    // callback holds its own shared_ptr copy to keep the counter alive.
    o.on_request = [w = wakes] { w->fetch_add(1); };
    return o;
  }
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
};

// not json is answered by the I/O thread without being queued, so only the two pings count and
// queued() and the wake count should both reach 2. serve is never called, so the loop polls
// queued() for up to about 500 ms.
TEST_F(WakingEndpointTest, QueuedRequestsWakeTheHost) {
  const std::string lines =
      "not json\n"
      R"({"id":1,"method":"ping"})"
      "\n"
      R"({"id":2,"method":"ping"})"
      "\n";
  ASSERT_GT(send(client, lines.data(), lines.size(), 0), 0);
  for (int i = 0; i < 500 && endpoint->queued() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(endpoint->queued(), 2u);
  EXPECT_EQ(wakes->load(), 2);
}

// Before serve the request waits in inbound and the host has seen nothing; the first serve answers
// it, the second finds nothing, and the reply keeps the request's string id.
TEST_F(EndpointTest, RequestsWaitForTheFrameCycle) {
  const std::string line = R"({"id":"a","method":"resources.list"})"
                           "\n";
  ASSERT_GT(send(client, line.data(), line.size(), 0), 0);
  for (int i = 0; i < 200 && endpoint->queued() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(endpoint->queued(), 1u);
  EXPECT_TRUE(host.threads.empty());  // nothing ran off the UI thread
  EXPECT_EQ(endpoint->serve(host), 1u);
  EXPECT_EQ(endpoint->serve(host), 0u);
  std::string in;
  char c;
  while (recv(client, &c, 1, 0) == 1 && c != '\n') in.push_back(c);
  EXPECT_EQ(json::parse(in)["id"], "a");
}

class SmallEndpointTest : public EndpointTest {
  EndpointOptions options() const override {
    EndpointOptions o;
    // Limits small enough that a 1000-byte line and a three-request burst exceed them.
    o.max_request_bytes = 256;
    o.max_queued_requests = 2;
    return o;
  }
};

// With two queue slots, ids 0 and 1 are queued and id 2 gets an immediate busy reply, which is the
// first line the client reads. serve then answers both pings. The unterminated 1000-byte line
// passes 256 bytes, so the endpoint sends too-large and closes; the client reads to end of stream,
// and rest may also hold the ping replies, so only the code is searched for.
TEST_F(SmallEndpointTest, OversizedLinesAreRefusedAndFloodsAreBounded) {
  // Three requests while the frame cycle is away: the third is refused at once.
  std::string burst;
  for (int i = 0; i < 3; ++i)
    burst += R"({"id":)" + std::to_string(i) +
             R"(,"method":"ping"})"
             "\n";
  ASSERT_GT(send(client, burst.data(), burst.size(), 0), 0);
  std::string in;
  char c;
  while (recv(client, &c, 1, 0) == 1 && c != '\n') in.push_back(c);
  auto busy = json::parse(in);
  EXPECT_EQ(busy["id"], 2);
  EXPECT_EQ(busy["error"]["code"], "busy");
  EXPECT_EQ(endpoint->queued(), 2u);
  endpoint->serve(host);

  // A line that never ends past the limit: one error, then the connection closes.
  const std::string huge(1000, 'x');
  ASSERT_GT(send(client, huge.data(), huge.size(), MSG_NOSIGNAL), 0);
  std::string rest;
  for (;;) {
    const ssize_t n = recv(client, &c, 1, 0);
    if (n <= 0) break;
    rest.push_back(c);
  }
  EXPECT_NE(rest.find(R"("code":"too-large")"), std::string::npos) << rest;
}

// listen itself has to create app/ with mode 0700 and the socket with 0600, since only the parent
// directory exists beforehand.
TEST(AutomationEndpointSocket, PrivateSocketThatRefusesToStealALiveOne) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vesk-actions-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);  // stands for the runtime directory
  const std::string path = (dir / "app" / "automation.sock").string();
  {
    auto ep = AutomationEndpoint::listen(path);
    ASSERT_TRUE(ep.ok()) << ep.error();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir / "app").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second listen on the same path finds its probe connection accepted by the live socket and
    // is refused.
    EXPECT_FALSE(AutomationEndpoint::listen(path).ok());

    auto fd = connect_endpoint(path);
    ASSERT_TRUE(fd.ok());
    FakeHost host;
    auto reply = std::async(std::launch::async, [&] {
      return exchange(*fd, json{{"id", 9}, {"method", "ping"}}, 5s);
    });
    while (reply.wait_for(1ms) != std::future_status::ready) (*ep)->serve(host);
    auto r = reply.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["id"], 9);
    close(*fd);
  }
  // Destroying the endpoint unlinks its socket file.
  EXPECT_FALSE(std::filesystem::exists(path));
  // A socket file left by a crash is replaced.
  {
    // bind creates the socket file; closing without listen leaves a file no one accepts on, so
    // listen's probe fails and the file is replaced.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    EXPECT_TRUE(AutomationEndpoint::listen(path).ok());
  }
  std::filesystem::remove_all(dir);
}

// Saves and restores the caller's XDG_RUNTIME_DIR so other tests see it unchanged.
TEST(AutomationEndpointSocket, DefaultPathNeedsTheRuntimeDirectory) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(default_socket_path("vesk-chat").value(), "/run/user/1000/vesk-chat/automation.sock");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(default_socket_path("vesk-chat").ok());
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_FALSE(default_socket_path("vesk-chat").ok());
  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

// Each good case checks the method and the exact params object. The bad ones cover no words, an
// unknown command, non-numeric numbers, too few or too many words, an unknown control option, a
// search with no words, and raw text that is not a JSON object.
TEST(AutomationCommandLine, BuildsRequestsAndRefusesBadWords) {
  struct Case {
    std::vector<std::string> words;
    std::string method;
    json params;
  };
  const Case good[] = {
      {{"ping"}, "ping", json::object()},
      {{"list", "2"}, "resources.list", {{"depth", 2}}},
      {{"resolve", "a:b"}, "resources.resolve", {{"address", "a:b"}}},
      {{"invoke", "a:b", "post", "hi there"},
       "actions.invoke",
       {{"address", "a:b"}, {"action", "post"}, {"value", "hi there"}}},
      {{"invoke", "--confirm", "a:b", "delete"},
       "actions.invoke",
       {{"address", "a:b"}, {"action", "delete"}, {"confirm", true}}},
      {{"control", "chat.send"}, "controls.run", {{"name", "chat.send"}}},
      {{"control", "chat.rename", "--text", "x"},
       "controls.run",
       {{"name", "chat.rename"}, {"action", "set-text"}, {"text", "x"}}},
      {{"search", "two", "words", "--limit", "5"},
       "search",
       {{"query", "two words"}, {"limit", 5}}},
      {{"tree"}, "accessibility.tree", json::object()},
      {{"invite"}, "invite", json::object()},
      {{"join", "vesk-invite:abc"}, "join", {{"ticket", "vesk-invite:abc"}}},
      {{"replication"}, "replication.status", json::object()},
      {{"raise"}, "window.raise", json::object()},
  };
  for (const auto& c : good) {
    auto cmd = parse_command_line(c.words);
    ASSERT_TRUE(cmd.ok()) << c.words[0] << ": " << cmd.error();
    EXPECT_EQ(cmd->request["method"], c.method);
    EXPECT_EQ(cmd->request["params"], c.params) << c.words[0];
  }
  auto with_socket = parse_command_line({"--socket", "/tmp/x.sock", "ping"});
  EXPECT_EQ(with_socket->socket_path, "/tmp/x.sock");
  // raw adds id 1 when its object has none.
  EXPECT_EQ(parse_command_line({"raw", R"({"method":"ping"})"})->request["id"], 1);
  const std::vector<std::vector<std::string>> bad = {{},
                                                     {"fly"},
                                                     {"list", "deep"},
                                                     {"resolve"},
                                                     {"invoke", "a:b"},
                                                     {"control"},
                                                     {"control", "x", "--wat"},
                                                     {"search"},
                                                     {"search", "x", "--limit", "many"},
                                                     {"raw", "[1]"},
                                                     {"join"},
                                                     {"invite", "extra"},
                                                     {"ping", "extra"}};
  for (const auto& words : bad) EXPECT_FALSE(parse_command_line(words).ok()) << words.size();
}

}  // namespace
// Replication methods reach the host's replicator, or say plainly there is none.
TEST(AutomationReplication, InviteAndJoinReachTheHostOrAreRefused) {
  // A plain FakeHost keeps AutomationHost's own invite, which the test expects to refuse with a
  // fixed message.
  FakeHost plain;
  // Runs parse_request and answer_request directly, with no socket or endpoint.
  auto answer = [](AutomationHost& host, const std::string& line) {
    return json::parse(answer_request(host, parse_request(line).value()));
  };
  auto refused = answer(plain, R"({"id":1,"method":"invite"})");
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["error"]["message"], "this program does not replicate its document");

  // Overrides invite and join; join refuses only the ticket vesk-invite:used and records any
  // other.
  struct Replicating : FakeHost {
    std::string joined;
    base::Result<std::string> invite() override { return std::string("vesk-invite:t"); }
    base::Status join(std::string_view ticket) override {
      if (ticket == "vesk-invite:used") return base::make_error("the invitation was already used");
      joined = ticket;
      return {};
    }
  } host;
  EXPECT_EQ(answer(host, R"({"id":1,"method":"invite"})")["result"]["ticket"], "vesk-invite:t");
  EXPECT_TRUE(
      answer(host, R"({"id":1,"method":"join","params":{"ticket":"vesk-invite:t"}})")["ok"]);
  EXPECT_EQ(host.joined, "vesk-invite:t");
  auto used = answer(host, R"({"id":1,"method":"join","params":{"ticket":"vesk-invite:used"}})");
  EXPECT_EQ(used["error"]["message"], "the invitation was already used");
  // join without params gives bad-request and never reaches the host.
  EXPECT_EQ(answer(host, R"({"id":1,"method":"join"})")["error"]["code"], "bad-request");
}

}  // namespace vesk_actions

namespace vesk_actions {
namespace {

// A second launch asks the running program to show its window; the answer
// tells it whether it may exit, must say there is no window, or is not about
// its document at all.
TEST(AutomationRaise, AnswersForEachKindOfHost) {
  // Reports Raised for no document or /data/mine and OtherDocument for any other, recording each
  // document it is asked about.
  struct Windowed : FakeHost {
    std::vector<std::string> asked;
    RaiseOutcome raise_window(std::string_view document) override {
      asked.emplace_back(document);
      return document.empty() || document == "/data/mine" ? RaiseOutcome::Raised
                                                          : RaiseOutcome::OtherDocument;
    }
  } windowed;
  // Keeps AutomationHost's raise_window, which the test expects to answer no-window.
  FakeHost headless;
  auto answer = [](AutomationHost& host, const std::string& line) {
    return nlohmann::json::parse(answer_request(host, parse_request(line).value()));
  };
  struct Case {
    AutomationHost* host;
    const char* line;
    const char* error_code;  // null: raised
  };
  const Case cases[] = {
      {&windowed, R"({"id":1,"method":"window.raise"})", nullptr},
      {&windowed, R"({"id":2,"method":"window.raise","params":{"document":"/data/mine"}})",
       nullptr},
      {&windowed, R"({"id":3,"method":"window.raise","params":{"document":"/data/other"}})",
       "other-document"},
      {&windowed, R"({"id":4,"method":"window.raise","params":{"document":7}})", "bad-request"},
      {&headless, R"({"id":5,"method":"window.raise"})", "no-window"},
  };
  for (const auto& c : cases) {
    const auto reply = answer(*c.host, c.line);
    if (c.error_code) {
      EXPECT_FALSE(reply["ok"].get<bool>()) << c.line;
      EXPECT_EQ(reply["error"]["code"], c.error_code) << c.line;
    } else {
      EXPECT_TRUE(reply["ok"].get<bool>()) << c.line;
      EXPECT_EQ(reply["result"]["raised"], true) << c.line;
    }
  }
  // The request with a non-string document got bad-request before reaching the host, so only three
  // documents were recorded, and an absent document arrives as empty.
  EXPECT_EQ(windowed.asked, (std::vector<std::string>{"", "/data/mine", "/data/other"}));
  EXPECT_EQ(answer(headless, R"({"id":5,"method":"window.raise"})")["error"]["message"],
            "the running program has no window (--serve)");
}

}  // namespace
}  // namespace vesk_actions
