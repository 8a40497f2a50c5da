/*
 * Moves ops between the change encoding and the column form. `OpColumnWriter::put_encoded` reads
 * one encoded op and spreads its fields over seven column writers, asking the `HeldCheck` whether
 * a text insert can drop its origins and text; `write_to` then appends the columns in a fixed
 * order. `OpColumnReader::read_from` takes the columns back in that same order, and each `get`
 * decodes one op. Both sides keep `prev_obj_` and `prev_right_`, so ops must be read in exactly
 * the order they were written.
 */
#include "op_columns.hpp"

namespace crdt::detail {
namespace {

// Op kinds only a saved history has: a text insert the state holds, and a
// removal whose spans after the first are written from the span before.
constexpr std::uint8_t kHeldText = kMaxOpKind + 1, kChainedRemove = kMaxOpKind + 2,
                       kHeldWhole = kMaxOpKind + 3;

// 0: none; otherwise actor + 1, then the distance back from the op's own id.
void put_rel(Writer& w, OpId id, std::uint64_t counter) {
  // A counter of 0 is written as a lone 0. Otherwise the actor goes first, then a signed delta,
  // which is small for nearby ids: for an op at counter 10 and an id at 9, the delta is 1.
  if (id.counter() == 0) return w.uvar(0);
  w.uvar(std::uint64_t{id.actor_index()} + 1);
  w.svar(static_cast<std::int64_t>(counter - id.counter()));
}

bool is_insert(OpKind k) {
  return k == OpKind::Insert || k == OpKind::InsertObject || k == OpKind::InsertText;
}
bool has_pred(OpKind k) {
  return k == OpKind::Put || k == OpKind::PutObject || k == OpKind::DeleteKey || k == OpKind::Set ||
         k == OpKind::SetObject;
}

}  // namespace

void OpColumnWriter::put_obj(OpId obj) {
  // A 0 repeats the previous object only when that object was not none, so the reader can reject a
  // repeat that has nothing to repeat. A 1 means none; anything else is the actor plus 2, followed
  // by the absolute counter.
  if (obj == prev_obj_ && obj.counter() != 0) {
    obj_.uvar(0);
  } else if (obj.counter() == 0) {
    obj_.uvar(1);
  } else {
    obj_.uvar(std::uint64_t{obj.actor_index()} + 2);
    obj_.uvar(obj.counter());
  }
  prev_obj_ = obj;
}

void OpColumnWriter::put_right(OpId right, std::uint64_t counter) {
  // Unlike the object, a repeat here also covers a previous right origin of none.
  if (right == prev_right_) {
    right_.uvar(0);
  } else if (right.counter() == 0) {
    right_.uvar(1);
  } else {
    right_.uvar(std::uint64_t{right.actor_index()} + 2);
    right_.svar(static_cast<std::int64_t>(counter - right.counter()));
  }
  prev_right_ = right;
}

std::uint64_t OpColumnWriter::put_encoded(Reader& r, std::uint64_t counter, std::size_t n_actors,
                                          const HeldCheck& held) {
  // The change encoding puts the counter first and the actor second; an actor out of range marks
  // the reader failed.
  const auto id = [&] {
    const std::uint64_t c = r.uvar();
    if (c == 0) return kNone;
    const std::uint64_t a = r.uvar();
    if (a >= n_actors) r.fail();
    return OpId(c, static_cast<std::uint32_t>(a));
  };
  const auto scalar = [&] { put_scalar(misc_, get_scalar(r)); };
  const auto pred = [&] {
    const std::size_t n = r.count();
    misc_.uvar(n);
    for (std::size_t i = 0; i < n && r.ok(); ++i) put_rel(misc_, id(), counter);
  };
  const std::uint8_t k = r.u8();
  // Kinds above `kMaxOpKind` exist only in snapshots, so finding one in a change means the bytes
  // are malformed.
  if (k > kMaxOpKind) return 0;
  const auto kind = static_cast<OpKind>(k);
  const OpId obj = id();
  std::uint64_t width = 1;
  if (kind == OpKind::InsertText) {
    const OpId ref = id(), right = id();
    const auto raw = r.bytes();
    const std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
    text_buf_.clear();
    if (!r.ok() || raw.empty() || !utf8_to_code_points(s, text_buf_)) return 0;
    const Held how = held(obj, counter, ref, right, text_buf_);
    // `Whole` writes only the kind and the object. `ByWidth` adds the count of code points. `No`
    // writes the origins, the byte length and the raw UTF-8.
    kind_.u8(how == Held::Whole ? kHeldWhole : how == Held::ByWidth ? kHeldText : k);
    put_obj(obj);
    if (how == Held::ByWidth) {
      len_.uvar(text_buf_.size());
    } else if (how == Held::No) {
      put_rel(ref_, ref, counter);
      put_right(right, counter);
      len_.uvar(raw.size());
      text_.raw(raw.data(), raw.size());
    }
    // Each code point is one element, so the width is the code point count, not the byte count.
    return text_buf_.size();
  }
  // Removals are always written in the chained form.
  kind_.u8(kind == OpKind::Remove ? kChainedRemove : k);
  put_obj(obj);
  if (kind <= OpKind::DeleteKey) misc_.str(r.str());
  if (is_insert(kind) || kind == OpKind::Set || kind == OpKind::SetObject)
    put_rel(ref_, id(), counter);
  if (is_insert(kind)) put_right(id(), counter);
  switch (kind) {
    case OpKind::Put:
    case OpKind::Set:
      scalar();
      break;
    case OpKind::Insert: {
      width = r.count();
      len_.uvar(width);
      for (std::uint64_t i = 0; i < width && r.ok(); ++i) scalar();
      break;
    }
    case OpKind::PutObject:
    case OpKind::InsertObject:
    case OpKind::SetObject:
      misc_.u8(r.u8());
      break;
    case OpKind::Remove: {
      // Each span after the first from the one before: backspacing is a run
      // of ones.
      const std::size_t n = r.count(2);
      len_.uvar(n);
      // Each span start is written relative to the start before it. For an op at counter 50 with
      // spans at 40, 39 and 38, the deltas are 10, 1 and 1.
      std::uint64_t base = counter;
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        const OpId start = id();
        put_rel(ref_, start, base);
        base = start.counter();
        len_.uvar(r.uvar());
      }
      break;
    }
    case OpKind::DeleteKey:
    case OpKind::InsertText:
      break;
  }
  if (has_pred(kind)) pred();
  // An `Insert` of no values gives a width of 0, which is reported as malformed.
  return r.ok() && width != 0 ? width : 0;
}

void OpColumnWriter::write_to(Writer& body, std::vector<std::size_t>* breaks) {
  // `read_from` expects this same column order. `breaks` receives the end of each column, for the
  // compressor.
  for (Writer* w : {&kind_, &obj_, &ref_, &right_, &len_, &text_, &misc_}) {
    body.bytes(w->buf());
    if (breaks) breaks->push_back(body.size());
  }
}

bool OpColumnReader::read_from(Reader& body) {
  for (Reader* r : {&kind_, &obj_, &ref_, &right_, &len_, &text_, &misc_})
    *r = Reader(body.bytes());
  return body.ok();
}

// An actor of 0 means none, which is accepted only where `allow_none` is set. Otherwise the actor
// is the index plus 1, and the counter is taken back from the delta.
OpId OpColumnReader::id(Reader& r, std::uint64_t counter, std::size_t n_actors, bool allow_none) {
  const std::uint64_t a = r.uvar();
  if (a == 0) {
    if (!allow_none) r.fail();
    return kNone;
  }
  const std::uint64_t c = counter - static_cast<std::uint64_t>(r.svar());
  if (a > n_actors || c == 0 || c >= kCounterLimit) r.fail();
  return OpId(c, static_cast<std::uint32_t>(a - 1));
}

bool OpColumnReader::get(Op& op, std::uint64_t counter, std::size_t n_actors, std::uint64_t& held) {
  held = 0;
  const std::uint8_t kind = kind_.u8();
  if (!kind_.ok() || kind > kHeldWhole) return false;
  const bool by_width = kind == kHeldText || kind == kHeldWhole, chained = kind == kChainedRemove;
  op.kind = by_width ? OpKind::InsertText : chained ? OpKind::Remove : static_cast<OpKind>(kind);
  const std::uint64_t o = obj_.uvar();
  if (o == 0) {
    // The writer never writes a repeat after none, so seeing one here means the input is damaged.
    if (prev_obj_.counter() == 0) return false;
    op.obj = prev_obj_;
  } else if (o == 1) {
    op.obj = kNone;
  } else {
    const std::uint64_t c = obj_.uvar();
    if (o - 2 >= n_actors || c == 0) return false;
    op.obj = OpId(c, static_cast<std::uint32_t>(o - 2));
  }
  prev_obj_ = op.obj;
  if (by_width) {
    // A held insert returns here, before any ref, right or text column is read. This matches the
    // writer, which wrote nothing to those columns for it.
    held = kind == kHeldWhole ? kWholeInsert : len_.uvar();
    return len_.ok() && obj_.ok() && held != 0 && (held < kCounterLimit || held == kWholeInsert) &&
           op.obj.counter() != 0;
  }
  if (op.kind <= OpKind::DeleteKey) op.key = misc_.str();
  if (is_insert(op.kind) || op.kind == OpKind::Set || op.kind == OpKind::SetObject)
    op.ref = id(ref_, counter, n_actors, is_insert(op.kind));
  if (is_insert(op.kind)) {
    const std::uint64_t r = right_.uvar();
    if (r == 0) {
      op.right = prev_right_;
    } else if (r == 1) {
      op.right = kNone;
    } else {
      const std::uint64_t c = counter - static_cast<std::uint64_t>(right_.svar());
      if (r - 2 >= n_actors || c == 0 || c >= kCounterLimit) return false;
      op.right = OpId(c, static_cast<std::uint32_t>(r - 2));
    }
    if (op.right.counter() != 0 && op.right.actor_index() >= n_actors) return false;
    prev_right_ = op.right;
  }
  switch (op.kind) {
    case OpKind::Put:
    case OpKind::Set:
      op.values.push_back(get_scalar(misc_));
      break;
    case OpKind::Insert: {
      // Capping `n` at the bytes left in `misc_` keeps a damaged count from forcing a huge resize.
      const std::size_t n = len_.count(0);
      if (n == 0 || n > misc_.remaining()) return false;
      op.values.resize(n);
      for (auto& v : op.values) v = get_scalar(misc_);
      break;
    }
    case OpKind::InsertText: {
      // For a text insert that is not held, the length is counted in UTF-8 bytes.
      auto raw = text_.take(len_.uvar());
      if (!text_.ok() || raw.empty()) return false;
      const std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
      if (!utf8_to_code_points(s, op.text)) return false;
      break;
    }
    case OpKind::PutObject:
    case OpKind::InsertObject:
    case OpKind::SetObject: {
      const std::uint8_t t = misc_.u8();
      if (t > 2) return false;
      op.type = static_cast<ObjType>(t);
      break;
    }
    case OpKind::Remove: {
      const std::size_t n = len_.count(0);
      if (n == 0 || n > ref_.remaining()) return false;
      op.spans.resize(n);
      std::uint64_t base = counter;
      for (auto& s : op.spans) {
        s.start = id(ref_, base, n_actors, false);
        // Only the chained kind moves the base forward; older histories give every span relative
        // to the op's own id.
        if (chained) base = s.start.counter();
        const std::uint64_t len = len_.uvar();
        // A span's length must be nonzero and fit in 32 bits.
        if (len == 0 || len > 0xffffffffu) return false;
        s.len = static_cast<std::uint32_t>(len);
      }
      break;
    }
    case OpKind::DeleteKey:
      break;
  }
  if (has_pred(op.kind)) {
    op.pred.resize(misc_.count(1));
    for (auto& p : op.pred) p = id(misc_, counter, n_actors, false);
  }
  // Kinds from `Insert` onward act on a sequence, so they need an object.
  const bool seq_op = op.kind >= OpKind::Insert;
  if (seq_op && op.obj.counter() == 0) return false;
  if ((op.kind == OpKind::Set || op.kind == OpKind::SetObject) && op.ref.counter() == 0)
    return false;
  // Readers record failures without stopping the decode, so every column is checked once at the
  // end.
  for (Reader* r : {&kind_, &obj_, &ref_, &right_, &len_, &text_, &misc_})
    if (!r->ok()) return false;
  return true;
}

}  // namespace crdt::detail
