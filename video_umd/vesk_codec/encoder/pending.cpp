// Stand-ins for the encoder services and data that later work builds: each
// fails loudly with the result its callers check, so nothing pretends that
// an AV1 table was loaded.
#include "pending.h"
#include "log.h"

const void* Av1DefaultCdfTable() {
  LOGIC_LOG(VPU_LOG_ERROR, "the AV1 default CDF table is not in the library yet\n");
  return nullptr;
}
