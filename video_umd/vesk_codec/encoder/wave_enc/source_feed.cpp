// Source feeding: each picture is either read by the core in place, from
// the caller's buffer, or copied into one of the encoder's own source
// buffers (whole, plane by plane, or row by row when the caller's pitches
// differ), and the picture's source address words are filled accordingly.
//
// The caller's buffer is never written: a byte-swapped RGB source is copied
// first and swapped in the encoder's own buffer. Every address handed to the
// core lies inside the buffer it names; a plane that would start outside it
// fails the picture instead of reaching the core.
#include <algorithm>
#include <vector>

#include "buffer_copy.h"
#include "device_interaction.h"
#include "log.h"
#include "source_format.h"
#include "wave_encoder.h"

namespace {

// The address word of a plane the format does not have.
constexpr uint32_t kNoPlane = 0xFFFFFFFFu;

// Both tests are inclusive ranges, so they rely on the enumerators between each pair of ends being
// tiled formats only. A true result matters twice in EncodeFeedBuffer: the picture may be read in
// place, and if it is copied it goes as one block, because there are no rows to step over.
bool Compressed(uint32_t format) {
  return (format >= CODEC_PIX_FMT_QTSIC_8X8_RGB32_00 && format <= CODEC_PIX_FMT_QTSIC_32X2_YUV_C101) ||
         (format >= CODEC_PIX_FMT_QTSIC_8X8_YUV_C97 && format <= CODEC_PIX_FMT_QTSIC_32X2_YUV_C102);
}

// EncodeFeedBuffer bars these formats from the in-place path, because SwapSourceWords has to
// rewrite the pixels and may do that only in the encoder's own buffer.
bool ByteSwapped(uint32_t format) { return format >= CODEC_PIX_FMT_RGB32DS_00 && format <= CODEC_PIX_FMT_RGB32DS_11; }

// 4:2:0 formats have half as many chroma rows as luma rows.
bool ChromaRowsHalved(uint32_t format) { return format >= CODEC_PIX_FMT_I420 && format <= CODEC_PIX_FMT_YV12_DEEP4; }

// A zero physical address alone is not enough: a process-domain buffer is excluded here and
// therefore takes the device-side branch in InputSide and in CopyResourceFromGddr.
bool HasCpuOnly(const BufferResource& b) {
  return b.GetBufferResourcePhyAddr() == 0 && b.GetBufferDomain() != VPU_DOMAIN_PROCESS;
}

// The side of a transfer that reads the caller's buffer at offset, and the
// direction that goes with it.
vpudrv_buffer_t InputSide(const BufferResource& input, uint32_t offset, uint32_t len, int32_t* direction) {
  // The host side needs the length along with the pointer, while the device side is described by
  // buffer and offset alone, so len goes unused on that branch.
  if (HasCpuOnly(input)) {
    *direction = VPU_DMA_TO_DEVICE;
    // The offset is added without testing the base address for null. Both callers test
    // GetBufferResourceVirAddr themselves before they hand the result to DmaCopy.
    return DmaHostSide(reinterpret_cast<const uint8_t*>(input.GetBufferResourceVirAddr()) + offset, len);
  }
  *direction = VPU_DMA_DEVICE_DEVICE;
  return DmaVpuSide(input.GetCodecBuffer(), offset);
}

}  // namespace

// Bounds-checked write of CPU bytes into a buffer. An offset equal to the capacity is refused even
// for a size of zero, and so is a null data pointer; SwapSourceWords uses this to write its result
// back.
bool WaveEncoder::CopyResourceFromVirt(std::shared_ptr<BufferResource>& destination, unsigned offset, void* data,
                                       unsigned size) {
  // A missing buffer counts as capacity 0, which lets the error message below print a size without
  // dereferencing a null pointer.
  uint32_t capacity = destination ? destination->GetBufferSize() : 0;
  if (!destination || data == nullptr || offset >= capacity || !CopyFits(offset, size, capacity)) {
    LOGIC_LOG(VPU_LOG_ERROR, "dest_buffer size :%u resource_size:%u dest_buffer:%p resource_buffer:%p", capacity, size,
              static_cast<void*>(destination.get()), data);
    return false;
  }
  return destination->CopyResourceFromVirt(offset, data, static_cast<int>(size));
}

// Reads from the start of the buffer into CPU memory. The caller must provide at least size bytes
// at data, since only the buffer's own capacity can be checked here.
bool WaveEncoder::CopyResourceFromDma(std::shared_ptr<BufferResource>& source, void* data, unsigned size) {
  uint32_t capacity = source ? source->GetBufferSize() : 0;
  if (!source || data == nullptr || capacity < size) {
    LOGIC_LOG(VPU_LOG_ERROR, "src_buffer size :%u src_size:%u dest_buffer:%p src_buffer:%p", capacity, size, data,
              static_cast<void*>(source.get()));
    return false;
  }
  return source->CopyResourceToVirt(0, data, size);
}

// Copies one range between two buffers after checking it against both capacities. FeedRows calls
// it once for every row, so a row that leaves either buffer stops the copy at that row.
bool WaveEncoder::CopyResourceFromGddr(std::shared_ptr<BufferResource>& source, unsigned source_offset,
                                       std::shared_ptr<BufferResource>& destination, unsigned destination_offset,
                                       unsigned size) {
  uint32_t from = source ? source->GetBufferSize() : 0;
  uint32_t to = destination ? destination->GetBufferSize() : 0;
  if (!source || !destination || !CopyFits(source_offset, size, from) || !CopyFits(destination_offset, size, to)) {
    LOGIC_LOG(VPU_LOG_ERROR,
              "src_buffer size :%u src_offset:%u dest_buffer size:%u src_offset:%u copy_size:%u dest_buffer:%p "
              "src_buffer:%p",
              from, source_offset, to, destination_offset, size, static_cast<void*>(destination.get()),
              static_cast<void*>(source.get()));
    return false;
  }
  // A source without a device address cannot be the reading side of a buffer-to-buffer copy, so
  // its bytes are pushed from the CPU address into the destination. A null CPU address gives false
  // before any pointer arithmetic.
  if (HasCpuOnly(*source)) {
    auto* data = reinterpret_cast<uint8_t*>(source->GetBufferResourceVirAddr());
    return data != nullptr &&
           destination->CopyResourceFromVirt(destination_offset, data + source_offset, static_cast<int>(size));
  }
  return source->CopyResourceToResource(source_offset, destination, destination_offset, size);
}

// Chooses how the picture reaches the core. In-place reading is tried first, then one whole
// transfer, then one transfer per plane, then one per row, each needing less agreement between the
// two layouts. On entry record.pic_param must hold plane offsets, because the address words are
// made by adding a base to them.
bool WaveEncoder::EncodeFeedBuffer(std::shared_ptr<BufferResource>& input, std::shared_ptr<BufferResource> source,
                                   WaveEncodeParams& record) {
  // Drops any buffer held from an earlier use of the record. Only FeedInPlace sets it again, so a
  // copied picture leaves it empty.
  record.input_buffer.reset();
  if (!input) {
    LOGIC_LOG(VPU_LOG_ERROR, "feed buffer invalid param");
    return false;
  }
  uint32_t format = m_src_buffer_info.src_format;
  EncPicImage live = PicParamImage();
  const EncSourceWords& words = m_traits.source;
  uint32_t flags = live[words.flags];
  // The low half of the strides word is the chroma stride, as packed by
  // FormatConfigureSourceParam; the luma stride in the high half is already in info.stride.
  uint32_t chroma_stride = live[words.strides] & 0xFFFF;

  EncSrcBufferInfo& info = m_src_buffer_info;
  // Works out the layout a caller's buffer must have to match the encoder's own. With format 1 at
  // 1920x1088, plane 1 is expected at 2088960 and plane 2 at 2088960 + 522240 = 2611200, both with
  // a pitch of 960.
  info.expected_pitch[0] = info.stride;
  info.expected_pitch[1] = info.expected_pitch[2] = 0;
  info.expected_offset[1] = info.expected_offset[2] = 0;
  if (info.chroma_planes == 2) {
    info.expected_pitch[1] = info.expected_pitch[2] = chroma_stride;
    info.expected_offset[1] = info.plane0_size;
    info.expected_offset[2] = info.plane0_size + info.plane1_size;
  } else if (info.chroma_planes == 1) {
    info.expected_pitch[1] = chroma_stride;
    info.expected_offset[1] = info.plane0_size;
  }

  bool swapped = ByteSwapped(format);
  uint32_t preset = record.set_param[6] & 0xFF;
  // The tests for zero come first so that an alignment that was not filled in means "not aligned"
  // instead of a division by zero.
  bool aligned = info.pitch_align != 0 && input->GetBufferPitch(0) % info.pitch_align == 0 && info.height_align != 0 &&
                 input->GetBufferHeight() % info.height_align == 0;
  // This route compares the input with the encoder's own buffer, so it needs one to exist, and a
  // smaller input is copied instead.
  bool in_place = aligned && !GopPresetReorders(preset) && source && input->GetBufferSize() >= source->GetBufferSize();
  // Compressed formats on such a core skip the pitch, height, size and preset conditions, and this
  // is also the one route that works without a source buffer.
  if (!in_place && m_traits.compressed_read_in_place && Compressed(format)) {
    in_place = true;
  }
  // A byte-swapped source is swapped in a copy, never in the caller's buffer.
  if (in_place && !swapped && input->GetBufferDomain() != VPU_DOMAIN_PROCESS) {
    return FeedInPlace(input, record, flags);
  }
  if (!source) {
    LOGIC_LOG(VPU_LOG_ERROR, "input_buffer obtain failed \n");
    return false;
  }

  // All three pitches are compared, including those of planes the format lacks. These are expected
  // to be 0, so a caller that reports a third pitch for a two-plane format is sent to FeedRows.
  bool pitches_match = true;
  for (int plane = 0; plane < 3; plane++) {
    pitches_match = pitches_match && input->GetBufferPitch(plane) == info.expected_pitch[plane];
  }
  // Equal pitches with another height or other plane offsets still leave each plane contiguous;
  // that case goes to FeedPlanes.
  bool layout_match = pitches_match && input->GetBufferHeight() == info.height;
  for (int plane = 0; plane < 3; plane++) {
    layout_match = layout_match && input->GetBufferOffset(plane) == info.expected_offset[plane];
  }
  bool copied = false;
  if (in_place || layout_match || Compressed(format)) {
    // The same layout (or a tiled one, which has no rows): one transfer.
    uint32_t len = std::min(input->GetBufferSize(), source->GetBufferSize());
    // The shorter of the two sizes bounds the transfer, so neither buffer is overrun when they
    // differ.
    int32_t direction = 0;
    vpudrv_buffer_t from = InputSide(*input, 0, len, &direction);
    if (HasCpuOnly(*input) && input->GetBufferResourceVirAddr() == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "feed buffer invalid param");
      return false;
    }
    copied = DmaCopy(*m_device_interaction, from, DmaVpuSide(source->GetCodecBuffer(), 0), len, direction);
  } else if (pitches_match) {
    copied = FeedPlanes(input, source, flags);
  } else {
    copied = FeedRows(input, source, flags);
  }
  if (!copied) {
    return false;
  }
  // The swap covers the same length as the whole-buffer transfer and must run after the copy has
  // finished, since it reads the pixels back from the encoder's buffer.
  if (swapped && !SwapSourceWords(source, std::min(input->GetBufferSize(), source->GetBufferSize()))) {
    return false;
  }
  return SourceAddresses(source, record);
}

// Points the record at the caller's buffer without moving pixels. All plane checks come before the
// first write to the image, so a refused picture keeps its offsets.
bool WaveEncoder::FeedInPlace(std::shared_ptr<BufferResource>& input, WaveEncodeParams& record, uint32_t flags) {
  const EncSourceWords& words = m_traits.source;
  uint32_t base = static_cast<uint32_t>(input->GetBufferResourceDevAddr());
  uint32_t size = input->GetBufferSize();
  EncPicImage& image = record.pic_param;
  uint32_t cb = kNoPlane;
  uint32_t cr = kNoPlane;
  bool unit_layout =
      m_traits.compressed_read_in_place && (record.pic_param[m_traits.compression_word] & (1u << 31)) != 0;
  // Here the chroma words already hold offsets inside the compressed layout, so they are rebased
  // like luma and the caller's plane offsets are ignored.
  if (unit_layout) {
    // The compression unit's own header-and-tile layout.
    cb = base + image[words.cb];
    cr = base + image[words.cr];
  } else if (m_src_buffer_info.chroma_planes != 0) {
    uint32_t planes[2] = {input->GetBufferOffset(1), input->GetBufferOffset(2)};
    for (uint32_t i = 0; i < m_src_buffer_info.chroma_planes; i++) {
      // A chroma offset of 0 is refused as well as one past the end, because it would put chroma
      // at the very start of the buffer, where luma is configured to begin.
      if (planes[i] == 0 || planes[i] >= size) {
        LOGIC_LOG(VPU_LOG_ERROR, "input plane %u offset:%u outside buffer size:%u\n", i + 1, planes[i], size);
        return false;
      }
    }
    if (m_src_buffer_info.chroma_planes == 1) {
      cb = cr = base + planes[0];
    } else {
      // The caller lists planes in memory order. With the Cr-first flag its plane 1 is Cr, so the
      // two offsets trade places; a single interleaved plane gives both words the same address.
      bool cr_first = (flags & SRC_FMT_CR_FIRST) != 0;
      cb = base + planes[cr_first ? 1 : 0];
      cr = base + planes[cr_first ? 0 : 1];
    }
  }
  // This adds to the word instead of replacing it, so it must run only once for each record image.
  image[words.luma] += base;
  image[words.cb] = cb;
  image[words.cr] = cr;
  // The record takes a shared reference, which keeps the caller's buffer alive while the core may
  // still read from it.
  record.input_buffer = input;
  return true;
}

// Used when pitches agree but height or offsets do not. Each plane is then one solid block of
// pitch times rows, and only its start differs between the two buffers.
bool WaveEncoder::FeedPlanes(std::shared_ptr<BufferResource>& input, std::shared_ptr<BufferResource>& source,
                             uint32_t flags) {
  const EncSrcBufferInfo& info = m_src_buffer_info;
  const EncSourceWords& words = m_traits.source;
  EncPicImage live = PicParamImage();
  // The smaller height wins. An input of 1080 rows for a 1088-row picture moves 1080 luma rows
  // and, in 4:2:0, 540 chroma rows; an odd count of 1081 rounds up to 541.
  uint32_t rows = std::min(input->GetBufferHeight(), info.height);
  uint32_t chroma_rows = ChromaRowsHalved(info.src_format) ? (rows + 1) / 2 : rows;
  bool cr_first = (flags & SRC_FMT_CR_FIRST) != 0;
  struct Plane {
    uint32_t from;
    uint32_t to;
    uint64_t len;
  };
  std::vector<Plane> planes = {{input->GetBufferOffset(0), live[words.luma], uint64_t{info.stride} * rows}};
  if (info.chroma_planes == 1) {
    planes.push_back({input->GetBufferOffset(1), live[words.cb], uint64_t{info.expected_pitch[1]} * chroma_rows});
  } else if (info.chroma_planes == 2) {
    uint64_t len = uint64_t{info.expected_pitch[1]} * chroma_rows;
    // Caller plane 1 goes to the Cr offset when the flag says Cr comes first, the same mapping
    // FeedInPlace applies.
    planes.push_back({input->GetBufferOffset(1), live[cr_first ? words.cr : words.cb], len});
    planes.push_back({input->GetBufferOffset(2), live[cr_first ? words.cb : words.cr], len});
  }
  for (const Plane& plane : planes) {
    // The length is still 64-bit here, so a large pitch times rows cannot wrap and slip through
    // the check. Narrowing to 32 bits happens only afterwards.
    if (!CopyFits(plane.from, plane.len, input->GetBufferSize()) ||
        !CopyFits(plane.to, plane.len, source->GetBufferSize())) {
      LOGIC_LOG(VPU_LOG_ERROR, "feed plane of %lu bytes at %u does not fit input:%u or at %u source:%u\n",
                static_cast<unsigned long>(plane.len), plane.from, input->GetBufferSize(), plane.to,
                source->GetBufferSize());
      return false;
    }
    int32_t direction = 0;
    uint32_t len = static_cast<uint32_t>(plane.len);
    vpudrv_buffer_t from = InputSide(*input, plane.from, len, &direction);
    // The test looks at the buffer's own address, because the pointer inside from already has the
    // plane offset added and would not be null.
    if (direction == VPU_DMA_TO_DEVICE && input->GetBufferResourceVirAddr() == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "feed buffer invalid param");
      return false;
    }
    if (!DmaCopy(*m_device_interaction, from, DmaVpuSide(source->GetCodecBuffer(), plane.to), len, direction)) {
      return false;
    }
  }
  return true;
}

// The slowest path, for pitches that differ. It copies only the bytes the picture width needs in
// each row, so padding at the end of the caller's rows is left behind.
bool WaveEncoder::FeedRows(std::shared_ptr<BufferResource>& input, std::shared_ptr<BufferResource>& source,
                           uint32_t flags) {
  const EncSrcBufferInfo& info = m_src_buffer_info;
  const SourceFormatRow* row = FindSourceFormat(info.src_format);
  EncPicImage live = PicParamImage();
  const EncSourceWords& words = m_traits.source;
  EncSetParamImage set_param = SetParamImage();
  // Word 2 of the set-param image packs the width in its low half and the height in its high half.
  uint32_t width = set_param[2] & 0xFFFF;
  uint32_t height = set_param[2] >> 16;
  if (row == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "feed CopyResourceFromGddr invalid param");
    return false;
  }
  // Bytes of a row: the unit's share of the picture width (RGB units count
  // four bytes a pixel).
  uint32_t pixel_bytes = row->unit == SrcUnit::kR ? 4 * width : width;
  // Strides are stored in half units, hence the division by 2. At width 1920 a factor of 2 gives
  // 1920 bytes and a factor of 4 gives 3840; the chroma line below rounds up, so width 1919 with
  // factor 1 gives 960.
  uint32_t luma_bytes = pixel_bytes * row->luma_stride / 2;
  uint32_t chroma_bytes = (pixel_bytes * row->chroma_stride + 1) / 2;
  uint32_t chroma_stride = live[words.strides] & 0xFFFF;
  uint32_t chroma_rows = info.chroma_planes == 0 ? 0 : ChromaRowsHalved(info.src_format) ? (height + 1) / 2 : height;
  bool cr_first = (flags & SRC_FMT_CR_FIRST) != 0;

  struct PlaneRows {
    uint32_t from;
    uint32_t pitch;
    uint32_t to;
  };
  std::vector<PlaneRows> chroma;
  if (info.chroma_planes == 1) {
    chroma.push_back({input->GetBufferOffset(1), input->GetBufferPitch(1), live[words.cb]});
  } else if (info.chroma_planes == 2) {
    chroma.push_back({input->GetBufferOffset(1), input->GetBufferPitch(1), live[cr_first ? words.cr : words.cb]});
    chroma.push_back({input->GetBufferOffset(2), input->GetBufferPitch(2), live[cr_first ? words.cb : words.cr]});
  }
  // Offsets arrive as 64-bit sums and are compared with the 32-bit limit before the casts;
  // otherwise a huge pitch could wrap round to an offset that looks valid.
  auto copy = [&](uint64_t from, uint64_t to, uint32_t len) {
    if (from > UINT32_MAX || to > UINT32_MAX ||
        !CopyResourceFromGddr(input, static_cast<uint32_t>(from), source, static_cast<uint32_t>(to), len)) {
      LOGIC_LOG(VPU_LOG_ERROR, "feed CopyResourceFromGddr invalid param");
      return false;
    }
    return true;
  };
  // Reading steps by the caller's pitch and writing by the encoder's stride. With 2048 against
  // 1920, row 2 is read at 4096 and written at 3840, plus the plane offsets.
  for (uint32_t i = 0; i < height; i++) {
    if (!copy(uint64_t{input->GetBufferOffset(0)} + uint64_t{input->GetBufferPitch(0)} * i,
              uint64_t{live[words.luma]} + uint64_t{info.stride} * i, luma_bytes)) {
      return false;
    }
  }
  for (const PlaneRows& plane : chroma) {
    for (uint32_t j = 0; j < chroma_rows; j++) {
      if (!copy(uint64_t{plane.from} + uint64_t{plane.pitch} * j, uint64_t{plane.to} + uint64_t{chroma_stride} * j,
                chroma_bytes)) {
        return false;
      }
    }
  }
  return true;
}

// Reverses the byte order of each 32-bit word by way of a CPU copy, so 11 22 33 44 becomes 44 33
// 22 11. Up to three bytes left over at the end are written back unchanged.
bool WaveEncoder::SwapSourceWords(std::shared_ptr<BufferResource>& source, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  if (!source->CopyResourceToVirt(0, bytes.data(), size)) {
    LOGIC_LOG(VPU_LOG_ERROR, "source swap read failed\n");
    return false;
  }
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
  if (!CopyResourceFromVirt(source, 0, bytes.data(), size)) {
    LOGIC_LOG(VPU_LOG_ERROR, "source swap write failed\n");
    return false;
  }
  return true;
}

// Last step of the copying paths: turns the plane offsets in the record into device addresses
// inside the encoder's buffer. It must run once per record, since the words hold addresses
// afterwards.
bool WaveEncoder::SourceAddresses(std::shared_ptr<BufferResource>& source, WaveEncodeParams& record) {
  const EncSourceWords& words = m_traits.source;
  EncPicImage& image = record.pic_param;
  uint32_t base = static_cast<uint32_t>(source->GetBufferResourceDevAddr());
  uint32_t size = source->GetBufferSize();
  uint32_t offsets[3] = {image[words.luma], image[words.cb], image[words.cr]};
  uint32_t planes = m_src_buffer_info.chroma_planes;
  // Without chroma planes only luma is checked, and both chroma words become kNoPlane below. With
  // one interleaved plane Cb and Cr are still both checked, because both words are filled.
  for (uint32_t i = 0; i < (planes == 0 ? 1u : 3u); i++) {
    if (offsets[i] >= size) {
      LOGIC_LOG(VPU_LOG_ERROR, "source plane %u offset:%u outside buffer size:%u\n", i, offsets[i], size);
      return false;
    }
  }
  image[words.luma] = base + offsets[0];
  image[words.cb] = planes == 0 ? kNoPlane : base + offsets[1];
  image[words.cr] = planes == 0 ? kNoPlane : base + offsets[2];
  return true;
}
