#ifndef VESK_CODEC_RESULT_H
#define VESK_CODEC_RESULT_H

// Results of the decoder and encoder operations. No exception leaves them.
enum CodecResult : int {
  CODEC_RET_SUCCESS = 0,
  CODEC_RET_FAILURE = 1,            // a command, a copy, a fence wait or a destruction failed
  CODEC_RET_CORE_REFUSED = 2,       // the core refused instance creation
  CODEC_RET_INVALID_PARAM = 3,      // creation or picture parameters refused
  CODEC_RET_TABLE_COPY_FAILED = 3,  // an encoder's constant table did not reach its buffer
  CODEC_RET_NOT_READY = 13,
  CODEC_RET_MEMORY_FAILED = 15,  // decoding memory or frame-buffer registration failed
  CODEC_RET_NO_RESOURCE = 17,    // a buffer or instance index could not be had
  CODEC_RET_SEQ_FAILED = 24,     // the core reported a failed sequence initialisation
};

#endif  // VESK_CODEC_RESULT_H
