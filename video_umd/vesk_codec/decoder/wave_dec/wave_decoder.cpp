/*
 * Runs the decoding flow shared by two cores: checks parameters, owns the VPU buffers and copies
 * input into them, while virtual methods send the commands. CreateDecoder comes first and makes
 * the start-up buffers, then the instance. The first Decode also initialises the sequence, sizes
 * the picture buffers from what that yields and registers them; later calls just copy the input
 * and decode. Input lands in the ring slot at m_ring_index, which this code reads but does not
 * advance. Destroy closes the instance before it frees the buffers, and the destructor frees
 * buffers that are still held.
 */
#include "wave_decoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "debug_dump.h"
#include "device_interaction.h"
#include "log.h"
#include "pix_fmt_layout.h"
#include "resource_vpu.h"
#include "vesk_osal.h"

namespace {

constexpr uint32_t kCodecH264 = 0;
constexpr uint32_t kCodecH265 = 12;
constexpr uint32_t kGranule = 32;  // WAVE511 reads its input in 32-byte units
constexpr uint32_t kTablePad = 4096;

// Works for any non-zero a, not just powers of two: AlignUp(33, 32) is 64 and AlignUp(64, 32)
// stays 64. The sum x + a - 1 is 32 bits wide, so x must stay clear of the top of the range.
uint32_t AlignUp(uint32_t x, uint32_t a) { return (x + a - 1) / a * a; }
uint32_t DivUp(uint32_t x, uint32_t a) { return (x + a - 1) / a; }

// Buffers the core reads over its bus: device-only memory where the board
// has it.
constexpr uint32_t kDeviceDomain = VPU_DOMAIN_INVISIBLE;

}  // namespace

// The parameter is moved from in the initialiser list, so the body has to use m_vpu_device. The
// product id is read here because the input copy path and the use of vaparam both depend on it
// later. If the manager cannot be allocated the object still exists, and the failure shows when
// CreateBuffer returns false.
WaveDecoder::WaveDecoder(std::shared_ptr<VpuDeviceInteraction> device) : m_vpu_device(std::move(device)) {
  if (DebugDumpFolder(m_debug_dump_folder)) {
    m_debug_dump_enabled = 1;
    LOGIC_LOG(VPU_LOG_INFO, "enable m_debug_dump_folder[%s]\n", m_debug_dump_folder.c_str());
  }
  m_product_id = m_vpu_device->GetChipInfo().product_id;
  m_resource_manager = new (std::nothrow) VPUResourceManagerVPU(static_cast<int>(m_sync_timeout_ms), m_vpu_device);
}

WaveDecoder::~WaveDecoder() {
  // A decoder dropped without Destroy() still owns its buffer records.
  if (m_resource_manager != nullptr) ReleaseAllBuffers();
  // The manager goes after the buffers, since releasing them calls into it. The instance and its
  // id are not closed here but in Destroy(): at this point a virtual call to DestroyInstance could
  // no longer reach the subclass.
  delete m_resource_manager;
  delete[] m_cmd_buffer;
  delete[] m_mirror_buffer;
  delete[] m_patch_buffer;
}

int WaveDecoder::GetStatus() {
  LOGIC_LOG(VPU_LOG_INFO, "GetStatus---todo\n");
  return CODEC_RET_SUCCESS;
}

bool WaveDecoder::UsesGranules() const { return m_product_id == VPU_PRODUCT_WAVE511; }

// Gives the buffer size that CopyInput needs for len bytes: 100 becomes 128 on WAVE511, where the
// tail is padded to a full unit, and stays 100 elsewhere.
uint32_t WaveDecoder::InputSize(uint32_t len) const { return UsesGranules() ? AlignUp(len, kGranule) : len; }

// Turns the exception for an unknown format into null, so callers can return an error code. The
// pointer refers to an object owned elsewhere and must not be deleted.
const IPixFmtLayout* WaveDecoder::Layout() const {
  try {
    return &IPixFmtLayout::Layout(m_pixel_format);
  } catch (const std::invalid_argument&) {
    LOGIC_LOG(VPU_LOG_ERROR, "no plane layout for pixel_format:%d\n", static_cast<int>(m_pixel_format));
    return nullptr;
  }
}

// The slot is written after the manager has succeeded, and it was emptied at the start, so a
// failure leaves it null rather than pointing at a half-made record. The byte count travels in
// size alone; width and height are just set to 1.
bool WaveDecoder::CreateBuffer(_VPUResource*& slot, uint32_t size, uint32_t domain) {
  // A set-up that runs again after a failure replaces what the failed one made.
  ReleaseBuffer(slot);
  if (m_resource_manager == nullptr) return false;
  _VPUResource* made = nullptr;
  _CREATE_VPU_RESOURCE_ARGS args{};
  args.width = 1;
  args.height = 1;
  args.format = CODEC_PIX_FMT_NONE;
  args.size = size;
  args.resource = &made;
  args.flags = VPU_RESOURCE_FLAG_VPU;
  args.domain = domain;
  if (m_resource_manager->CreateVPUResource(args) != 0 || made == nullptr) return false;
  slot = made;
  return true;
}

// Takes the slot by reference to null it, which lets release run twice on the same slot without
// harm. A slot filled by CreateBuffer implies that m_resource_manager exists, so the manager is
// not checked here.
void WaveDecoder::ReleaseBuffer(_VPUResource*& slot) {
  if (slot == nullptr) return;
  _DESTROY_VPU_RESOURCE_ARGS args{slot};
  m_resource_manager->DestroyVPUResource(args);
  // The manager frees the buffer record; the resource record is ours.
  delete slot;
  slot = nullptr;
}

// Walks the full arrays instead of the m_*_count members, so it also frees what a set-up left
// behind when it failed halfway. Empty slots are skipped by ReleaseBuffer.
void WaveDecoder::ReleaseAllBuffers() {
  ReleaseBuffer(m_work_buffer);
  for (auto& b : m_vaparam_buffers) ReleaseBuffer(b);
  for (auto& b : m_result_buffers) ReleaseBuffer(b);
  ReleaseBuffer(m_task_buffer);
  for (int i = 0; i < kMaxFrameBuffers; i++) {
    ReleaseBuffer(m_fbc_buffers[i]);
    ReleaseBuffer(m_fbc_y_tables[i]);
    ReleaseBuffer(m_fbc_c_tables[i]);
    ReleaseBuffer(m_mv_col_buffers[i]);
    ReleaseBuffer(m_linear_buffers[i]);
  }
  for (auto& b : m_bitstream_buffers) ReleaseBuffer(b);
  ReleaseBuffer(m_init_buffer);
}

// The old contents are not carried over, so a slot has to be grown before it is written. A slot
// that is already large enough is kept, which means slot->size can exceed the data in it. If the
// new buffer cannot be made, the old one is gone and the slot is null.
bool WaveDecoder::GrowBuffer(_VPUResource*& slot, uint32_t size) {
  if (slot != nullptr && slot->size >= size) return true;
  ReleaseBuffer(slot);
  return CreateBuffer(slot, size, kDeviceDomain);
}

// Failures return without undoing earlier steps. Destroy() copes with that: it skips
// DestroyInstance while m_instance_created is 0, frees whatever buffers exist and closes the id
// when m_instance_index is not negative.
int WaveDecoder::CreateDecoder(const InitialParam_t& param) {
  LOGIC_LOG(VPU_LOG_INFO, "Create wave517 decoder\n");
  int code = ConvertInitParam(param);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "CreateInstace Failed, error code = %d\n", code);
    return code;
  }
  if (!m_vpu_device->OpenInstanceId(m_instance_index)) {
    LOGIC_LOG(VPU_LOG_ERROR, "get instance id failed\n");
    return CODEC_RET_NO_RESOURCE;
  }
  code = CreateInstance();
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "CreateInstace Failed, error code = %d\n", code);
    return code;
  }
  m_instance_created = 1;
  return CODEC_RET_SUCCESS;
}

int WaveDecoder::CheckInitParamValid(const InitialParam_t& param) {
  if (param.codec_type != kCodecH264 && param.codec_type != kCodecH265) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid codec_type:%d", static_cast<int>(param.codec_type));
    return CODEC_RET_INVALID_PARAM;
  }
  // YV12 is refused with the formats that have no plane layout: the frame
  // buffers of the first picture could not be sized for it.
  switch (param.pixel_format) {
    case CODEC_PIX_FMT_I420:
    case CODEC_PIX_FMT_NV12:
    case CODEC_PIX_FMT_NV21:
    case CODEC_PIX_FMT_I420_DEEP1:
    case CODEC_PIX_FMT_I420_DEEP2:
    case CODEC_PIX_FMT_NV12_DEEP1:
    case CODEC_PIX_FMT_NV12_DEEP2:
      return CODEC_RET_SUCCESS;
    // The deep NV21 formats and the NV16 and NV61 families end up here too, although WhetherNv21
    // and WhetherCbCrInterleave can classify them.
    default:
      LOGIC_LOG(VPU_LOG_ERROR, "invalid pixel_format:%d", static_cast<int>(param.pixel_format));
      return CODEC_RET_INVALID_PARAM;
  }
}

// Checks before it stores anything, so a refused parameter set leaves the members as they were.
int WaveDecoder::ConvertInitParam(const InitialParam_t& param) {
  int code = CheckInitParamValid(param);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "InitParam is invalid\n");
    return code;
  }
  // WAVE511 is put in bitstream mode whatever the caller asks for. This choice decides which
  // checks Decode makes, what InitSequence feeds the core and whether linear pictures are
  // allocated.
  m_use_vaparam = m_product_id == VPU_PRODUCT_WAVE511 ? 0 : param.use_vaparam;
  // The sense is inverted: use_output_pool of 0 sets the small flag, and AllocDecInterBuf then
  // takes 4 linear pictures.
  m_output_pool_small = param.use_output_pool == 0 ? 1 : 0;
  m_codec_type = param.codec_type;
  m_pixel_format = param.pixel_format;
  m_nv21 = static_cast<uint32_t>(WhetherNv21(param.pixel_format));
  m_cbcr_interleave = static_cast<uint32_t>(WhetherCbCrInterleave(param.pixel_format));
  // Set again on each creation because the member defaults differ: m_pic_opt_value_a and
  // m_pic_opt_value_c start at 0 in the class but need -1 here.
  m_pic_opt_select = 0;
  m_pic_opt_value_a = -1;
  m_pic_opt_value_b = 0;
  m_pic_opt_value_c = -1;
  m_pic_flag_15 = 0;
  m_pic_flag_16 = 1;
  m_pic_flag_17 = 0;
  m_pic_flag_18 = 1;
  m_pic_flag_19 = 1;
  code = AllocInitialInterBuf();
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "AllocInitialInterBuf Failed, error code = %d\n", code);
    return code;
  }
  return CODEC_RET_SUCCESS;
}

int WaveDecoder::AllocInitialInterBuf() {
  if (!CreateBuffer(m_work_buffer, m_work_buffer_size, kDeviceDomain)) {
    LOGIC_LOG(VPU_LOG_ERROR, "alloc work buffer falied\n");
    return CODEC_RET_NO_RESOURCE;
  }
  // ConvertInitParam finishes before CreateInstance is called, so the instance is created on a
  // zeroed work buffer.
  int code = ClearWorkBuffer();
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "clear work buffer failed, error code=%d\n", code);
    return code;
  }
  m_vaparam_count = kRingSize;
  m_vaparam_size = m_vaparam_buffer_size;
  for (uint32_t i = 0; i < m_vaparam_count; i++) {
    if (!CreateBuffer(m_vaparam_buffers[i], m_vaparam_size, kDeviceDomain)) {
      LOGIC_LOG(VPU_LOG_ERROR, "Alloc va buffer failed, buf_size=%d\n", static_cast<int>(m_vaparam_size));
      return CODEC_RET_NO_RESOURCE;
    }
  }
  // Freeing first lets this method run again without a leak. The nothrow form stores null on
  // failure, so the destructor's delete[] stays valid.
  delete[] m_cmd_buffer;
  // m_cmd_buffer_size counts 32-bit words here: the default of 1024 makes 4096 bytes.
  m_cmd_buffer = new (std::nothrow) uint32_t[m_cmd_buffer_size];
  if (m_cmd_buffer == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "alloc command buffer falied\n");
    return CODEC_RET_NO_RESOURCE;
  }
  delete[] m_mirror_buffer;
  m_mirror_buffer = new (std::nothrow) uint8_t[m_mirror_size];
  if (m_mirror_buffer == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "alloc mirror buffer falied\n");
    return CODEC_RET_NO_RESOURCE;
  }
  for (auto& result : m_result_buffers) {
    if (!CreateBuffer(result, m_result_size, VPU_DOMAIN_VISIBLE)) {
      LOGIC_LOG(VPU_LOG_ERROR, "alloc result buffer falied\n");
      return CODEC_RET_NO_RESOURCE;
    }
  }
  delete[] m_patch_buffer;
  m_patch_buffer = new (std::nothrow) uint8_t[m_cmd_buffer_size];
  if (m_patch_buffer == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "alloc patch buffer falied\n");
    return CODEC_RET_NO_RESOURCE;
  }
  return CODEC_RET_SUCCESS;
}

int WaveDecoder::ClearWorkBuffer() { return Wave517MemSetSubS(m_work_buffer); }

// Zeroes the buffer by writing a host block of the same size through the manager, since the work
// buffer lives in device-only memory. The default work buffer therefore costs a temporary 2 MiB on
// the host. The block is freed before the result is looked at, so both outcomes release it.
int WaveDecoder::Wave517MemSetSubS(_VPUResource* resource) {
  if (resource == nullptr) return CODEC_RET_FAILURE;
  void* zeros = vesk_osal_malloc(static_cast<int>(resource->size));
  if (zeros == nullptr) return CODEC_RET_FAILURE;
  vesk_osal_memset(zeros, 0, static_cast<int>(resource->size));
  int written = m_resource_manager->WriteResource(resource, zeros, static_cast<int>(resource->size));
  vesk_osal_free(zeros);
  if (written != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "WriteResource failed\n");
    return CODEC_RET_FAILURE;
  }
  return CODEC_RET_SUCCESS;
}

// Reduces any manager error to CODEC_RET_FAILURE. The const_cast is there because the manager's
// interface takes a non-const pointer.
int WaveDecoder::WriteResource(_VPUResource* resource, const void* data, unsigned size) {
  TraceWrite("write resource start! size %d\n", static_cast<int>(size));
  int written = m_resource_manager->WriteResource(resource, const_cast<void*>(data), static_cast<int>(size));
  TraceWrite("write resource end! size %d\n", static_cast<int>(size));
  if (written != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "WriteResource failed\n");
    return CODEC_RET_FAILURE;
  }
  return CODEC_RET_SUCCESS;
}

int WaveDecoder::WriteResourceOffset(_VPUResource* resource, unsigned offset, const void* data, unsigned size) {
  TraceWrite("write resource start! size %d, offset:%d\n", static_cast<int>(size), static_cast<int>(offset));
  int written =
      m_resource_manager->WriteResourceOffset(resource, offset, const_cast<void*>(data), static_cast<int>(size));
  TraceWrite("write resource end! size %d\n", static_cast<int>(size));
  if (written != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "WriteResourceOffset failed\n");
    return CODEC_RET_FAILURE;
  }
  return CODEC_RET_SUCCESS;
}

// On WAVE511 the data goes out in two writes. For len 100, whole is 96 and is written directly;
// the last 4 bytes follow at offset 96 in a 32-byte block filled up with zeros. The resource must
// therefore hold InputSize(len) bytes, 128 here, and not just len.
int WaveDecoder::CopyInput(_VPUResource* resource, const uint8_t* data, uint32_t len, const CopyMessages& messages) {
  if (!UsesGranules()) {
    if (WriteResource(resource, data, len) != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "%s", messages.plain);
      return CODEC_RET_FAILURE;
    }
    return CODEC_RET_SUCCESS;
  }
  const uint32_t whole = len / kGranule * kGranule;
  // An input shorter than 32 bytes has no whole unit, so the tail write alone carries it; with len
  // 0 neither write happens.
  if (whole != 0 && WriteResource(resource, data, whole) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "%s", messages.aligned);
    return CODEC_RET_FAILURE;
  }
  if (whole != len) {
    // The tail passes through a local block because writing 32 bytes straight from data + whole
    // would read past the end of the caller's input.
    uint8_t tail[kGranule] = {};
    std::memcpy(tail, data + whole, len - whole);
    if (WriteResourceOffset(resource, whole, tail, kGranule) != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "%s", messages.remaining);
      return CODEC_RET_FAILURE;
    }
  }
  return CODEC_RET_SUCCESS;
}

int WaveDecoder::Decode(DecodeParam_t& param) {
  LOGIC_LOG(VPU_LOG_INFO, "Decode one frame\n");
  int code = CheckDecodeParamValid(param);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "Invalid decode param error code=%d\n", code);
    return code;
  }
  // The order matters: AllocDecInterBuf works from the picture size, bit depths and frame counts,
  // which must be known by then, and SetFrameBuffer registers the buffers it made.
  if (m_seq_initialised == 0) {
    code = InitSequence(param.vaparam, param.input);
    if (code != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "InitSequence Failed, error code = %d\n", code);
      return code;
    }
    code = AllocDecInterBuf();
    if (code != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "Alloc Decode Failed, error code = %d\n", code);
      return code;
    }
    code = SetFrameBuffer(FB_TYPE_FBC);
    if (code != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "Set FBC FrameBuffer Failed, error code = %d\n", code);
      return code;
    }
    code = SetFrameBuffer(FB_TYPE_BWB);
    if (code != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "Set BWB FrameBuffer Failed, error code = %d\n", code);
      return code;
    }
    // Set after all four steps have succeeded. If one of them fails, the next Decode repeats the
    // whole set-up, and CreateBuffer replaces the buffers of the failed attempt.
    m_seq_initialised = 1;
  }
  // Without vaparam the first input is used twice: InitSequence has read it from a temporary
  // buffer, and it is now copied again into the bitstream ring as picture data.
  code = ConvertDecodeParam(param);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "ConvertDecodeParam Failed, error code = %d\n", code);
    return code;
  }
  code = DecodeOneFrame(param);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "DecodeOneFrame Failed, error code = %d\n", code);
    return code;
  }
  return CODEC_RET_SUCCESS;
}

int WaveDecoder::CheckDecodeParamValid(const DecodeParam_t& param) {
  // The picture command names the output buffer in every mode: one that is
  // missing is refused here rather than read.
  if (param.output == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid output resource\n");
    return CODEC_RET_INVALID_PARAM;
  }
  // Null data with length 0 passes this test, so an empty input is accepted in bitstream mode. In
  // vaparam mode the stricter test below refuses null data whatever the length.
  if (param.input.data == nullptr && param.input.len != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid input base addr:0x%lx\n", 0ul);
    return CODEC_RET_INVALID_PARAM;
  }
  // The checks from here on apply to vaparam mode alone; in bitstream mode the output's dmabuf_fd
  // and size are not looked at.
  if (m_use_vaparam == 0) return CODEC_RET_SUCCESS;
  if (param.input.data == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid input base addr:0x%lx\n", reinterpret_cast<unsigned long>(param.input.data));
    return CODEC_RET_INVALID_PARAM;
  }
  if (param.output->dmabuf_fd < 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid output dma_fd:%d\n", param.output->dmabuf_fd);
    return CODEC_RET_INVALID_PARAM;
  }
  if (param.output->size == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid output buf size:%d\n", static_cast<int>(param.output->size));
    return CODEC_RET_INVALID_PARAM;
  }
  if (param.vaparam.data == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid vaparam base addr:0x%lx\n", reinterpret_cast<unsigned long>(param.vaparam.data));
    return CODEC_RET_INVALID_PARAM;
  }
  if (param.vaparam.len == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid vaparam size:%d\n", static_cast<int>(param.vaparam.len));
    return CODEC_RET_INVALID_PARAM;
  }
  if (param.slice_num == 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "invalid slice num:%d\n", static_cast<int>(param.slice_num));
    return CODEC_RET_INVALID_PARAM;
  }
  return CODEC_RET_SUCCESS;
}

// Feeds the core the data that describes the sequence: the parameter block in the current ring
// slot with vaparam, or else the start of the stream in the temporary m_init_buffer.
int WaveDecoder::InitSequence(const VaParamBufInfo_t& vaparam, const BitsBufInfo_t& input) {
  if (m_use_vaparam != 0) {
    _VPUResource*& slot = m_vaparam_buffers[m_ring_index];
    if (!GrowBuffer(slot, vaparam.len)) {
      LOGIC_LOG(VPU_LOG_ERROR, "Alloc vaparam buffer failed, buf_size=%d\n", static_cast<int>(vaparam.len));
      return CODEC_RET_NO_RESOURCE;
    }
    if (WriteResource(slot, vaparam.data, vaparam.len) != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "memcpy vaparam data failed\n");
      return CODEC_RET_FAILURE;
    }
  } else {
    const uint32_t size = InputSize(input.len);
    if (!CreateBuffer(m_init_buffer, size, kDeviceDomain)) {
      LOGIC_LOG(VPU_LOG_ERROR, "Alloc init buffer failed, buf_size=%d\n", static_cast<int>(size));
      return CODEC_RET_NO_RESOURCE;
    }
    static const CopyMessages kMessages = {"copy stream data failed\n", "copy stream data aligned failed\n",
                                           "copy stream data aligned remaining failed\n"};
    int code = CopyInput(m_init_buffer, input.data, input.len, kMessages);
    if (code != 0) {
      ReleaseBuffer(m_init_buffer);
      return code;
    }
  }
  int code = InitSeq();
  // The sequence data is not needed past the initialisation, whatever its outcome.
  ReleaseBuffer(m_init_buffer);
  // Any error from InitSeq is reported as CODEC_RET_FAILURE, so its specific code does not reach
  // the caller.
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "InitSeq failed\n");
    return CODEC_RET_FAILURE;
  }
  return CODEC_RET_SUCCESS;
}

// For 1920x1080, H.264 gives 8 * 16 * 68 * 80 + 1280 = 697600 bytes, and H.265 gives 30 * 17 * 256
// + 64 = 130624. The caller adds alignment and padding.
int WaveDecoder::CalcMvColSize(uint32_t width, uint32_t height) {
  if (m_codec_type == kCodecH264) {
    return static_cast<int>(DivUp(width, 256) * 16 * DivUp(height, 16) * 80 + 1280);
  }
  return static_cast<int>(DivUp(width, 64) * DivUp(height, 64) * 256 + 64);
}

// One byte for 32 aligned pixels: 1920x1080 is rounded to 2048x1088, which gives 69632 bytes.
int WaveDecoder::CalcFbcYTblSize(uint32_t width, uint32_t height) {
  return static_cast<int>(AlignUp(width, 256) * AlignUp(height, 64) / 32);
}

// The width is halved before it is rounded, while the height is kept whole: 1920x1080 becomes
// 1024x1088 and gives 34816 bytes.
int WaveDecoder::CalcFbcCTblSize(uint32_t width, uint32_t height) {
  return static_cast<int>(AlignUp(width / 2, 256) * AlignUp(height, 64) / 32);
}

// Sizes and creates the buffers that depend on the sequence. The task units and the picture data
// must be set before it runs. On failure the buffers already made stay in their slots, to be
// replaced by the next attempt or freed by ReleaseAllBuffers.
int WaveDecoder::AllocDecInterBuf() {
  LOGIC_LOG(VPU_LOG_INFO, "Alloc Decode stage buffer\n");
  const uint32_t task_size = 3 * m_task_unit_a + 4 * m_task_unit_b;
  if (!CreateBuffer(m_task_buffer, task_size, kDeviceDomain)) {
    LOGIC_LOG(VPU_LOG_ERROR, "Alloc task buffer failed, buf_size=%d\n", static_cast<int>(task_size));
    return CODEC_RET_NO_RESOURCE;
  }
  const IPixFmtLayout* layout = Layout();
  if (layout == nullptr) return CODEC_RET_INVALID_PARAM;
  m_fbc_stride = AlignUp(m_pic_width, 32);
  // Either depth above 8 bits widens the stride by a quarter, and the result is aligned again. A
  // width of 1936 gives 1952 at 8 bits; above that, 1952 * 5 / 4 = 2440 becomes 2464.
  if (m_luma_bit_depth > 8 || m_chroma_bit_depth > 8) m_fbc_stride = AlignUp(m_fbc_stride * 5 / 4, 32);

  auto create_all = [&](_VPUResource** slots, uint32_t count, uint32_t size) {
    for (uint32_t i = 0; i < count; i++) {
      if (!CreateBuffer(slots[i], size, kDeviceDomain)) {
        LOGIC_LOG(VPU_LOG_ERROR, "Alloc stream buffer failed, buf_size=%d\n", static_cast<int>(size));
        return false;
      }
    }
    return true;
  };
  // Rounds up to 4096 and then adds another 4096, so even an exact multiple gets spare room: 69632
  // becomes 73728, and 34816 becomes 40960.
  auto table_size = [](int size) { return AlignUp(static_cast<uint32_t>(size), kTablePad) + kTablePad; };

  m_fbc_size = layout->FrameSize(m_fbc_stride, m_pic_height, m_stride_align, m_height_align);
  // The sequence count is 5 bits: at most 31, within the arrays.
  m_fbc_count = m_seq_fb_count;
  m_fbc_y_table_size = table_size(CalcFbcYTblSize(m_pic_width, m_pic_height));
  m_fbc_c_table_size = table_size(CalcFbcCTblSize(m_pic_width, m_pic_height));
  m_mv_col_size = table_size(CalcMvColSize(m_pic_width, m_pic_height));
  if (!create_all(m_fbc_buffers, m_fbc_count, m_fbc_size) ||
      !create_all(m_fbc_y_tables, m_fbc_count, m_fbc_y_table_size) ||
      !create_all(m_fbc_c_tables, m_fbc_count, m_fbc_c_table_size) ||
      !create_all(m_mv_col_buffers, m_fbc_count, m_mv_col_size)) {
    return CODEC_RET_NO_RESOURCE;
  }
  m_bitstream_count = kRingSize;
  // One byte per pixel is a starting size, 2073600 bytes for 1920x1080. CopyDataFromInput replaces
  // a slot when a picture needs more.
  m_bitstream_size = m_pic_width * m_pic_height;
  if (!create_all(m_bitstream_buffers, m_bitstream_count, m_bitstream_size)) return CODEC_RET_NO_RESOURCE;
  // The full pool takes the sequence's extra pictures plus 4, cut to the array length: 30 extra
  // would give 34 and ends at 32.
  m_linear_count = m_output_pool_small != 0 ? 4 : m_seq_extra_fb_count + 4;
  if (m_linear_count > kMaxFrameBuffers) m_linear_count = kMaxFrameBuffers;
  // In vaparam mode m_linear_count is set but this method fills no linear slot, so the count does
  // not prove that the slots hold buffers.
  if (m_use_vaparam != 0) return CODEC_RET_SUCCESS;
  m_linear_size = layout->FrameSize(m_pic_width, m_pic_height, m_stride_align, m_height_align);
  if (!create_all(m_linear_buffers, m_linear_count, m_linear_size)) return CODEC_RET_NO_RESOURCE;
  return CODEC_RET_SUCCESS;
}

int WaveDecoder::ConvertDecodeParam(const DecodeParam_t& param) {
  TraceWrite("copy_stream start\n");
  int code = CopyDataFromInput(param);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "CopyData Failed, error code = %d\n", code);
    return code;
  }
  TraceWrite("copy_stream end\n");
  return CODEC_RET_SUCCESS;
}

// Grows the slot to the padded size before copying, because GrowBuffer drops old contents and
// CopyInput may write a full last unit. The parameter block is written without padding, which fits
// because vaparam mode is switched off on WAVE511.
int WaveDecoder::CopyDataFromInput(const DecodeParam_t& param) {
  _VPUResource*& bitstream = m_bitstream_buffers[m_ring_index];
  if (!GrowBuffer(bitstream, InputSize(param.input.len))) {
    LOGIC_LOG(VPU_LOG_ERROR, "Alloc stream buffer failed, buf_size=%d\n", static_cast<int>(param.input.len));
    return CODEC_RET_NO_RESOURCE;
  }
  static const CopyMessages kMessages = {"memcpy stream data failed\n", "memcpy stream data aligned failed\n",
                                         "memcpy stream data aligned remaining failed\n"};
  int code = CopyInput(bitstream, param.input.data, param.input.len, kMessages);
  if (code != 0) return code;
  if (m_use_vaparam == 0) return CODEC_RET_SUCCESS;
  _VPUResource*& vaparam = m_vaparam_buffers[m_ring_index];
  if (!GrowBuffer(vaparam, param.vaparam.len)) {
    LOGIC_LOG(VPU_LOG_ERROR, "Alloc vaparam buffer failed, buf_size=%d\n", static_cast<int>(param.vaparam.len));
    return CODEC_RET_NO_RESOURCE;
  }
  code = WriteResource(vaparam, param.vaparam.data, param.vaparam.len);
  if (code != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "memcpy vaparam data failed\n");
    return code;
  }
  return CODEC_RET_SUCCESS;
}

// The instance goes first, while the buffers it was given still exist. If that fails, everything
// is kept and Destroy() can be called again. The host-side command, mirror and patch arrays stay
// until the next creation or the destructor.
int WaveDecoder::Destroy() {
  if (m_instance_created != 0) {
    if (DestroyInstance() != 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "DestroyInstance failed\n");
      return CODEC_RET_FAILURE;
    }
    // Cleared at once, so that a retry after a failed CloseInstanceId does not destroy the
    // instance a second time.
    m_instance_created = 0;
  }
  ReleaseAllBuffers();
  m_vaparam_count = m_fbc_count = m_bitstream_count = m_linear_count = 0;
  // Makes the next Decode go through the sequence set-up again, as the picture buffers are gone.
  m_seq_initialised = 0;
  if (m_instance_index >= 0) {
    if (!m_vpu_device->CloseInstanceId(m_instance_index)) {
      LOGIC_LOG(VPU_LOG_ERROR, "get instance id failed\n");
      return CODEC_RET_NO_RESOURCE;
    }
    m_instance_index = -1;
  }
  LOGIC_LOG(VPU_LOG_INFO, "Destroy wave517 decoder success \n");
  return CODEC_RET_SUCCESS;
}

// The range tests rely on the order of the enum values. A format added between NV12_DEEP1 and
// NV21_DEEP4, or between NV16_DEEP1 and NV61_DEEP4, would count as interleaved.
int WaveDecoder::WhetherCbCrInterleave(CodecPixFmt format) {
  const uint32_t f = format;
  return (f == CODEC_PIX_FMT_NV12 || f == CODEC_PIX_FMT_NV21 ||
          (f >= CODEC_PIX_FMT_NV12_DEEP1 && f <= CODEC_PIX_FMT_NV21_DEEP4) || f == CODEC_PIX_FMT_NV16 ||
          f == CODEC_PIX_FMT_NV61 || (f >= CODEC_PIX_FMT_NV16_DEEP1 && f <= CODEC_PIX_FMT_NV61_DEEP4))
             ? 1
             : 0;
}

int WaveDecoder::WhetherNv21(CodecPixFmt format) {
  const uint32_t f = format;
  return (f == CODEC_PIX_FMT_NV21 || (f >= CODEC_PIX_FMT_NV21_DEEP1 && f <= CODEC_PIX_FMT_NV21_DEEP4) ||
          f == CODEC_PIX_FMT_NV61 || (f >= CODEC_PIX_FMT_NV61_DEEP1 && f <= CODEC_PIX_FMT_NV61_DEEP4))
             ? 1
             : 0;
}

// Returns the number of bytes read. A file shorter than size is no error, and 0 can mean a failure
// as well as an empty file.
int WaveDecoder::ReadFileToBuffer(void* buffer, unsigned size, const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "Failed to open file: %s", path);
    return 0;
  }
  size_t read = std::fread(buffer, 1, size, file);
  bool failed = read < size && std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    LOGIC_LOG(VPU_LOG_ERROR, "Failed to read file: %s", path);
    return 0;
  }
  return static_cast<int>(read);
}

// Writes buffer->size bytes, the size in the buffer record rather than the one in the resource.
// Unlock also runs when the dump could not be written, so the lock is not left held.
void WaveDecoder::DumpVPUResource(_VPUResource* resource, const char* path) {
  if (resource == nullptr || resource->buffer == nullptr) return;
  void* address = nullptr;
  if (m_resource_manager->Lock(_LOCK_ARGS{resource, &address, 0}) != 0 || address == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "Lock failed\n");
    return;
  }
  if (!DebugDumpWrite(path, address, resource->buffer->size)) {
    LOGIC_LOG(VPU_LOG_ERROR, "Dump file %s open failed.\n", path);
  }
  if (m_resource_manager->Unlock(_UNLOCK_ARGS{resource, 0}) != 0) LOGIC_LOG(VPU_LOG_ERROR, "Unlock failed\n");
}

// A kind other than 0 or 1 is treated as yuv. Each kind has its own counter, so the names run
// bitstream0, bitstream1 and so on, and a number is used up even when writing fails. It returns 1
// for success, the reverse of the methods whose callers test for non-zero.
int WaveDecoder::DebugDumpFile(const void* data, unsigned size, int kind) {
  static const char* const kKinds[] = {"vaparam", "bitstream", "yuv"};
  static const char* const kMessages[] = {"dump vaparam src=%p size=%d\n", "dump bitstream src=%p size=%d\n",
                                          "dump yuv result=%p size=%d\n"};
  const int k = kind == 0 ? 0 : kind == 1 ? 1 : 2;
  std::string name = DebugDumpPath("%s%u", kKinds[k], m_dump_counters[k]++);
  LOGIC_LOG(VPU_LOG_DEBUG, kMessages[k], data, static_cast<int>(size));
  if (!DebugDumpWrite(name, data, size)) {
    LOGIC_LOG(VPU_LOG_ERROR, "Failed to open file:%s\n", name.c_str());
    return 0;
  }
  return 1;
}
