#include "held_index.hpp"

#include <algorithm>

namespace crdt::detail {
namespace {
void sort_spans(std::span<HeldSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const HeldSpan& a, const HeldSpan& b) {
    return a.actor != b.actor ? a.actor < b.actor : a.counter < b.counter;
  });
}
}  // namespace

bool HeldRuns::sorted(OpId id, std::span<const HeldSpan>& out) {
  auto it = std::lower_bound(texts_.begin(), texts_.end(), id,
                             [](const Text& t, OpId want) { return t.id < want; });
  if (it == texts_.end() || it->id != id) return false;
  const std::span<HeldSpan> spans(spans_.data() + it->begin, it->end - it->begin);
  if (!it->sorted) sort_spans(spans);
  it->sorted = true;
  out = spans;
  return true;
}

HeldIndex::Text& HeldIndex::text_of(OpId obj) {
  auto [it, fresh] = texts_.try_emplace(obj);
  Text& t = it->second;
  if (!fresh) return t;
  const Object* o = state_.find(obj);
  if (!o || o->type != ObjType::Text || !o->tombstone_chars) return t;
  t.object = o;
  if (runs_ && runs_->sorted(obj, t.spans)) return t.indexed = true, t;
  if (!worth_indexing(history_bytes_, o->seq->total())) return t;
  HeldRuns walked;
  walked.expect(history_bytes_);
  walked.start(obj, o->seq->total());
  o->seq->for_each_run([&](const Run& r) { walked.add(r); });
  t.own = std::move(walked).take();
  sort_spans(t.own);
  t.spans = t.own;
  t.indexed = true;
  return t;
}

Held HeldIndex::check(OpId obj, OpId first, OpId left, OpId right, std::u32string_view text) {
  Text& t = text_of(obj);
  if (!t.object || text.empty()) return Held::No;
  return t.indexed ? in_index(t, first, left, right, text) : search(obj, first, left, right, text);
}

Held HeldIndex::ends(OpId first, std::size_t width) const {
  // The author's later ops all come after its last one: past it, nothing
  // can go on from the insert.
  return first.counter() + width >= state_.last_end_op(first.actor_index()) ? Held::ByWidth
                                                                            : Held::Whole;
}

Held HeldIndex::search(OpId obj, OpId first, OpId left, OpId right, std::u32string_view text) {
  OpId l, r;
  if (!insert_from_state(state_, obj, first, text.size(), l, r, buf_) || l != left || r != right ||
      buf_ != text)
    return Held::No;
  // Whether the next element goes on from this insert's last.
  const OpId next(first.counter() + text.size(), first.actor_index());
  if (insert_from_state(state_, obj, next, 1, l, r, buf_) &&
      l == OpId(next.counter() - 1, next.actor_index()) && r == right)
    return Held::ByWidth;
  return ends(first, text.size());
}

Held HeldIndex::in_index(Text& t, OpId first, OpId left, OpId right, std::u32string_view text) {
  const std::u32string& chars = t.object->chars;
  const std::uint32_t actor = first.actor_index();
  const std::span<const HeldSpan> spans = t.spans;
  const auto holds_first = [&](const HeldSpan& s) {
    return s.actor == actor && s.counter <= first.counter() && first.counter() - s.counter < s.len;
  };
  // The span holding `first`: mostly the one where the insert before ended,
  // as an author's ops come in order; else the last one that starts at or
  // before it.
  auto it = spans.begin() + static_cast<std::ptrdiff_t>(t.resume);
  if (it == spans.end() || !holds_first(*it)) {
    it = std::upper_bound(spans.begin(), spans.end(), std::pair(actor, first.counter()),
                          [](const std::pair<std::uint32_t, std::uint64_t>& k, const HeldSpan& s) {
                            return k.first != s.actor ? k.first < s.actor : k.second < s.counter;
                          });
    if (it == spans.begin()) return Held::No;
    --it;
  }
  if (it->actor != actor || first.counter() - it->counter >= it->len) return Held::No;
  // Element by element as insert_from_state goes: the first names the
  // origins, each later one must follow the one before it under the same
  // right origin, and the characters must be the insert's.
  std::uint64_t off = first.counter() - it->counter;
  const OpId first_left = off == 0 ? it->left : OpId(first.counter() - 1, actor);
  if (first_left != left || it->right != right) return Held::No;
  for (std::uint64_t k = 0;;) {
    const std::uint64_t n = std::min<std::uint64_t>(it->len - off, text.size() - k);
    if (std::uint64_t{it->content} + off + n > chars.size() ||
        !std::equal(text.data() + k, text.data() + k + n, chars.data() + it->content + off))
      return Held::No;
    k += n;
    off += n;
    const std::uint64_t next = first.counter() + k;
    if (off == it->len) {
      // The next element, if the state has it, starts the next span.
      ++it;
      off = 0;
      if (it == spans.end() || it->actor != actor || it->counter != next) {
        if (k < text.size()) return Held::No;
        break;
      }
    }
    t.resume = static_cast<std::size_t>(it - spans.begin());
    const bool follows = (off != 0 || it->left == OpId(next - 1, actor)) && it->right == right &&
                         std::uint64_t{it->content} + off < chars.size();
    if (k == text.size()) {
      // Whether an element goes on from the insert's last: only when none can
      // may the insert be written by its kind alone (see history_body).
      if (follows) return Held::ByWidth;
      break;
    }
    if (!follows) return Held::No;
  }
  return ends(first, text.size());
}

}  // namespace crdt::detail
