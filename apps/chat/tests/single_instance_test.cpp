// A second start of the window asks the running program over its automation
// endpoint; a real endpoint answers here from a host that plays each kind of
// running program.

#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "vesk_actions/automation.hpp"
#include "vesk_actions/automation_endpoint.hpp"

namespace chat {
namespace {

namespace fs = std::filesystem;

class RunningProgram final : public vesk_actions::AutomationHost {
 public:
  explicit RunningProgram(vesk_actions::RaiseOutcome outcome) : outcome_(outcome) {}
  std::vector<vesk_actions::Resource> resource_roots() override { return {}; }
  std::optional<vesk_actions::Resource> resolve_resource(std::string_view) override {
    return std::nullopt;
  }
  base::Status perform(const vesk_actions::EncodedAction&) override { return {}; }
  vesk_actions::ControlOutcome run_control(const vesk_actions::ControlInvocation&) override {
    return vesk_actions::ControlOutcome::NotHandled;
  }
  base::Result<vesk_actions::SearchPage> search(std::string_view, std::string_view,
                                                std::size_t) override {
    return base::make_error("no search");
  }
  nlohmann::json accessibility_tree() override { return nlohmann::json::object(); }
  vesk_actions::RaiseOutcome raise_window(std::string_view document) override {
    asked_for = std::string(document);
    ++raised;
    return outcome_;
  }

  std::string asked_for;
  std::atomic<int> raised{0};

 private:
  vesk_actions::RaiseOutcome outcome_;
};

// An endpoint at a scratch path, served from a thread as a frame loop would.
class Endpoint {
 public:
  Endpoint(const std::string& path, RunningProgram& host) : host_(host) {
    auto listened = vesk_actions::AutomationEndpoint::listen(path);
    EXPECT_TRUE(listened.ok()) << (listened.ok() ? "" : listened.error());
    endpoint_ = std::move(listened).value();
    thread_ = std::thread([this] {
      while (!stop_) {
        endpoint_->serve(host_);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~Endpoint() {
    stop_ = true;
    thread_.join();
  }

 private:
  RunningProgram& host_;
  std::unique_ptr<vesk_actions::AutomationEndpoint> endpoint_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("single-instance-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    socket_ = (dir_ / "run" / "vesk-chat" / "automation.sock").string();
    vars_ = {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
             {"VESK_CHAT_DATA", (dir_ / "data").string()}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  Environment env() const {
    Environment e;
    e.var = [vars = vars_](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return e;
  }
  std::optional<int> start(std::vector<std::string> args = {}) {
    out_.str("");
    err_.str("");
    return hand_over_to_running_instance("vesk-chat", args, env(), out_, err_);
  }

  fs::path dir_;
  std::string socket_;
  std::map<std::string, std::string> vars_;
  std::ostringstream out_, err_;
};

TEST_F(SingleInstance, EachRunningProgramGetsItsAnswer) {
  struct Case {
    vesk_actions::RaiseOutcome outcome;
    std::optional<int> code;  // none: the start goes on to open its own window
    const char* said;         // on standard output for 0, on standard error for 1
  };
  const Case cases[] = {
      {vesk_actions::RaiseOutcome::Raised, 0, "already running; its window was brought"},
      {vesk_actions::RaiseOutcome::NoWindow, 1, "already running without a window (--serve)"},
      {vesk_actions::RaiseOutcome::OtherDocument, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    RunningProgram host(c.outcome);
    Endpoint endpoint(socket_, host);
    EXPECT_EQ(start(), c.code) << static_cast<int>(c.outcome);
    EXPECT_EQ(host.raised, 1);
    EXPECT_EQ(host.asked_for, (dir_ / "data").string());
    const std::string said = c.code == 0 ? out_.str() : err_.str();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

TEST_F(SingleInstance, NothingRunningOrNotAskedGoesOn) {
  // No endpoint at all, and a stale socket file nobody listens at.
  EXPECT_EQ(start(), std::nullopt);
  fs::create_directories(fs::path(socket_).parent_path());
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_EQ(start(), std::nullopt);
  fs::remove(socket_);

  // Only a start that opens the window asks; a shot or --serve never does.
  RunningProgram host(vesk_actions::RaiseOutcome::Raised);
  Endpoint endpoint(socket_, host);
  EXPECT_EQ(start({"--shot", "narrow", "--output", "x.png"}), std::nullopt);
  EXPECT_EQ(start({"--serve"}), std::nullopt);
  EXPECT_EQ(start({"--bogus"}), std::nullopt);  // the framework says what is wrong
  EXPECT_EQ(host.raised, 0);

  // The endpoint named by VESK_AUTOMATION_SOCKET wins; a relative runtime
  // directory names none.
  vars_["XDG_RUNTIME_DIR"] = "relative/run";
  EXPECT_EQ(automation_socket(env(), "vesk-chat"), std::nullopt);
  vars_["VESK_AUTOMATION_SOCKET"] = socket_;
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(host.raised, 1);
}

}  // namespace
}  // namespace chat
