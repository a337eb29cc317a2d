/*
 * Test controls of the stand-in simulator library (libveskvpu_ipcmodel.so).
 * The codec library never sees this header: it reaches the stand-in only
 * through the six entry points of uapi/vpu_ipcmodel_interface.h. Tests link
 * the stand-in (or look these functions up in it) to script its answers,
 * inject failures, read the journal of requests and inspect the simulated
 * memory.
 *
 * Model in short:
 *   - One simulated memory of a bounded size (vesk_ipcmodel_sim_set_memory_limit)
 *     in one device address space; each allocation belongs to the memory
 *     context that made it. LOCK, UNLOCK and FREE refuse unknown addresses,
 *     ranges past an allocation and another context's memory.
 *   - An encoder context keeps a register file and runs the streams it is
 *     given: "wv2r" writes a register, "rr2m" reads one into the mirror entry
 *     of the instruction, "wr2v" checks the register (a wait that would never
 *     end is journalled as a time-out). Writing 1 to the start register runs
 *     the command in the command register at once. The image of a parameter
 *     or picture command is the sequence of values the stream wrote before the
 *     command register.
 *   - Create answers with the scripted status; a parameter change and a picture
 *     answer with their scripted result words, which a query puts into the
 *     result registers and which go to the result address when the image names
 *     one. A picture writes vesk_ipcmodel_sim_bitstream_byte() bytes, as many as
 *     its bitstream-size result word says, at the image's bitstream address.
 *     A picture whose bitstream area, source or frame buffer is not simulated
 *     memory of its context, or whose bitstream does not fit its area, fails:
 *     success word 0 and an error word of VESK_IPCMODEL_SIM_ERROR_*.
 */
#ifndef VESK_IPCMODEL_SIM_H
#define VESK_IPCMODEL_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "uapi/vpu_ipcmodel_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error words of a failed picture. */
#define VESK_IPCMODEL_SIM_ERROR_BAD_ADDRESS 0xE001u
#define VESK_IPCMODEL_SIM_ERROR_BITSTREAM_FULL 0xE002u

/* Journal kinds, and the kinds failures are injected for. */
enum vesk_ipcmodel_sim_kind {
  VESK_IPCMODEL_SIM_MEMORY = 0,      /* operation: enum vpu_ipcmodel_mem_op */
  VESK_IPCMODEL_SIM_ENCODER = 1,     /* operation: enum vpu_ipcmodel_enc_op */
  VESK_IPCMODEL_SIM_MEMORY_INIT = 2, /* operation 0 */
  VESK_IPCMODEL_SIM_ENCODER_INIT = 3 /* operation 0 */
};

/* Clears the journal, the scripts, the injected failures and the memory
 * limit. Contexts and allocations that callers still hold stay. */
void vesk_ipcmodel_sim_reset(void);

/* Total bytes the simulated memory can hold (default 64 MiB). */
void vesk_ipcmodel_sim_set_memory_limit(uint64_t bytes);
/* ALLOC answers this many bytes less than asked (default 0). */
void vesk_ipcmodel_sim_set_alloc_shortfall(uint32_t bytes);

/* After `skip` more requests of kind and operation, the next `count` fail
 * (return -1). */
void vesk_ipcmodel_sim_fail(int kind, uint32_t operation, unsigned skip, unsigned count);

/* Scripted answers: create's status and reason registers (default 1, 0),
 * the parameter-change result (default 2 frame buffers, success) and the
 * picture result (default a 100-byte bitstream, success). */
void vesk_ipcmodel_sim_script_create(uint32_t status, uint32_t reason);
void vesk_ipcmodel_sim_script_set_param_result(const uint32_t words[VPU_IPCMODEL_SET_PARAM_RESULT_WORDS]);
void vesk_ipcmodel_sim_script_pic_result(const uint32_t words[VPU_IPCMODEL_PIC_RESULT_WORDS]);
/* Whether completing commands step the fence word and write the result
 * words (default both 1). */
void vesk_ipcmodel_sim_set_completion(int fence, int result_words);

/* After every stream, mirror entry `entry` also holds an "rr2m" answer for
 * the register, whether or not the stream has an instruction there (an
 * entry past the mirror clears the plant). */
void vesk_ipcmodel_sim_plant_mirror_entry(uint32_t entry, uint32_t offset, uint32_t value);

/* Byte i of the bitstream of the context's picture n (counted from 0). */
static inline uint8_t vesk_ipcmodel_sim_bitstream_byte(uint32_t picture, uint32_t i) {
  return (uint8_t)(0xA0u + picture * 7u + i);
}

/* ---- Journal of requests -------------------------------------------------- */
typedef struct vesk_ipcmodel_sim_record {
  int kind; /* enum vesk_ipcmodel_sim_kind */
  uint32_t operation;
  uint64_t context;   /* the request's context; for an Init, the context made */
  uint64_t host_addr; /* memory requests */
  uint64_t dev_addr;  /* memory requests: the address asked for or handed out */
  uint32_t size;      /* memory: bytes asked for (ALLOC) or moved; encoder: stream words */
  int result;         /* what the entry point returned */
  uint32_t timeouts;  /* encoder: waits of the stream that would never have ended */
} vesk_ipcmodel_sim_record_t;

size_t vesk_ipcmodel_sim_journal_count(void);
/* 0, or -1 past the end. */
int vesk_ipcmodel_sim_journal_entry(size_t i, vesk_ipcmodel_sim_record_t *out);
/* Copies up to max words of the stream of encoder request i; returns its length. */
size_t vesk_ipcmodel_sim_journal_stream(size_t i, uint32_t *words, size_t max);

/* ---- Simulated memory seen from a test ------------------------------------ */
/* 0, or -1 when the range is not inside one allocation. */
int vesk_ipcmodel_sim_read(uint64_t dev_addr, void *dst, uint32_t size);
int vesk_ipcmodel_sim_write(uint64_t dev_addr, const void *src, uint32_t size);
size_t vesk_ipcmodel_sim_live_allocations(void);
/* Memory and encoder contexts not yet finished. */
size_t vesk_ipcmodel_sim_live_contexts(void);

#ifdef __cplusplus
}
#endif

#endif /* VESK_IPCMODEL_SIM_H */
