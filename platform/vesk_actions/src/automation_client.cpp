/*
 * Builds and sends requests to the automation endpoint from the client side. parse_command_line
 * turns command words into a CommandLine holding an optional socket path and a JSON request with
 * id 1, a method and params. connect_endpoint opens a stream connection to a Unix socket path, and
 * exchange writes one request as a newline-terminated JSON line and waits for one
 * newline-terminated JSON object in reply. usage_text lists the words that parse_command_line
 * accepts.
 */
#include "vesk_actions/automation_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/unique_fd.hpp"
#include "detail.hpp"

namespace vesk_actions {
namespace {

using nlohmann::json;

// Upper bound on buffered reply bytes in exchange; once the unframed input grows past it, the
// exchange fails instead of buffering without limit.
constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

// Accepts only text that from_chars consumes completely as a base-10 integer: "12" gives 12, while
// "12x" or " 12" return false. A leading minus is accepted, so negative depths and limits pass
// this check.
bool parse_int(const std::string& text, std::int64_t& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

// The path is turned into a socket address first, so a path that does not fit fails before any
// socket is made. On success the descriptor is released to the caller, who must close it; on any
// failure UniqueFd closes it.
base::Result<int> connect_endpoint(const std::string& path) {
  const sockaddr_un addr = VESK_TRY(detail::unix_socket_address(path));
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::make_error(std::string("socket: ") + std::strerror(errno));
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return base::make_error("cannot reach " + path + ": " + std::strerror(errno));
  }
  return fd.release();
}

base::Result<json> exchange(int fd, const json& request, std::chrono::milliseconds timeout) {
  // Serialises on a single line (indent -1) and replaces invalid UTF-8 instead of throwing, so the
  // newline appended next is the only line break and frames the request.
  std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace);
  line.push_back('\n');
  std::size_t sent = 0;
  // send may write only part of the line, so loop until every byte is out; MSG_NOSIGNAL turns a
  // closed peer into an EPIPE error instead of a signal.
  while (sent < line.size()) {
    const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::make_error(std::string("send: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  // The timeout covers only the wait for the reply and is counted from after the request is fully
  // sent.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string in;
  for (;;) {
    // Only the first complete line is used; anything received after its newline is dropped when
    // the function returns.
    const auto nl = in.find('\n');
    if (nl != std::string::npos) {
      json reply = json::parse(in.substr(0, nl), nullptr, false);
      if (reply.is_discarded() || !reply.is_object()) {
        return base::make_error("the endpoint answered something that is not a JSON object");
      }
      return reply;
    }
    // The remaining time is recomputed on each pass, so interrupted or empty polls do not extend
    // the deadline; e.g. a 5000 ms timeout with 4200 ms already spent polls for 800 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return base::make_error("no answer before the timeout");
    pollfd pfd{fd, POLLIN, 0};
    const int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll that times out (r == 0) loops back to the deadline check above, which then reports
    // the timeout.
    if (r <= 0) continue;
    char buf[8192];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return base::make_error("the endpoint closed the connection");
    if (n < 0) return base::make_error(std::string("recv: ") + std::strerror(errno));
    in.append(buf, static_cast<std::size_t>(n));
    // The check runs after each append, so the buffer can pass kMaxReplyBytes by at most one
    // 8192-byte read before the call fails.
    if (in.size() > kMaxReplyBytes) return base::make_error("the answer is too large");
  }
}

// Reads the words in order: an optional leading --socket PATH, then a command and its arguments.
// Each known command sets a method name and params; raw instead passes its JSON object through.
// Any error names the problem, and no request is produced.
base::Result<CommandLine> parse_command_line(const std::vector<std::string>& all) {
  CommandLine out;
  std::vector<std::string> args = all;
  if (args.size() >= 2 && args[0] == "--socket") {
    out.socket_path = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return base::make_error("no command given");
  const std::string cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  json params = json::object();
  std::string method;
  // Checks the count of positional words left after option words are removed, within lo..hi
  // inclusive; e.g. invoke allows 2 or 3.
  auto need = [&](std::size_t lo, std::size_t hi) -> base::Status {
    if (rest.size() < lo || rest.size() > hi) {
      return base::make_error("wrong number of arguments for " + cmd);
    }
    return {};
  };
  if (cmd == "ping" || cmd == "tree") {
    VESK_TRY_STATUS(need(0, 0));
    method = cmd == "ping" ? "ping" : "accessibility.tree";
  } else if (cmd == "list") {
    VESK_TRY_STATUS(need(0, 1));
    method = "resources.list";
    if (!rest.empty()) {
      std::int64_t depth = 0;
      if (!parse_int(rest[0], depth)) return base::make_error("depth must be a number");
      params["depth"] = depth;
    }
  } else if (cmd == "resolve") {
    VESK_TRY_STATUS(need(1, 1));
    method = "resources.resolve";
    params["address"] = rest[0];
  } else if (cmd == "invoke") {
    // --confirm may appear anywhere after invoke; it is removed before counting, so "invoke
    // --confirm a:b delete" still has two positional words.
    std::erase_if(rest, [&](const std::string& a) {
      if (a != "--confirm") return false;
      params["confirm"] = true;
      return true;
    });
    VESK_TRY_STATUS(need(2, 3));
    method = "actions.invoke";
    params["address"] = rest[0];
    params["action"] = rest[1];
    if (rest.size() == 3) params["value"] = rest[2];
  } else if (cmd == "control") {
    if (rest.empty()) return base::make_error("wrong number of arguments for control");
    method = "controls.run";
    params["name"] = rest[0];
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == "--focus") {
        params["action"] = "focus";
      } else if (rest[i] == "--text" && i + 1 < rest.size()) {
        params["action"] = "set-text";
        params["text"] = rest[++i];
      } else {
        return base::make_error("unknown control option " + rest[i]);
      }
    }
  } else if (cmd == "search") {
    method = "search";
    std::string query;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // An option is taken only when a value follows it; otherwise the word, e.g. a trailing
      // --limit, joins the query. Query words are joined by single spaces, so "search two words"
      // gives "two words".
      if (rest[i] == "--cursor" && i + 1 < rest.size()) {
        params["cursor"] = rest[++i];
      } else if (rest[i] == "--limit" && i + 1 < rest.size()) {
        std::int64_t limit = 0;
        if (!parse_int(rest[++i], limit)) return base::make_error("limit must be a number");
        params["limit"] = limit;
      } else {
        if (!query.empty()) query.push_back(' ');
        query += rest[i];
      }
    }
    if (query.empty()) return base::make_error("search needs words to look for");
    params["query"] = query;
  } else if (cmd == "invite" || cmd == "replication" || cmd == "raise") {
    VESK_TRY_STATUS(need(0, 0));
    method = cmd == "invite" ? "invite" : cmd == "raise" ? "window.raise" : "replication.status";
  } else if (cmd == "join") {
    VESK_TRY_STATUS(need(1, 1));
    method = "join";
    params["ticket"] = rest[0];
  } else if (cmd == "raw") {
    VESK_TRY_STATUS(need(1, 1));
    json raw = json::parse(rest[0], nullptr, false);
    if (raw.is_discarded() || !raw.is_object()) return base::make_error("raw needs a JSON object");
    // raw returns early, so its object is sent as written apart from an id added when it has none.
    if (!raw.contains("id")) raw["id"] = 1;
    out.request = std::move(raw);
    return out;
  } else {
    return base::make_error("unknown command " + cmd);
  }
  out.request = json{{"id", 1}, {"method", method}, {"params", std::move(params)}};
  return out;
}

std::string usage_text(const std::string& program) {
  return "usage: " + program +
         " [--socket PATH] COMMAND\n"
         "  ping\n"
         "  list [DEPTH]                          the resource tree\n"
         "  resolve ADDRESS                       one resource with its actions\n"
         "  invoke ADDRESS ACTION [TEXT] [--confirm]\n"
         "  control NAME [--focus | --text TEXT]  run a semantic control\n"
         "  search WORDS... [--cursor C] [--limit N]\n"
         "  tree                                  the accessibility tree\n"
         "  invite                                a one-time ticket for another device\n"
         "  join TICKET                           replicate with the device that invited\n"
         "  replication                           this device's key, members and links\n"
         "  raise                                 bring the window to the front\n"
         "  raw JSON                              send one request as written\n";
}

}  // namespace vesk_actions
