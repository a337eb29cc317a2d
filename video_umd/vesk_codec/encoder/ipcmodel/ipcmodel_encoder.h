// The simulator-backed encoder: the encoder command sequence run against the
// simulator library instead of a VPU node, with its buffers in the simulator
// resource manager's memory.
#ifndef VESK_IPCMODEL_ENCODER_H
#define VESK_IPCMODEL_ENCODER_H

#include <cstdint>
#include <vector>

#include "uapi/vpu_ipcmodel_interface.h"
#include "vesk_encoder.h"

class IVPUResourceManager;

class IPCModelEncoder : public IEncoder {
 public:
  // Mode flags: how commands complete and where their results are read.
  static constexpr uint32_t FLAGS_SKIP_INTERRUPT_WAIT = 1u << 0;
  static constexpr uint32_t FLAGS_ENABLE_FENCE_SYNC = 1u << 1;
  static constexpr uint32_t FLAGS_USE_RESULT_BUFFER = 1u << 2;

  // Takes the simulator library from resource_manager when it is a simulator
  // resource manager with the library loaded; otherwise every operation
  // fails. The manager must outlive the encoder.
  explicit IPCModelEncoder(IVPUResourceManager* resource_manager);
  ~IPCModelEncoder() override;

  IPCModelEncoder(const IPCModelEncoder&) = delete;
  IPCModelEncoder& operator=(const IPCModelEncoder&) = delete;

  int CreateEncoder(CodecPixFmt format) override;
  int Encode(EncodeInfoEx const& info) override;
  int DestroyEncoder() override;
  int GetEncodeParam(EncodeParamIndexType index, void* param) override;
  int SetEncodeParam(EncodeParamIndexType index, void* param) override;

  // The command steps; 0 for success.
  int SendCmdCreateInstance();
  int SendCmdSetParam();
  int SendCmdEncPic();
  int SendCmdGetEncPicResult();
  int SendCmdGetResult();

 private:
  friend class IPCModelEncoderTestAccess;

  bool LibraryLoaded() const;
  // Generates the stream of cmd_type from image and hands it to the
  // simulator with the operation; -1 after logging the message of the step
  // that failed.
  int RunCommand(uint32_t cmd_type, uint32_t operation, uint32_t* image, uint32_t words, const char* generator_failed,
                 const char* ops_failed);
  // Logs the mirror's "rr2m" entries inside the last stream and copies those
  // of result registers [0, count) whose bit is set in take into result.
  void ReadMirror(uint32_t* result, uint32_t count, uint32_t take);
  int ReadResultBuffer(uint32_t* result, uint32_t count, uint32_t take);
  int FenceStep(uint32_t* image, uint32_t fence_word, uint32_t result_word);
  int CompletionStep(const char* interrupt_done, const char* fence_done);
  int CreateResource(_VPUResource& resource, uint32_t width, uint32_t height, uint32_t size);
  void DestroyResource(_VPUResource& resource);
  int Lock(_VPUResource& resource, uint32_t sync, void** address);
  int Unlock(_VPUResource& resource, uint32_t sync);

  IVPUResourceManager* m_resource_manager;
  void* m_libh = nullptr;
  void* m_memory_context = nullptr;
  vpu_ipcmodel_init_fn m_init = nullptr;
  vpu_ipcmodel_fini_fn m_fini = nullptr;
  vpu_ipcmodel_ops_fn m_ops = nullptr;

  void* m_context = nullptr;
  uint32_t* m_cmd_buf = nullptr;
  uint8_t* m_result_buf = nullptr;  // the mirror
  uint32_t m_cmd_words = 0;         // length of the last stream
  uint32_t m_flags = 0;
  uint32_t m_fence_before = 0;
  uint32_t m_fence_after = 0;
  _VPUResource m_fence_sync_resource;
  _VPUResource m_result_resource;

  uint32_t m_set_param[VPU_IPCMODEL_SET_PARAM_WORDS] = {};
  uint32_t m_set_param_result[VPU_IPCMODEL_SET_PARAM_RESULT_WORDS] = {};
  uint32_t m_pic_param[VPU_IPCMODEL_PIC_WORDS] = {};
  uint32_t m_pic_result[VPU_IPCMODEL_PIC_RESULT_WORDS] = {};
  std::vector<_VPUResource*> m_frame_buffers;
};

#endif  // VESK_IPCMODEL_ENCODER_H
