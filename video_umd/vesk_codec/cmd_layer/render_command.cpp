/*
 * Routes a command to the core family of its product: the core list expands into a table of
 * generate and analyse functions, and both exported calls search it by product id and pass the
 * caller's arguments and the core's result straight through. An id outside the table is logged and
 * yields false. The register writers further down work apart from that table; each fills one
 * four-word instruction.
 */
#include "render_command.h"

#include <cstddef>
#include <iterator>

#include "cmd_layer_cores.h"
#include "cmd_layer_log.h"

namespace {

using CoreEntry = bool (*)(cmd_layer_info_msg, cmd_layer_buffer_msg*);

struct ProductEntries {
  uint32_t product_id;
  CoreEntry generate;
  CoreEntry analyse;
};

#define VESK_CMD_LAYER_PRODUCT_ENTRY_(product, core, ...) \
  {product, generate_render_##core##_cmd, analysis_render_##core##_cmd},
constexpr ProductEntries kProducts[] = {VESK_CMD_LAYER_CORES(VESK_CMD_LAYER_PRODUCT_ENTRY_)};
#undef VESK_CMD_LAYER_PRODUCT_ENTRY_

// Dispatch stops at the first match, so a second entry with the same id could never be reached;
// this turns such a list into a build error.
constexpr bool ProductsAreDistinct() {
  for (size_t i = 0; i < std::size(kProducts); ++i) {
    for (size_t j = i + 1; j < std::size(kProducts); ++j) {
      if (kProducts[i].product_id == kProducts[j].product_id) return false;
    }
  }
  return true;
}
static_assert(ProductsAreDistinct(), "two lines of the core list name the same product");

// Hands the command to the core family of its product, or logs and fails.
bool Dispatch(const char* function, CoreEntry ProductEntries::*entry, cmd_layer_info_msg info,
              cmd_layer_buffer_msg* buf) {
  for (const ProductEntries& product : kProducts) {
    if (product.product_id == info.product_id) return (product.*entry)(info, buf);
  }
  CMD_LAYER_LOG_ERROR(__FILE__, function, "unsupported cmd_type :%d", static_cast<int>(info.cmd_type));
  return false;
}

}  // namespace

extern "C" {

bool generate_render_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf) {
  return Dispatch(__func__, &ProductEntries::generate, info, buf);
}

bool analysis_render_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf) {
  return Dispatch(__func__, &ProductEntries::analyse, info, buf);
}

uint32_t generate_write_register_cmd(uint32_t* at, uint32_t offset, uint32_t value) {
  at[0] = VPU_INSTR_WV2R;
  at[1] = offset;
  at[2] = value;
  at[3] = 0;
  return VPU_INSTR_WORDS;
}

uint32_t generate_read_register_cmd(uint32_t* at, uint32_t offset) {
  at[0] = VPU_INSTR_RR2M;
  at[1] = offset;
  at[2] = 0;
  at[3] = 0;
  return VPU_INSTR_WORDS;
}

uint32_t generate_wait_register_cmd(uint32_t* at, uint32_t offset, uint32_t value, uint32_t timeout, uint32_t loop) {
  at[0] = VPU_INSTR_WR2V;
  at[1] = offset;
  at[2] = value;
  // Loop count in the upper half, timeout in the lower: 1000 loops of 10 ms give 0x03E8000A.
  // Timeout bits above the lowest 16 are masked off so that they cannot spill into the count.
  at[3] = (loop << 16) | (timeout & 0xFFFF);
  return VPU_INSTR_WORDS;
}

}  // extern "C"
