/*
 * Tests the chunked video stream between VideoStreamSender and VideoStreamReceiver. The sender
 * encodes each RGBA picture into data chunks plus a parity chunk, and the receiver reassembles
 * them, repairs a single lost chunk and decodes the pictures in order. After an unrepairable loss
 * it skips to the next key frame. The tests also cover sender restarts, rate limiting, size
 * errors, header validation and bounded receiver state. stream_pictures() produces every chunk of
 * each picture: the first from offer_frame() and the rest drained with next_chunk().
 */
#include <gtest/gtest.h>

#include "test_pattern.hpp"
#include "vesk_callstream/stream_receiver.hpp"
#include "vesk_callstream/stream_sender.hpp"

namespace {

using namespace vesk_callstream::session;
using vesk_callstream::FrameError;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 320×240 RGBA is 307200 bytes, the size named in the wrong-size error below.
constexpr std::uint32_t kW = 320, kH = 240;

VideoStreamSender make_sender(std::uint32_t w = kW, std::uint32_t h = kH) {
  auto made = VideoStreamSender::create(w, h, 30);
  if (auto* e = std::get_if<FrameError>(&made)) ADD_FAILURE() << e->display_text();
  return std::move(std::get<VideoStreamSender>(made));
}

// Every chunk of each picture, one picture per 33 ms of the given clock.
std::vector<std::vector<std::vector<std::uint8_t>>> stream_pictures(VideoStreamSender& sender,
                                                                    std::uint32_t pictures) {
  std::vector<std::vector<std::vector<std::uint8_t>>> out;
  const auto start = Clock::now();
  for (std::uint32_t t = 0; t < pictures; ++t) {
    // Offers are spaced 34 ms apart, just over one 30 fps interval, so the sender never refuses a
    // picture as too early.
    auto result = sender.offer_frame(callstream_test::pattern(kW, kH, t), start + t * 34ms);
    std::vector<std::vector<std::uint8_t>> chunks;
    if (auto* c = std::get_if<SendChunk>(&result)) chunks.push_back(std::move(c->bytes));
    EXPECT_TRUE(std::holds_alternative<SendChunk>(result)) << "picture " << t;
    while (auto more = sender.next_chunk()) chunks.push_back(std::move(*more));
    out.push_back(std::move(chunks));
  }
  return out;
}

TEST(VideoStream, EveryPictureArrivesIntactInOrder) {
  auto sender = make_sender();
  VideoStreamReceiver receiver;
  auto pictures = stream_pictures(sender, 40);
  std::uint32_t t = 0;
  for (auto& chunks : pictures) {
    // Each picture needs at least one data chunk plus the parity chunk.
    ASSERT_GE(chunks.size(), 2u) << "data and parity";
    std::vector<vesk_callstream::VideoFrame> got;
    for (auto& c : chunks)
      for (auto& f : receiver.push(c)) got.push_back(std::move(f));
    ASSERT_EQ(got.size(), 1u) << "picture " << t;
    // The decoded picture must match the pattern for the same t to at least 32 dB PSNR.
    EXPECT_GE(callstream_test::psnr(callstream_test::pattern(kW, kH, t), got[0]), 32.0);
    ++t;
  }
  EXPECT_EQ(receiver.stats().pictures_lost, 0u);
}

// Whichever single chunk of a picture is lost (first, middle, last data
// chunk or the parity), no picture is lost at all.
TEST(VideoStream, AnySingleLostChunkCostsNoPicture) {
  // The indices 0 and 1 are the first two chunks. -2 maps to the last data chunk and -1 to the
  // parity: with 5 chunks that is index 3 and index 4.
  for (int which : {0, 1, -2, -1}) {
    auto sender = make_sender();
    VideoStreamReceiver receiver;
    auto pictures = stream_pictures(sender, 12);
    int shown = 0;
    for (std::size_t p = 0; p < pictures.size(); ++p) {
      auto& chunks = pictures[p];
      const std::size_t drop =
          which >= 0 ? std::size_t(which) : chunks.size() - std::size_t(-which);
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Only picture 5 loses a chunk, so all 12 pictures showing means that chunk was rebuilt
        // from the others.
        if (p == 5 && i == drop) continue;
        shown += static_cast<int>(receiver.push(chunks[i]).size());
      }
    }
    EXPECT_EQ(shown, 12) << "dropped chunk " << which;
    EXPECT_EQ(receiver.stats().pictures_lost, 0u);
  }
}

TEST(VideoStream, APictureBeyondRepairSkipsToTheNextKeyFrameAndTheStreamGoesOn) {
  auto sender = make_sender();
  VideoStreamReceiver receiver;
  auto pictures = stream_pictures(sender, 70);  // key frames at 0, 30 and 60
  std::vector<std::uint32_t> shown;
  for (std::uint32_t p = 0; p < pictures.size(); ++p) {
    auto& chunks = pictures[p];
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      // With two chunks missing from one picture, the single parity chunk cannot rebuild the
      // picture.
      if (p == 10 && i < 2) continue;  // two chunks: parity cannot help
      if (p == 40) continue;           // a whole picture dropped by a full queue
      if (!receiver.push(chunks[i]).empty()) shown.push_back(p);
    }
  }
  std::vector<std::uint32_t> expected;
  for (std::uint32_t p = 0; p < 70; ++p)
    if (p < 10 || (p >= 30 && p < 40) || p >= 60) expected.push_back(p);
  EXPECT_EQ(shown, expected);
}

TEST(VideoStream, ARestartedSenderIsANewStream) {
  // One receiver serves both runs, so the second sender's pictures must be accepted as a fresh
  // stream rather than refused as out of order.
  VideoStreamReceiver receiver;
  for (int run = 0; run < 2; ++run) {
    auto sender = make_sender();
    int shown = 0;
    for (auto& chunks : stream_pictures(sender, 3))
      for (auto& c : chunks) shown += static_cast<int>(receiver.push(c).size());
    EXPECT_EQ(shown, 3) << "run " << run;
  }
}

TEST(VideoStream, FramesFasterThanTheRateAreNotTaken) {
  auto sender = make_sender();
  const auto t0 = Clock::now();
  const auto frame = callstream_test::pattern(kW, kH, 0);
  ASSERT_TRUE(std::holds_alternative<SendChunk>(sender.offer_frame(frame, t0)));
  // The picture's remaining chunks come first, whatever is offered.
  const std::size_t waiting = sender.waiting_chunks();
  ASSERT_GE(waiting, 1u);
  for (std::size_t i = 0; i < waiting; ++i)
    EXPECT_TRUE(std::holds_alternative<SendChunk>(sender.offer_frame(frame, t0 + 1ms)));
  // At 10 ms the next picture is still earlier than a 33 ms interval, so the frame is not taken.
  // At 33 ms a new one is taken, which makes two sent.
  EXPECT_TRUE(std::holds_alternative<NotOffered>(sender.offer_frame(frame, t0 + 10ms)));
  EXPECT_TRUE(std::holds_alternative<SendChunk>(sender.offer_frame(frame, t0 + 33ms)));
  EXPECT_EQ(sender.frames_sent(), 2u);
}

TEST(VideoStream, AWrongSizedFrameIsAnErrorWithAText) {
  auto sender = make_sender();
  std::vector<std::uint8_t> wrong(100);
  auto result = sender.offer_frame(wrong, Clock::now());
  ASSERT_TRUE(std::holds_alternative<FrameError>(result));
  EXPECT_EQ(std::get<FrameError>(result).display_text(),
            "a captured frame does not have the expected size (100 bytes, expected 307200)");
  // A width of 1281 is refused when the sender is created.
  EXPECT_TRUE(std::holds_alternative<FrameError>(VideoStreamSender::create(1281, 960, 30)));
}

TEST(VideoStream, MalformedChunksAreRefused) {
  const std::vector<std::uint8_t> picture(5000, 0xab);
  auto chunks = make_chunks(7, 3, true, picture);
  ASSERT_EQ(chunks.size(), 5u);  // four data chunks and the parity
  ASSERT_TRUE(parse_chunk(chunks[0]));
  ASSERT_TRUE(parse_chunk(chunks[4]));
  EXPECT_TRUE(parse_chunk(chunks[4])->header.parity);
  struct Case {
    const char* what;
    std::size_t chunk, at;
    std::uint8_t value;
    bool truncate;
  };
  // Each case either overwrites one byte at offset `at` of chunk `chunk` or drops that chunk's
  // last byte, and every altered chunk must fail to parse.
  for (const Case c :
       {Case{"magic", 0, 0, 'X', false}, Case{"version", 0, 1, 2, false},
        Case{"count zero", 0, 12, 0, false}, Case{"count 65", 0, 12, 65, false},
        Case{"index past parity", 0, 10, 9, false}, Case{"parity flag on data", 0, 14, 3, false},
        Case{"unknown flag", 0, 14, 5, false}, Case{"size beyond limit", 0, 18, 0xff, false},
        Case{"one byte short", 1, 0, 0, true}}) {
    auto bytes = chunks[c.chunk];
    if (c.truncate)
      bytes.pop_back();
    else
      bytes[c.at] = c.value;
    EXPECT_FALSE(parse_chunk(bytes)) << c.what;
  }
  // Together with the truncation case, this shows the chunk length must match exactly in both
  // directions.
  auto longer = chunks[2];
  longer.push_back(0);
  EXPECT_FALSE(parse_chunk(longer)) << "one byte too many";
  EXPECT_FALSE(parse_chunk(std::vector<std::uint8_t>(18, 'V'))) << "shorter than a header";
}

TEST(VideoStream, HostileChunksNeverGrowTheReceiver) {
  VideoStreamReceiver receiver;
  const std::vector<std::uint8_t> picture(3000, 1);
  // Many pictures, each with one chunk only: never completed, never decoded.
  for (std::uint32_t f = 0; f < 1000; ++f)
    EXPECT_TRUE(receiver.push(make_chunks(1, f, false, picture)[0]).empty());
  EXPECT_GE(receiver.stats().pictures_lost, 990u);
}

}  // namespace
