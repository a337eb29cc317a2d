// The picture-compression unit in front of the encoder cores: its fields in
// the picture image for every source format it handles, and for the
// compressed formats the layout of a source buffer as a header and 256-byte
// tiles per plane, which replaces the plane offsets and the frame size that
// the source-format table gave.
#include <mutex>
#include <utility>

#include "log.h"
#include "source_format.h"
#include "wave_encoder.h"

namespace {

// The fields both cores place alike in their compression word.
constexpr uint32_t CU_SHAPE_SHIFT = 12;  // bits 12-13
constexpr uint32_t CU_CODE_SHIFT = 16;   // bits 16-23
constexpr uint32_t CU_ORDER_SHIFT = 24;  // bits 24-27

// WAVE627 words (relative to the compression word 23): 23, 24 and 25.
constexpr uint32_t W627_CU_UNCOMPRESSED_RGB = 1u << 8;  // word 23
constexpr uint32_t W627_CU_ACTIVE = 1u << 31;           // word 23
constexpr uint32_t W627_CU_CHROMA_MASK = 0x3u;          // word 24 bits 0-1
constexpr uint32_t W627_CU_ODD_CODE = 1u << 2;          // word 24
constexpr uint32_t W627_CU_DEEP_BITS = (1u << 4) | (1u << 6);
constexpr uint32_t W627_CU_CLEARED_BITS = (1u << 3) | (1u << 5) | (0xFu << 12);
constexpr uint32_t W627_CU_WORD25_CLEARED = 0xFFFFFFu;

// WAVE677 word 22.
constexpr uint32_t W677_CU_CODE57 = 1u << 0;
constexpr uint32_t W677_CU_ODD_CODE = 1u << 1;
constexpr uint32_t W677_CU_ACTIVE = 1u << 31;
constexpr uint32_t W677_CU_OWNED =
    W677_CU_CODE57 | W677_CU_ODD_CODE | (0x3u << 12) | (0xFFu << 16) | (0xFu << 24) | W677_CU_ACTIVE;

constexpr uint32_t W627_CU_OWNED23 =
    W627_CU_UNCOMPRESSED_RGB | (0x3u << 12) | (0xFFu << 16) | (0xFu << 24) | W627_CU_ACTIVE;

// The layout picks the offset arithmetic in FormatConfigureQtsicParam. The two YUV kinds differ in
// having separate Cb and Cr planes or one chroma plane that both offsets share.
enum class Layout { kNone, kUncompressedRgb, kRgb, kYuvTwoChroma, kYuvOneChroma };

// The defaults describe a format the unit does not handle: when Lookup returns them untouched, the
// code and shape fields become 0 and the unit stays inactive.
struct UnitSetting {
  Layout layout = Layout::kNone;
  uint32_t code = 0;
  uint32_t shape = 0;
  bool deep_rgb = false;  // WAVE627 word 24 bits 4 and 6
  uint64_t luma_tiles = 0;
  uint64_t chroma_tiles = 0;
};

uint64_t DivUp(uint64_t x, uint64_t n) { return (x + n - 1) / n; }
uint64_t Align256(uint64_t x) { return (x + 255) / 256 * 256; }

// Tiles of a plane of width x height for tile shape 1, 2 or 3, whose tiles
// cover base x 8, 2 base x 4 or 4 base x 2 pixels.
uint64_t Tiles(uint64_t width, uint64_t height, uint32_t shape, uint64_t base) {
  // The shape indexes kRows and sets a shift, so it must be 1 to 3. For 1920x1080, shape 1 and
  // base 32, 60 columns by 135 rows give 8100 tiles.
  static const uint32_t kRows[] = {8, 4, 2};
  return DivUp(width, base << (shape - 1)) * DivUp(height, kRows[shape - 1]);
}

struct UncompressedRgbRun {
  uint32_t first;
  uint32_t last;
  uint32_t code;
  bool deep;
};

const UncompressedRgbRun kUncompressedRgb[] = {
    {61, 72, 12, false},   {73, 78, 60, true},   {79, 84, 93, true},   {85, 90, 60, true},    {91, 96, 93, true},
    {97, 102, 127, false}, {103, 108, 5, false}, {109, 114, 4, false}, {115, 120, 83, false}, {121, 132, 2, false},
    {133, 144, 1, false},  {145, 150, 7, false}, {151, 153, 0, false},
};

UnitSetting Lookup(uint32_t format, uint32_t W, uint32_t H, bool wave677) {
  UnitSetting s;
  uint64_t w = W / 2;
  uint64_t h = H / 2;
  if (format >= CODEC_PIX_FMT_RGB32_00 && format <= CODEC_PIX_FMT_RGB8B_02) {
    if (wave677) {
      return s;  // only the component order
    }
    for (const UncompressedRgbRun& run : kUncompressedRgb) {
      if (format >= run.first && format <= run.last) {
        s.layout = Layout::kUncompressedRgb;
        s.code = run.code;
        s.shape = 3;
        s.deep_rgb = run.deep;
      }
    }
    return s;
  }
  if (format >= CODEC_PIX_FMT_QTSIC_8X8_RGB32_00 && format <= CODEC_PIX_FMT_QTSIC_32X2_RGB32D_11) {
    // The compressed RGB formats run in blocks of 24, one block per tile shape. Offset 40 gives
    // member 16 and shape 2, hence code 60 on WAVE627 and 14 on WAVE677.
    uint32_t member = (format - CODEC_PIX_FMT_QTSIC_8X8_RGB32_00) % 24;
    s.layout = Layout::kRgb;
    s.shape = (format - CODEC_PIX_FMT_QTSIC_8X8_RGB32_00) / 24 + 1;
    if (member < 12) {
      s.code = 12;
    } else if (member < 18) {
      s.code = wave677 ? 14 : 60;
    } else {
      s.code = wave677 ? 85 : 93;
    }
    s.deep_rgb = !wave677 && member >= 12;
    s.luma_tiles = Tiles(W, H, s.shape, 8);
    return s;
  }
  if (format >= CODEC_PIX_FMT_QTSIC_8X8_YUV_C56 && format <= CODEC_PIX_FMT_QTSIC_32X2_YUV_C95) {
    uint32_t index = format - CODEC_PIX_FMT_QTSIC_8X8_YUV_C56;
    static const uint32_t kFourCodes[] = {56, 54, 55, 57};
    static const uint32_t kTwoCodes[] = {94, 95};
    // The first 12 formats hold four codes per shape, the rest two per shape. Index 6 gives shape
    // 2 and code 55; index 15 gives shape 2 and code 95.
    if (index < 12) {
      s.shape = index / 4 + 1;
      s.code = kFourCodes[index % 4];
    } else {
      s.shape = (index - 12) / 2 + 1;
      s.code = kTwoCodes[(index - 12) % 2];
    }
    s.layout = Layout::kYuvTwoChroma;
    s.luma_tiles = Tiles(W, H, s.shape, 32);
    // Codes 56 and 57 keep full-width chroma tiles; the others pack two
    // chroma samples per luma tile column.
    bool narrow = s.code != 56 && s.code != 57;
    // At 1920x1080 with shape 1, the 960x540 chroma plane takes 60 x 68 = 4080 tiles when narrow
    // and 30 x 68 = 2040 otherwise.
    s.chroma_tiles = Tiles(w, h, s.shape, narrow ? 16 : 32);
    return s;
  }
  // The formats with one chroma plane are set up for WAVE677 alone; on WAVE627 they come back as
  // kNone.
  if (!wave677) {
    return s;
  }
  struct Row677 {
    uint32_t format;
    uint32_t code;
    uint32_t shape;
    uint64_t luma_base;
    uint64_t chroma_base;
    bool full_width_chroma;
  };
  static const Row677 kRows[] = {
      {304, 97, 1, 32, 16, false}, {305, 103, 1, 32, 16, false}, {306, 100, 1, 16, 8, false},
      {308, 97, 2, 32, 16, false}, {309, 103, 2, 32, 16, false}, {310, 100, 2, 16, 8, false},
      {312, 97, 3, 32, 16, false}, {313, 103, 3, 32, 16, false}, {314, 100, 3, 16, 8, false},
      {322, 98, 1, 32, 16, true},  {323, 98, 2, 32, 16, true},   {324, 98, 3, 32, 16, true},
      {325, 102, 1, 16, 8, true},  {326, 102, 2, 16, 8, true},   {327, 102, 3, 16, 8, true},
  };
  for (const Row677& row : kRows) {
    if (row.format == format) {
      s.layout = Layout::kYuvOneChroma;
      s.code = row.code;
      s.shape = row.shape;
      s.luma_tiles = Tiles(W, H, row.shape, row.luma_base);
      // Chroma keeps the full height H here. At 1920x1080, format 304 halves the width and gets 60
      // x 135 = 8100 chroma tiles, while format 322 passes the full W and gets 120 x 135 = 16200.
      s.chroma_tiles = Tiles(row.full_width_chroma ? W : w, H, row.shape, row.chroma_base);
    }
  }
  return s;
}

}  // namespace

// Takes m_state_mutex itself, so a caller must not hold it. The picture size is read from
// set-param word 2, width in the low half and height in the high half, so that word has to be set
// before this runs.
void WaveEncoder::FormatConfigureQtsicParam(const CodecPixFmt& format) {
  bool wave677 = m_traits.extended_source_flags;
  std::lock_guard<std::mutex> lock(m_state_mutex);
  uint32_t W = m_set_param[2] & 0xFFFF;
  uint32_t H = m_set_param[2] >> 16;
  UnitSetting s = Lookup(format, W, H, wave677);
  uint32_t order = FormatGetRgbOrder(format);

  uint64_t f = s.luma_tiles;
  uint64_t l = s.chroma_tiles;
  // A plane's header takes one byte per tile, rounded up to 256, and the tiles follow it. 8100
  // luma tiles give a header of 8192 bytes and 2073600 bytes of tiles.
  uint64_t hy = Align256(f);
  uint64_t hc = Align256(l);
  uint64_t cb = 0;
  uint64_t cr = 0;
  uint64_t frame = 0;
  bool offsets = false;
  switch (s.layout) {
    case Layout::kRgb:
      offsets = f != 0;
      cb = cr = frame = hy + 256 * f;
      break;
    case Layout::kYuvTwoChroma:
      offsets = f != 0 && l != 0;
      // Both offsets point past the plane's own header. With f = 8100 and l = 4080, hc is 4096, so
      // cb is 8192 + 2073600 + 4096 = 2085888, and cr is 3134464: cb plus 1044480 bytes of tiles
      // and another header.
      cb = hy + 256 * f + hc;
      cr = hy + 2 * hc + 256 * (f + l);
      // For code 57 the first chroma plane in the buffer is Cr.
      if (s.code == 57) {
        std::swap(cb, cr);
      }
      if (wave677 && s.code != 56 && s.code != 57) {
        frame = hy + 256 * f + hc + 256 * l;
      } else {
        frame = hy + 256 * f + 2 * hc + 512 * l;
      }
      break;
    case Layout::kYuvOneChroma:
      offsets = f != 0 && l != 0;
      cb = cr = hy + 256 * f + hc;
      frame = hy + 256 * f + hc + 256 * l;
      break;
    case Layout::kNone:
    case Layout::kUncompressedRgb:
      break;
  }
  // The image words hold 32 bits, which large sizes exceed: 65535x65535 RGB in shape 1 needs 8192
  // x 8192 tiles of 256 bytes, over 17 GB. Clearing offsets leaves the unit inactive and keeps
  // truncated values out of the image.
  if (frame > UINT32_MAX) {
    LOGIC_LOG(VPU_LOG_ERROR, "compressed source %ux%u too large\n", W, H);
    offsets = false;
  }

  uint32_t fields = (s.shape << CU_SHAPE_SHIFT) | (s.code << CU_CODE_SHIFT) | (order << CU_ORDER_SHIFT);
  uint32_t& unit = m_pic_param[m_traits.compression_word];
  if (wave677) {
    fields |= s.code == 57 ? W677_CU_CODE57 : 0;
    bool odd = s.code == 55 || s.code == 95 || s.code == 97 || s.code == 98 || s.code == 100 || s.code == 102;
    fields |= odd ? W677_CU_ODD_CODE : 0;
    fields |= offsets ? W677_CU_ACTIVE : 0;
    // Clearing the owned bits first drops what an earlier format left there; the other bits of the
    // word pass through.
    unit = (unit & ~W677_CU_OWNED) | fields;
  } else {
    bool uncompressed = s.layout == Layout::kUncompressedRgb;
    fields |= uncompressed ? W627_CU_UNCOMPRESSED_RGB : 0;
    // Uncompressed RGB has no tile layout, so it turns the unit on without offsets.
    fields |= uncompressed || offsets ? W627_CU_ACTIVE : 0;
    unit = (unit & ~W627_CU_OWNED23) | fields;
    uint32_t& chroma = m_pic_param[m_traits.compression_word + 1];
    uint32_t bits = (s.code == 56 || s.code == 57) ? 3 : 2;
    bits |= (s.code == 55 || s.code == 57 || s.code == 95) ? W627_CU_ODD_CODE : 0;
    bits |= s.deep_rgb ? W627_CU_DEEP_BITS : 0;
    chroma = (chroma & ~(W627_CU_CHROMA_MASK | W627_CU_ODD_CODE | W627_CU_DEEP_BITS | W627_CU_CLEARED_BITS)) | bits;
    m_pic_param[m_traits.compression_word + 2] &= ~W627_CU_WORD25_CLEARED;
  }
  // The offsets and frame size already in place stay in force for uncompressed and unhandled
  // formats, for a plane without tiles, and after the overflow above.
  if (!offsets) {
    return;
  }
  const EncSourceWords& words = m_traits.source;
  m_pic_param[words.luma] = static_cast<uint32_t>(hy);
  m_pic_param[words.cb] = static_cast<uint32_t>(cb);
  m_pic_param[words.cr] = static_cast<uint32_t>(cr);
  m_src_buffer_info.frame_size = static_cast<uint32_t>(frame);
  m_src_buffer_info.chroma_planes = s.layout == Layout::kYuvTwoChroma ? 2 : s.layout == Layout::kYuvOneChroma ? 1 : 0;
}
