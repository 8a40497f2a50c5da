#pragma once
// Inviting another device to the document this process opened, and joining
// one that invited this device: the calls the automation endpoint's "invite"
// and "join" make, for an application's own entries. UI thread. Each answers
// an error a user can read when the process does not replicate.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesk_ui::replication {

// A one-time ticket for another device, valid ten minutes.
base::Result<std::string> invite();
// Presents the ticket to its inviter without waiting for the answer.
base::Status begin_join(std::string_view ticket);
// Nothing while the answer of the join begun last is awaited; then its
// outcome, once (an error when no join is under way).
std::optional<base::Status> join_outcome();

}  // namespace vesk_ui::replication
