/*
 * Keeps the device membership list inside the CRDT document. The list is a map under kMembersKey
 * at the root, keyed by each member's public key in text form. Each entry is itself a map holding
 * a name, an address as JSON, who added the member and when. Readers skip entries whose key text
 * does not parse or whose value is not a map, so one damaged entry does not hide the others.
 * put_member creates both maps on first use and writes only the fields whose stored value differs.
 */
#include "vesk_sync/members.hpp"

namespace vesk_sync {

namespace {

constexpr std::string_view kName = "name";
constexpr std::string_view kAddress = "address";
constexpr std::string_view kAddedBy = "added_by";
constexpr std::string_view kAddedAt = "added_at";
// An address names a handful of interfaces; anything longer is not ours.
constexpr std::size_t kMaxAddressText = 8192;

// Yields nullopt both when the root has no members entry and when that entry is not a map;
// has_members treats either case as "not replicating yet".
std::optional<crdt::ObjId> members_map(const crdt::Document& doc) {
  const auto v = doc.get(crdt::ObjId::root(), kMembersKey);
  return v ? v->object(crdt::ObjType::Map) : std::nullopt;
}

// A missing key and a non-string value both read as an empty string, so callers cannot tell an
// absent field from an empty one.
std::string text_of(const crdt::Document& doc, crdt::ObjId map, std::string_view key) {
  const auto v = doc.get(map, key);
  const std::string* s = v ? v->str() : nullptr;
  return s ? *s : std::string();
}

std::optional<Member> read_entry(const crdt::Document& doc, crdt::ObjId members,
                                 const std::string& hex) {
  auto key = quic::PublicKey::from_text(hex);
  // Entries under keys that are not valid public-key text are skipped instead of failing the whole
  // read.
  if (!key.ok()) return std::nullopt;
  const auto entry = doc.get(members, hex);
  const auto obj = entry ? entry->object(crdt::ObjType::Map) : std::nullopt;
  if (!obj) return std::nullopt;
  Member m;
  m.key = *key;
  m.name = text_of(doc, *obj, kName);
  // Start with a bare address naming the member's own key, so a rejected stored address still
  // leaves a usable identity.
  m.address.id = m.key;
  const std::string addr = text_of(doc, *obj, kAddress);
  // The stored address is used only if it parses and names this entry's own key; an entry cannot
  // point dialling for one key at another key's address.
  if (!addr.empty() && addr.size() <= kMaxAddressText) {
    if (auto parsed = quic::PeerAddress::from_json(addr); parsed.ok() && parsed->id == m.key)
      m.address = std::move(parsed).value();
  }
  m.added_by = text_of(doc, *obj, kAddedBy);
  // An absent added_at keeps the default, and a value that is not an integer reads as 0.
  if (const auto at = doc.get(*obj, kAddedAt)) m.added_at = at->i64().value_or(0);
  return m;
}

base::Status put_if_different(crdt::Document& doc, crdt::ObjId map, std::string_view key,
                              crdt::Scalar value) {
  const auto now = doc.get(map, key);
  // Equal scalars are not rewritten, so re-recording an unchanged member adds no operations;
  // ensure_self relies on this when it commits only if pending_ops is above zero.
  if (now && !now->is_object() && now->scalar() == value) return {};
  return doc.put(map, key, std::move(value));
}

}  // namespace

std::vector<Member> read_members(const crdt::Document& doc) {
  std::vector<Member> out;
  const auto members = members_map(doc);
  if (!members) return out;
  // Members come back in the order doc.keys gives them.
  for (const auto& hex : doc.keys(*members))
    if (auto m = read_entry(doc, *members, hex)) out.push_back(std::move(*m));
  return out;
}

std::optional<Member> find_member(const crdt::Document& doc, const quic::PublicKey& key) {
  const auto members = members_map(doc);
  if (!members) return std::nullopt;
  // Looks up by the key's text form, which is the same form put_member writes under.
  return read_entry(doc, *members, key.to_text());
}

bool has_members(const crdt::Document& doc) {
  return members_map(doc).has_value();
}

base::Status put_member(crdt::Document& doc, const Member& member) {
  auto members = members_map(doc);
  if (!members)
    members = VESK_TRY(doc.put_object(crdt::ObjId::root(), kMembersKey, crdt::ObjType::Map));
  const std::string hex = member.key.to_text();
  const auto entry = doc.get(*members, hex);
  auto obj = entry ? entry->object(crdt::ObjType::Map) : std::nullopt;
  // An entry that exists but is not a map is replaced by a fresh map.
  if (!obj) obj = VESK_TRY(doc.put_object(*members, hex, crdt::ObjType::Map));
  quic::PeerAddress address = member.address;
  // Forces the stored address to name the member's own key, which is the condition read_entry
  // checks when reading it back.
  address.id = member.key;
  VESK_TRY_STATUS(put_if_different(doc, *obj, kName, member.name));
  VESK_TRY_STATUS(put_if_different(doc, *obj, kAddress, address.to_json()));
  VESK_TRY_STATUS(put_if_different(doc, *obj, kAddedBy, member.added_by));
  VESK_TRY_STATUS(put_if_different(doc, *obj, kAddedAt, member.added_at));
  return {};
}

}  // namespace vesk_sync
