/*
 * Decodes H.264 access units with OpenH264 and returns opaque ARGB pictures. State owns the codec,
 * which is created and initialised with error concealment off; if either step fails, codec stays
 * null and decode always returns nothing. Each decode call feeds one unit through
 * DecodeFrameNoDelay and counts non-error-free statuses. A finished I420 picture is then converted
 * by libyuv into a newly allocated shared buffer.
 */
#include "vesk_callstream/decoder.hpp"

#include <libyuv/convert_argb.h>
#include <wels/codec_api.h>

namespace vesk_callstream::decoder {

struct H264Decoder::State {
  ISVCDecoder* codec = nullptr;
  std::uint64_t errors = 0;

  // On any failure the codec is destroyed and left null, so the destructor and decode only ever
  // see a fully initialised codec or none.
  State() {
    if (WelsCreateDecoder(&codec) != 0 || !codec) {
      codec = nullptr;
      return;
    }
    SDecodingParam p{};
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    p.eEcActiveIdc = ERROR_CON_DISABLE;
    p.uiTargetDqLayer = 0xff;
    if (codec->Initialize(&p) != 0) {
      WelsDestroyDecoder(codec);
      codec = nullptr;
      return;
    }
    int level = WELS_LOG_QUIET;
    codec->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
  }
  ~State() {
    if (codec) {
      codec->Uninitialize();
      WelsDestroyDecoder(codec);
    }
  }
};

H264Decoder::H264Decoder() : state_(std::make_unique<State>()) {}
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

std::uint64_t H264Decoder::errors() const {
  return state_->errors;
}

std::optional<VideoFrame> H264Decoder::decode(std::span<const std::uint8_t> access_unit) {
  State& s = *state_;
  // OpenH264 reads the buffer as int-sized; payloads are bounded far below.
  if (!s.codec || access_unit.empty() || access_unit.size() > (1u << 26)) return std::nullopt;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE rc = s.codec->DecodeFrameNoDelay(
      access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
  // The error is counted even when the same call still yields a picture.
  if (rc != dsErrorFree) ++s.errors;
  // An iBufferStatus other than 1 means no picture is ready from this unit.
  if (info.iBufferStatus != 1 || !planes[0] || !planes[1] || !planes[2]) return std::nullopt;
  const auto& sys = info.UsrData.sSystemBuffer;
  // Bounding both sides before allocating caps the buffer at 4096 × 4096 × 4 bytes, which is 64
  // MiB.
  if (sys.iWidth <= 0 || sys.iHeight <= 0 ||
      static_cast<std::uint32_t>(sys.iWidth) > kMaxVideoDimension ||
      static_cast<std::uint32_t>(sys.iHeight) > kMaxVideoDimension)
    return std::nullopt;
  VideoFrame frame;
  frame.width = static_cast<std::uint32_t>(sys.iWidth);
  frame.height = static_cast<std::uint32_t>(sys.iHeight);
  frame.pixels =
      std::make_shared<std::vector<std::uint8_t>>(std::size_t{frame.width} * frame.height * 4);
  // libyuv's "ARGB" is the 32-bit word 0xAARRGGBB: Cairo's ARGB32, opaque.
  libyuv::I420ToARGB(planes[0], sys.iStride[0], planes[1], sys.iStride[1], planes[2],
                     sys.iStride[1], frame.pixels->data(), static_cast<int>(frame.stride()),
                     sys.iWidth, sys.iHeight);
  return frame;
}

}  // namespace vesk_callstream::decoder
