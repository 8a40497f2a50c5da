/*
 * Rebuilds decoded frames from the chunks of one stream at a time, keyed by frame number. Once a
 * picture has as many chunks as it has data pieces it is completed, with one missing piece rebuilt
 * from the parity. After any loss or gap, pictures are withheld from the decoder until a key frame
 * arrives.
 */
#include "vesk_callstream/stream_receiver.hpp"

namespace vesk_callstream::session {

// A new stream id drops the decoder and every partial picture, and the next picture must be a key
// frame.
void VideoStreamReceiver::restart(std::uint32_t stream) {
  decoder_.reset();
  stream_ = stream;
  last_done_.reset();
  need_key_ = true;
  assembling_.clear();
}

std::optional<std::vector<std::uint8_t>> VideoStreamReceiver::complete(const Assembly& a) const {
  const std::uint16_t count = a.first.count;
  // Any count pieces out of the count + 1 slots are enough, which leaves at most one data piece
  // missing.
  if (a.present < count) return std::nullopt;
  const std::size_t stride = chunk_stride(a.first.size, count);
  // The buffer is zero-filled to stride × count so a short last piece fits, then trimmed to the
  // real size at the end.
  std::vector<std::uint8_t> picture(stride * count, 0);
  std::optional<std::uint16_t> missing;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!a.pieces[i]) {
      missing = i;
      continue;
    }
    std::copy(a.pieces[i]->begin(), a.pieces[i]->end(), picture.begin() + stride * i);
  }
  if (missing) {
    // XOR of the parity with every present piece leaves the missing one.
    const auto& parity = *a.pieces[count];
    auto hole = picture.begin() + stride * *missing;
    std::copy(parity.begin(), parity.end(), hole);
    for (std::uint16_t i = 0; i < count; ++i) {
      if (i == *missing) continue;
      for (std::size_t b = 0; b < a.pieces[i]->size(); ++b) hole[b] ^= (*a.pieces[i])[b];
    }
  }
  picture.resize(a.first.size);
  return picture;
}

std::vector<VideoFrame> VideoStreamReceiver::push(std::span<const std::uint8_t> bytes) {
  std::vector<VideoFrame> out;
  auto chunk = parse_chunk(bytes);
  if (!chunk) {
    ++stats_.chunks_dropped;
    return out;
  }
  const ChunkHeader& h = chunk->header;
  // The first chunk carrying a different stream id resets everything, so a restarted sender is
  // picked up at once.
  if (stream_ != h.stream) restart(h.stream);
  if (last_done_ && h.frame <= *last_done_) {
    ++stats_.chunks_dropped;  // the late parity of a finished picture, or a replay
    return out;
  }
  auto [it, fresh] = assembling_.try_emplace(h.frame);
  Assembly& a = it->second;
  if (fresh) {
    a.first = h;
    // One slot for each data piece plus one for the parity.
    a.pieces.resize(std::size_t{h.count} + 1);
    // When too many pictures are open, the first entry is evicted and counted as lost, and a key
    // frame is required next.
    if (assembling_.size() > kMaxAssemblies) {
      ++stats_.pictures_lost;
      need_key_ = true;
      assembling_.erase(assembling_.begin());
    }
  } else if (a.first.count != h.count || a.first.size != h.size ||
             a.first.key_frame != h.key_frame) {
    ++stats_.chunks_dropped;  // contradicts the picture's other chunks
    return out;
  }
  if (!assembling_.contains(h.frame)) return out;  // it was the oldest and got evicted
  auto& slot = a.pieces[h.index];
  if (slot) {
    ++stats_.chunks_dropped;
    return out;
  }
  slot.emplace(chunk->data.begin(), chunk->data.end());
  ++a.present;
  auto picture = complete(a);
  if (!picture) return out;
  bool rebuilt = false;
  // The picture counts as rebuilt when any data slot was empty, meaning the parity filled it.
  for (std::uint16_t i = 0; i < a.first.count; ++i) rebuilt |= !a.pieces[i].has_value();
  if (rebuilt) ++stats_.pictures_rebuilt;
  const bool key = a.first.key_frame;
  // Chunks arrive in order on one stream, so older unfinished pictures are lost.
  for (auto older = assembling_.begin(); older != it;) {
    ++stats_.pictures_lost;
    older = assembling_.erase(older);
  }
  // The first finished picture of a stream must be frame 0, and every later one must follow the
  // last finished one directly; otherwise a picture was skipped.
  const bool gap = last_done_ ? h.frame != *last_done_ + 1 : h.frame != 0;
  if (gap) need_key_ = true;
  assembling_.erase(it);
  last_done_ = h.frame;
  // Non-key pictures are dropped while a key frame is needed, because they would reference a
  // picture the decoder never got.
  if (need_key_ && !key) return out;
  if (key) need_key_ = false;
  if (!decoder_) decoder_.emplace();
  if (auto frame = decoder_->decode(*picture)) out.push_back(std::move(*frame));
  return out;
}

}  // namespace vesk_callstream::session
