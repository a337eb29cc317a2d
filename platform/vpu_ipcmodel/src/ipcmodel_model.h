// The stand-in simulator's state: one simulated memory, the live memory and
// encoder contexts, the scripts and injected failures, and the journal. Every
// entry point takes the one lock for its whole request.
#ifndef VESK_IPCMODEL_MODEL_H
#define VESK_IPCMODEL_MODEL_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "vesk_ipcmodel_sim.h"

#define VESK_IPCMODEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace ipcmodel_sim {

struct Allocation {
  const void* context;  // the memory context that made it
  std::vector<uint8_t> bytes;
};

struct EncoderContext {
  const void* memory;                 // its memory context
  std::map<uint32_t, uint32_t> regs;  // the register file; absent registers read 0
  std::vector<uint32_t> image;        // values written since the last command
  bool interrupt_pending = false;     // a command completed and nobody waited for it yet
  uint32_t pictures = 0;              // pictures encoded
  uint32_t set_param_result[VPU_IPCMODEL_SET_PARAM_RESULT_WORDS] = {};
  uint32_t pic_result[VPU_IPCMODEL_PIC_RESULT_WORDS] = {};
};

struct Model {
  std::mutex lock;
  std::map<uint64_t, Allocation> memory;  // by device address
  uint64_t used = 0;
  uint64_t limit = 0;
  uint64_t next_addr = 0;
  uint32_t shortfall = 0;
  std::set<const void*> memory_contexts;
  std::set<EncoderContext*> encoder_contexts;

  struct Failure {
    unsigned skip;
    unsigned count;
  };
  std::map<std::pair<int, uint32_t>, Failure> failures;
  uint32_t create_status = 0;
  uint32_t create_reason = 0;
  uint32_t set_param_script[VPU_IPCMODEL_SET_PARAM_RESULT_WORDS] = {};
  uint32_t pic_script[VPU_IPCMODEL_PIC_RESULT_WORDS] = {};
  vpu_ipcmodel_mirror_entry_t planted = {};
  uint32_t planted_entry = 0;  // VPU_IPCMODEL_MIRROR_ENTRIES: none
  bool fence_completion = true;
  bool result_completion = true;

  std::vector<vesk_ipcmodel_sim_record_t> journal;
  std::vector<std::vector<uint32_t>> streams;  // beside the journal
};

// The state, with the scripts at their defaults on first use.
Model& State();
// Puts the scripts, failures, limits and the journal back to their defaults.
void ResetScripts(Model& model);

// Whether an injected failure of kind and operation is due (and uses it up).
bool FailureDue(Model& model, int kind, uint32_t operation);
void Journal(Model& model, const vesk_ipcmodel_sim_record_t& record, std::vector<uint32_t> stream = {});

// The bytes [addr, addr + size) when they lie inside one allocation of
// context (any context when null); null otherwise.
uint8_t* Bytes(Model& model, uint64_t addr, uint64_t size, const void* context);

}  // namespace ipcmodel_sim

#endif  // VESK_IPCMODEL_MODEL_H
