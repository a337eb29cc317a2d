// The H.265 SPS parser reads NAL units from outside callers: any bytes must
// give a result without reading outside them.
#include <cstdint>
#include <cstring>
#include <memory>

#include "vesk_cbs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the end meets the sanitizer.
  auto bytes = std::make_unique<signed char[]>(size + (size == 0));
  if (size > 0) memcpy(bytes.get(), data, size);
  H265RawSPS sps;
  memset(&sps, 0, sizeof(sps));
  ParseH265SpsBitstream(sps, bytes.get(), static_cast<unsigned>(size));
  return 0;
}
