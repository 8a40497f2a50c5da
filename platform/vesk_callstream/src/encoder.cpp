/*
 * Wraps an OpenH264 encoder that turns packed RGBA frames into H.264 access units. create
 * validates the size and rate, then configures one spatial and one temporal layer with bitrate
 * rate control, no frame skipping, a fixed key-frame period and I420 input. encode converts each
 * frame with libyuv into a reused I420 buffer, gives it a millisecond timestamp and joins the NAL
 * bytes of every output layer. The codec lives in a heap State owned by unique_ptr, so the encoder
 * is move-only and the codec is torn down once, in State's destructor.
 */
#include "vesk_callstream/encoder.hpp"

#include <libyuv/convert.h>
#include <wels/codec_api.h>

#include <string>

#include "vesk_callstream/video_frame.hpp"

namespace vesk_callstream::encoder {

struct H264Encoder::State {
  ISVCEncoder* codec = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 30;
  // Number of frames that passed the size check in encode; it drives the timestamps.
  std::uint64_t frames = 0;
  // Sized once in create to width*height*3/2: a full-size Y plane plus quarter-size U and V
  // planes.
  std::vector<std::uint8_t> i420;  // reused conversion buffer

  ~State() {
    if (codec) {
      codec->Uninitialize();
      WelsDestroySVCEncoder(codec);
    }
  }
};

namespace {

// Dimensions must be even because the chroma planes are half size. For example 640 passes, while
// 641, 481 and anything under 16 fail.
bool dimension_ok(std::uint32_t v) {
  return v >= 16 && v <= kMaxVideoDimension && v % 2 == 0;
}

// Example: 640×480 at 30 fps for a camera is 307200 × 30 × 0.11 = 1,013,760 bit/s, and 737,280 for
// a screen. 160×120 at 30 fps gives 63,360, which is raised to the 200,000 floor. The ceiling is
// 8,000,000.
std::uint32_t default_bitrate(std::uint32_t w, std::uint32_t h, std::uint32_t fps, Content c) {
  // About 0.1 bit a pixel for camera motion; screens carry sharp text and
  // need more per changed pixel, but most of a screen rarely changes.
  const double bits_per_pixel = c == Content::Camera ? 0.11 : 0.08;
  const double rate = static_cast<double>(w) * h * fps * bits_per_pixel;
  return static_cast<std::uint32_t>(std::max(200'000.0, std::min(rate, 8'000'000.0)));
}

}  // namespace

std::variant<H264Encoder, FrameError> H264Encoder::create(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t fps,
                                                          EncoderOptions options) {
  // The frame rate must be between 1 and 120.
  if (!dimension_ok(width) || !dimension_ok(height) || fps == 0 || fps > 120)
    return FrameError{FrameError::Kind::BadDimensions, std::to_string(width) + "×" +
                                                           std::to_string(height) + " at " +
                                                           std::to_string(fps) + " fps"};
  auto state = std::make_unique<State>();
  state->width = width;
  state->height = height;
  state->fps = fps;
  // Both the return code and the output pointer are checked. An early return frees State, and its
  // destructor skips a null codec.
  if (WelsCreateSVCEncoder(&state->codec) != 0 || !state->codec)
    return FrameError{FrameError::Kind::EncoderFailed, "cannot create"};

  SEncParamExt p{};
  // Starts from the library defaults, and only the fields below are overridden.
  state->codec->GetDefaultParams(&p);
  p.iUsageType =
      options.content == Content::Camera ? CAMERA_VIDEO_REAL_TIME : SCREEN_CONTENT_REAL_TIME;
  p.iPicWidth = static_cast<int>(width);
  p.iPicHeight = static_cast<int>(height);
  p.fMaxFrameRate = static_cast<float>(fps);
  p.iTargetBitrate = static_cast<int>(
      options.bitrate ? options.bitrate : default_bitrate(width, height, fps, options.content));
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_BITRATE_MODE;
  // Frame skipping is turned off in the rate control; encode still treats a reported skip as an
  // empty result, not an error.
  p.bEnableFrameSkip = false;
  // The intra period is counted in frames. By default it equals fps, which gives one key frame a
  // second, so at 30 fps frames 0, 30, 60 and so on are key frames.
  p.uiIntraPeriod = options.key_frame_interval ? options.key_frame_interval : fps;
  // Every key frame repeats SPS/PPS so a receiver can start at any of them.
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.iNumRefFrame = 1;
  p.iMultipleThreadIdc = 1;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  auto& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  int level = WELS_LOG_QUIET;
  state->codec->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
  if (state->codec->InitializeExt(&p) != cmResultSuccess)
    return FrameError{FrameError::Kind::EncoderFailed, "cannot initialise"};
  int format = videoFormatI420;
  // The input format is set after InitializeExt, and every SSourcePicture in encode also declares
  // I420.
  state->codec->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  // Example: 640×480 gives 460,800 bytes.
  state->i420.resize(std::size_t{width} * height * 3 / 2);
  return H264Encoder(std::move(state));
}

H264Encoder::H264Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

std::uint32_t H264Encoder::width() const {
  return state_->width;
}
std::uint32_t H264Encoder::height() const {
  return state_->height;
}

void H264Encoder::force_key_frame() {
  state_->codec->ForceIntraFrame(true);
}

std::variant<std::optional<AccessUnit>, FrameError> H264Encoder::encode(
    std::span<const std::uint8_t> rgba) {
  State& s = *state_;
  // Tightly packed RGBA is required; 64×48 needs exactly 12,288 bytes, and any other size is
  // rejected before the encoder is touched.
  const std::size_t expected = std::size_t{s.width} * s.height * 4;
  if (rgba.size() != expected)
    return FrameError{FrameError::Kind::BadFrameSize,
                      std::to_string(rgba.size()) + " bytes, expected " + std::to_string(expected)};
  const int w = static_cast<int>(s.width);
  const int h = static_cast<int>(s.height);
  std::uint8_t* y = s.i420.data();
  // The planes are laid out back to back in i420: Y takes width*height bytes, then U and V take
  // (width/2)*(height/2) each.
  std::uint8_t* u = y + std::size_t{s.width} * s.height;
  std::uint8_t* v = u + std::size_t{s.width / 2} * (s.height / 2);
  // libyuv names formats by 32-bit word order: "ABGR" is R, G, B, A in memory.
  libyuv::ABGRToI420(rgba.data(), w * 4, y, w, u, w / 2, v, w / 2, w, h);

  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = w;
  pic.iPicHeight = h;
  pic.iStride[0] = w;
  pic.iStride[1] = pic.iStride[2] = w / 2;
  pic.pData[0] = y;
  pic.pData[1] = u;
  pic.pData[2] = v;
  // The timestamp is in milliseconds from the frame count; at 30 fps frame 45 gets 45*1000/30 =
  // 1500. The count advances only after a frame passes the size check.
  pic.uiTimeStamp = static_cast<long long>(s.frames * 1000 / s.fps);
  ++s.frames;

  SFrameBSInfo info{};
  const int rc = s.codec->EncodeFrame(&pic, &info);
  if (rc != cmResultSuccess)
    return FrameError{FrameError::Kind::EncoderFailed, "status " + std::to_string(rc)};
  // A skipped or invalid frame type counts as "nothing this time" and returns an empty optional.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
    return std::optional<AccessUnit>{};
  AccessUnit unit;
  unit.key_frame = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI;
  // The NALs of a layer sit back to back in pBsBuf, so summing their lengths gives the span to
  // copy. Layers are appended in the order the encoder reports them.
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      bytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    unit.bytes.insert(unit.bytes.end(), layer.pBsBuf, layer.pBsBuf + bytes);
  }
  if (unit.bytes.empty()) return std::optional<AccessUnit>{};
  return std::optional<AccessUnit>{std::move(unit)};
}

}  // namespace vesk_callstream::encoder
