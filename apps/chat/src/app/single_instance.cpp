/*
 * Lets a second start of the window hand over to a program already listening at the automation
 * endpoint. hand_over_to_running_instance parses the command line and resolves the endpoint with
 * automation_socket. Only for a window launch does it ask ask_running_instance to raise the
 * running window for the workspace document's folder. The kind of answer then picks one of three
 * outcomes: start normally, exit 0, or exit 1 with a message on err.
 */
#include "app/single_instance.hpp"

#include <unistd.h>

#include <chrono>
#include <variant>

#include "app/config.hpp"
#include "vesk_actions/automation_client.hpp"
#include "vesk_ui/launch.hpp"

namespace chat {

namespace {

// A running window answers between frames; a loaded machine may take a
// while, and a launch that gives up too soon would fail on the locked document.
constexpr std::chrono::milliseconds kAnswerTimeout{10000};

}  // namespace

InstanceAnswer ask_running_instance(const std::string& socket,
                                    const std::filesystem::path& document_folder) {
  // A failed connect means nobody listens, so the answer is None and the caller opens its own
  // window.
  auto fd = vesk_actions::connect_endpoint(socket);
  if (!fd.ok()) return {RunningInstance::None, fd.error()};
  nlohmann::json request = {{"id", 1}, {"method", "window.raise"}};
  if (!document_folder.empty()) request["params"] = {{"document", document_folder.string()}};
  // One request with id 1 and method window.raise is sent. The document parameter is left out when
  // the folder is empty, so any running window may answer.
  auto reply = vesk_actions::exchange(*fd, request, kAnswerTimeout);
  ::close(*fd);
  // A listener that accepted the connection but gave no reply within kAnswerTimeout counts as
  // Unanswered, carrying the exchange's error.
  if (!reply.ok()) return {RunningInstance::Unanswered, reply.error()};
  if (reply->value("ok", false)) return {RunningInstance::Raised, {}};
  std::string code, message;
  // Only an error object is read. A missing or non-object error leaves code and message empty,
  // which ends in Unanswered with "no reason given".
  if (const auto e = reply->find("error"); e != reply->end() && e->is_object()) {
    code = e->value("code", std::string());
    message = e->value("message", std::string());
  }
  if (code == "no-window") return {RunningInstance::Headless, message};
  if (code == "other-document") return {RunningInstance::OtherDocument, message};
  return {RunningInstance::Unanswered, message.empty() ? std::string("no reason given") : message};
}

std::optional<std::string> automation_socket(const Environment& env, std::string_view program) {
  // A set, non-empty VESK_AUTOMATION_SOCKET wins. Otherwise XDG_RUNTIME_DIR=/run/user/1000 and
  // program "chat" give /run/user/1000/chat/automation.sock.
  if (auto p = env.var("VESK_AUTOMATION_SOCKET"); p && !p->empty()) return *p;
  const auto runtime = env.var("XDG_RUNTIME_DIR");
  // Only an absolute runtime directory, as the endpoint itself insists.
  if (!runtime || runtime->empty() || runtime->front() != '/') return std::nullopt;
  return (std::filesystem::path(*runtime) / program / "automation.sock").string();
}

std::optional<int> hand_over_to_running_instance(std::string_view program,
                                                 std::span<const std::string> args,
                                                 const Environment& env, std::ostream& out,
                                                 std::ostream& err) {
  const auto command = vesk_ui::launch::parse_command_line(args);
  // Only a command that opens the window can hand over; other commands and unparsable command
  // lines start normally.
  if (!command.ok() || !std::holds_alternative<vesk_ui::launch::RunWindow>(*command))
    return std::nullopt;
  const auto socket = automation_socket(env, program);
  if (!socket) return std::nullopt;
  std::filesystem::path folder;
  // Without a workspace document path the folder stays empty, so the request names no document.
  if (auto doc = workspace_document_path(env)) folder = doc->parent_path();
  const auto answer = ask_running_instance(*socket, folder);
  switch (answer.kind) {
    // Nobody listening and a program holding another document both mean this start goes on
    // normally.
    case RunningInstance::None:
    case RunningInstance::OtherDocument:
      return std::nullopt;
    case RunningInstance::Raised:
      out << program << ": already running; its window was brought to the front\n";
      return 0;
    case RunningInstance::Headless:
      err << program << ": " << program
          << " is already running without a window (--serve) and holds the document; "
             "reach it with vesk-chat-ctl, or stop it to open the window\n";
      return 1;
    case RunningInstance::Unanswered:
      err << program << ": another " << program << " listens at " << *socket
          << " but did not answer (" << answer.detail << ")\n";
      return 1;
  }
  // Reached only when the kind holds a value outside the listed enumerators.
  return std::nullopt;
}

}  // namespace chat
