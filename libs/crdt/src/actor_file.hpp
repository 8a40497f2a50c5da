#pragma once
// The actor a document file is written under on this machine, kept beside the
// file in "<file>.actor" and only touched while the file's lock is held:
//
//   "VESKACTR" | u8 state (0 in use, 1 closed cleanly) | 16 bytes actor |
//   uvar changes the actor had made at that moment | 32 bytes machine | u32 crc32
//
// Reusing one actor keeps the per-actor state of every text and the version
// vector small. It is only safe when nothing the actor made can have been
// lost: the previous session closed cleanly, on this machine, and the file
// still holds exactly the changes it made. Otherwise the caller takes a fresh
// actor. Opening only reads the record: it is marked in use before the
// session's first change, so a session that makes none costs no write.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "crdt/types.hpp"

namespace crdt::detail {

struct ActorClaim {
  ActorId actor{};
  std::uint64_t changes = 0;  // the actor's changes when the session closed
};

// The actor of the last session when it closed cleanly on this machine.
std::optional<ActorClaim> read_actor_file(const std::filesystem::path& doc);
// Records the actor, in use (closed = false) or closed cleanly, atomically
// and durably (temporary file, fsync, rename, fsync of the folder). Only
// called when the record changes: at a session's first commit and at the
// clean close of a session that committed.
bool write_actor_file(const std::filesystem::path& doc, const ActorClaim& claim, bool closed);
// Takes the record away (when it could not be marked in use), durably.
void remove_actor_file(const std::filesystem::path& doc);

}  // namespace crdt::detail
