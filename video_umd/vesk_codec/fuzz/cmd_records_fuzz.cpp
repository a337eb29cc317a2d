// The command layer's builders and readers on any command record: the input
// gives the record (product, command type, codec, instance), the stream and
// mirror capacities, a range and command code for the range entry points, and
// the register image. Every buffer is exactly as large as the record says,
// so that a write past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cmd_layer_cores.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= Byte() << (8 * i);
    return v;
  }
  size_t Left() const { return at_ < size_ ? size_ - at_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uint32_t kProducts[] = {VPU_PRODUCT_WAVE511, VPU_PRODUCT_WAVE517,  VPU_PRODUCT_WAVE627,  VPU_PRODUCT_WAVE677,
                                  VPU_PRODUCT_BODA955, VPU_PRODUCT_IPCMODEL, VPU_PRODUCT_WAVE5_JX6};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  Input in(data, size);
  cmd_layer_info_msg info{};
  const uint32_t pick = in.Byte();
  info.product_id = pick < 7 ? kProducts[pick] : in.Word();
  info.cmd_type = in.Byte();
  info.codec_type = in.Byte();
  info.instance_index = in.Byte();
  const uint32_t capacity = in.Byte() * 4;
  const uint32_t patches = in.Byte() % 16;
  const uint32_t first = in.Word() & 0x3ff, last = in.Word() & 0x3ff, command = in.Word();
  std::vector<uint32_t> image(in.Left() / 4);
  for (uint32_t& word : image) word = in.Word();

  std::vector<uint32_t> stream(capacity);
  std::vector<cmd_layer_patch_entry> patch(patches);
  cmd_layer_buffer_msg buf{};
  buf.param = image.data();
  buf.param_size = static_cast<uint32_t>(image.size());
  buf.cmd_buffer = stream.data();
  buf.cmd_buffer_size = capacity;
  buf.patch_buffer = patches ? patch.data() : nullptr;
  buf.patch_buffer_size = static_cast<uint32_t>(patches * sizeof(cmd_layer_patch_entry));
  buf.result_direction = pick >> 4;
  if (generate_render_cmd(info, &buf) && buf.cmd_current_location > capacity) __builtin_trap();
  // The stream just built serves as the mirror the reader copies from.
  buf.cmd_current_location = 0;
  analysis_render_cmd(info, &buf);

  buf.cmd_current_location = 0;
  buf.patch_current_location = 0;
  switch (info.product_id) {
    case VPU_PRODUCT_WAVE517:
      generate_wave517_cmd(info, &buf, first, last, command);
      analysis_wave517_cmd(info, &buf, first, last, command);
      break;
    case VPU_PRODUCT_WAVE627:
      generate_wave627_cmd(info, &buf, first, last, command);
      analysis_wave627_cmd(info, &buf, first, last, command);
      break;
    case VPU_PRODUCT_BODA955:
      generate_boda955_cmd(info, &buf, first, last, command);
      analysis_boda955_cmd(info, &buf, first, last, command);
      break;
    default:
      break;
  }
  return 0;
}
