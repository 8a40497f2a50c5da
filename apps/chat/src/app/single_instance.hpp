#pragma once
// One window per document: a second start of the window finds the first one
// through its automation endpoint and asks it to come to the front, instead
// of failing on the document the first one holds.

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "app/environment.hpp"

namespace chat {

enum class RunningInstance : unsigned char {
  None,           // nobody answers at the endpoint: open the window here
  Raised,         // the running window came to the front
  Headless,       // the running program serves the document without a window
  OtherDocument,  // the running program has another document open
  Unanswered,     // something listens but gave no usable answer
};

struct InstanceAnswer {
  RunningInstance kind = RunningInstance::None;
  std::string detail;  // why, for Unanswered
};

// Asks whoever listens at `socket` to raise its window for `document_folder`
// (empty: any).
InstanceAnswer ask_running_instance(const std::string& socket,
                                    const std::filesystem::path& document_folder);

// The automation endpoint a program named `program` listens at:
// VESK_AUTOMATION_SOCKET, else $XDG_RUNTIME_DIR/<program>/automation.sock.
std::optional<std::string> automation_socket(const Environment& env, std::string_view program);

// For main, before the framework takes over: when the command line opens the
// window and a running instance answers for the same document, says what
// happened and answers the exit code (0 when its window came forward).
// Nothing: go on and start normally.
std::optional<int> hand_over_to_running_instance(std::string_view program,
                                                 std::span<const std::string> args,
                                                 const Environment& env, std::ostream& out,
                                                 std::ostream& err);

}  // namespace chat
