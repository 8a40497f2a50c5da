/*
 * Implements the line protocol declared in the header. parse_request turns one text line into an
 * AutomationRequest. answer_request dispatches on the method name, reads typed parameters and
 * calls the host, then turns the outcome into one reply line. Every handler reports problems
 * through one shared optional RequestError that is set only while empty, so the first problem
 * found is the one returned. If it is set, reply_error is used instead of reply_ok, whatever
 * result was built.
 */
#include "vesk_actions/automation.hpp"

#include <utility>

namespace vesk_actions {
namespace {

using nlohmann::json;

// code is a fixed token a client can branch on, such as "bad-request", "not-found" or
// "confirm-required"; message is text for people.
struct RequestError {
  std::string code;
  std::string message;
};

// Small typed readers so that every method reports a wrong parameter the same way.
std::optional<std::string> string_param(const json& params, const char* key, bool required,
                                        std::optional<RequestError>& error) {
  // Absent and null count as the same. A missing required parameter is an error; a missing
  // optional one just gives nullopt.
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) {
    if (required && !error)
      error = RequestError{"bad-request", std::string("missing parameter ") + key};
    return std::nullopt;
  }
  // A present value of the wrong type is an error even for an optional parameter.
  if (!it->is_string()) {
    if (!error)
      error = RequestError{"bad-request", std::string("parameter ") + key + " must be a string"};
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::int64_t> int_param(const json& params, const char* key,
                                      std::optional<RequestError>& error) {
  auto it = params.find(key);
  // Integers are never required. A float such as 2.5 fails is_number_integer and is reported.
  if (it == params.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) {
    if (!error)
      error = RequestError{"bad-request", std::string("parameter ") + key + " must be an integer"};
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

bool bool_param(const json& params, const char* key, std::optional<RequestError>& error) {
  auto it = params.find(key);
  // An absent or null flag means false, so "confirm" must be sent explicitly as true.
  if (it == params.end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    if (!error)
      error =
          RequestError{"bad-request", std::string("parameter ") + key + " must be true or false"};
    return false;
  }
  return it->get<bool>();
}

json spec_to_json(const ActionSpec& spec) {
  json out = {
      {"name", spec.name()}, {"label", spec.label()}, {"destructive", spec.is_destructive()}};
  if (const auto& p = spec.parameter()) {
    out["parameter"] = {{"key", p->key},
                        {"label", p->label},
                        {p->is_default ? "default" : "placeholder", p->placeholder}};
  }
  return out;
}

json invoke(AutomationHost& host, const json& params, std::optional<RequestError>& error) {
  // All four parameters are read before any check, so a type error in any of them wins over
  // resolving the resource.
  const auto address = string_param(params, "address", true, error);
  const auto action = string_param(params, "action", true, error);
  const auto value = string_param(params, "value", false, error);
  const bool confirm = bool_param(params, "confirm", error);
  if (error) return nullptr;
  const auto resource = host.resolve_resource(*address);
  if (!resource) {
    error = RequestError{"not-found", "no resource at " + *address};
    return nullptr;
  }
  const ActionSpec* spec = resource->find_action(*action);
  if (!spec) {
    error = RequestError{"not-found", "resource " + *address + " has no action " + *action};
    return nullptr;
  }
  // Text sent to an action without a parameter is refused, never silently dropped.
  if (value && !spec->parameter()) {
    error = RequestError{"bad-request", "action " + *action + " takes no text"};
    return nullptr;
  }
  // Agents act without a dialog in between, so a destructive action must say
  // explicitly that it means it.
  if (spec->is_destructive() && !confirm) {
    error = RequestError{"confirm-required",
                         "action " + *action + " is destructive; repeat it with confirm set"};
    return nullptr;
  }
  ActionArgs args;
  // Explicit text wins. Without it, only a default is filled in; a mere placeholder leaves "value"
  // unset.
  if (value) {
    args.set("value", *value);
  } else if (spec->parameter() && spec->parameter()->is_default) {
    // A default text is what an untouched field would hold.
    args.set("value", spec->parameter()->placeholder);
  }
  const EncodedAction encoded = spec->encode(args);
  auto performed = host.perform(encoded);
  if (!performed.ok()) {
    error = RequestError{"failed", performed.error()};
    return nullptr;
  }
  // kind comes from the encoded action, so the client learns how the host treated it.
  return json{{"kind", encoded.kind}, {"label", spec->label()}};
}

json run_control(AutomationHost& host, const json& params, std::optional<RequestError>& error) {
  const auto name = string_param(params, "name", true, error);
  const auto action_name = string_param(params, "action", false, error);
  const auto text = string_param(params, "text", false, error);
  if (error) return nullptr;
  // Activate is the default. A named action overrides it, and text alone implies SetText; the text
  // is passed either way.
  ControlInvocation invocation{*name, SemanticAction::Activate, text.value_or("")};
  if (action_name) {
    const auto action = semantic_action_from_name(*action_name);
    if (!action) {
      error = RequestError{"bad-request", "unknown semantic action " + *action_name};
      return nullptr;
    }
    invocation.action = *action;
  } else if (text) {
    invocation.action = SemanticAction::SetText;
  }
  switch (host.run_control(invocation)) {
    case ControlOutcome::Handled:
      return json{{"handled", true}};
    case ControlOutcome::Queued:
      // Queued is a success without effect yet, so handled is false and queued is true.
      return json{{"handled", false}, {"queued", true}};
    case ControlOutcome::NotHandled:
      break;
  }
  // Reached only for NotHandled.
  error = RequestError{"not-handled", "no control named " + *name + " is on screen"};
  return nullptr;
}

json search(AutomationHost& host, const json& params, std::optional<RequestError>& error) {
  const auto query = string_param(params, "query", true, error);
  const auto cursor = string_param(params, "cursor", false, error);
  const auto limit = int_param(params, "limit", error);
  if (error) return nullptr;
  // limit must lie between 1 and kMaxPageSize, and defaults to 20 when absent; cursor defaults to
  // empty.
  if (limit && (*limit < 1 || *limit > static_cast<std::int64_t>(SearchCatalog::kMaxPageSize))) {
    error = RequestError{"bad-request", "limit must be between 1 and " +
                                            std::to_string(SearchCatalog::kMaxPageSize)};
    return nullptr;
  }
  auto page =
      host.search(*query, cursor.value_or(""), static_cast<std::size_t>(limit.value_or(20)));
  if (!page.ok()) {
    error = RequestError{"failed", page.error()};
    return nullptr;
  }
  json results = json::array();
  for (const auto& r : page->results) {
    results.push_back({{"section", r.section},
                       {"title", r.title},
                       {"subtitle", r.subtitle},
                       {"address", r.action_address},
                       {"score", r.score}});
  }
  json out = {{"total", page->total}, {"results", std::move(results)}};
  // next_cursor is always present, as null when the host gives none.
  out["next_cursor"] = page->next_cursor ? json(*page->next_cursor) : json(nullptr);
  return out;
}

}  // namespace

base::Result<AutomationRequest> parse_request(std::string_view line) {
  // Parsing with exceptions off returns a discarded value for bad JSON instead of throwing.
  json parsed = json::parse(line, nullptr, false);
  if (parsed.is_discarded()) return base::make_error("request is not valid JSON");
  if (!parsed.is_object()) return base::make_error("request must be a JSON object");
  AutomationRequest request;
  // The id is copied as any JSON value; without one it stays null and the reply echoes null.
  if (auto it = parsed.find("id"); it != parsed.end()) request.id = *it;
  auto method = parsed.find("method");
  if (method == parsed.end() || !method->is_string()) {
    return base::make_error("request needs a method name");
  }
  request.method = method->get<std::string>();
  // A null params counts as absent and keeps the default empty object.
  if (auto it = parsed.find("params"); it != parsed.end() && !it->is_null()) {
    if (!it->is_object()) return base::make_error("params must be a JSON object");
    request.params = *it;
  }
  return request;
}

std::string reply_ok(const json& id, json result) {
  // An indent of -1 gives a single line with no trailing newline. replace swaps invalid UTF-8 in
  // host text for a replacement character rather than throwing.
  return json{{"id", id}, {"ok", true}, {"result", std::move(result)}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

std::string reply_error(const json& id, std::string_view code, std::string_view message) {
  return json{{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

json resource_to_json(const Resource& resource, int depth) {
  json actions = json::array();
  for (const auto& spec : resource.actions()) actions.push_back(spec_to_json(spec));
  json out = {{"address", resource.address().encode()},
              {"kind", resource.address().kind},
              {"label", resource.label()},
              {"actions", std::move(actions)}};
  json children = json::array();
  // depth 0 gives an empty children array, but child_count still reports the real number. A
  // negative depth is passed down unchanged, so every level is included; depth 2 stops two levels
  // down.
  if (depth != 0) {
    for (const auto& child : resource.children()) {
      children.push_back(resource_to_json(child, depth < 0 ? depth : depth - 1));
    }
  }
  out["children"] = std::move(children);
  out["child_count"] = resource.children().size();
  return out;
}

std::string answer_request(AutomationHost& host, const AutomationRequest& request) {
  std::optional<RequestError> error;
  json result;
  // result stays null unless a branch sets it; when error is set it is never sent.
  const auto& m = request.method;
  const auto& params = request.params;
  if (m == "ping") {
    result = json{{"pong", true}};
  } else if (m == "resources.list") {
    // No depth means -1, which lists every root's whole tree.
    const auto depth = int_param(params, "depth", error);
    if (!error) {
      result = json::array();
      for (const auto& root : host.resource_roots()) {
        result.push_back(resource_to_json(root, static_cast<int>(depth.value_or(-1))));
      }
    }
  } else if (m == "resources.resolve") {
    const auto address = string_param(params, "address", true, error);
    if (!error) {
      if (auto resource = host.resolve_resource(*address)) {
        // A resolved resource is shown with its direct children only.
        result = resource_to_json(*resource, 1);
      } else {
        error = RequestError{"not-found", "no resource at " + *address};
      }
    }
  } else if (m == "actions.invoke") {
    result = invoke(host, params, error);
  } else if (m == "controls.run") {
    result = run_control(host, params, error);
  } else if (m == "search") {
    result = search(host, params, error);
  } else if (m == "accessibility.tree") {
    // The host's tree is passed through as it is, with nothing to fail.
    result = host.accessibility_tree();
  } else if (m == "invite") {
    if (auto ticket = host.invite(); ticket.ok()) {
      result = json{{"ticket", *ticket}};
    } else {
      error = RequestError{"failed", ticket.error()};
    }
  } else if (m == "join") {
    const auto ticket = string_param(params, "ticket", true, error);
    if (!error) {
      if (auto joined = host.join(*ticket); joined.ok()) {
        result = json{{"joined", true}};
      } else {
        error = RequestError{"failed", joined.error()};
      }
    }
  } else if (m == "replication.status") {
    if (auto status = host.replication_status(); status.ok()) {
      result = std::move(status).value();
    } else {
      error = RequestError{"failed", status.error()};
    }
  } else if (m == "window.raise") {
    const auto document = string_param(params, "document", false, error);
    if (!error) {
      // A missing document is passed as an empty string, which the header describes as "does not
      // know".
      switch (host.raise_window(document.value_or(""))) {
        case RaiseOutcome::Raised:
          result = json{{"raised", true}};
          break;
        case RaiseOutcome::NoWindow:
          error = RequestError{"no-window", "the running program has no window (--serve)"};
          break;
        case RaiseOutcome::OtherDocument:
          error = RequestError{"other-document", "the running program has another document open"};
          break;
      }
    }
  } else {
    error = RequestError{"unknown-method", "unknown method " + m};
  }
  // An error wins even if a branch already built a result.
  if (error) return reply_error(request.id, error->code, error->message);
  return reply_ok(request.id, std::move(result));
}

}  // namespace vesk_actions
