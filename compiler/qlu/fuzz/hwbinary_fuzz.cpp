/* The bounded hardware-binary reader on any byte stream: a stream it accepts
 * is written back and must read again to the same length. */
#include <cstdint>
#include <vector>

#include "fuzz_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *puData, size_t uSize)
{
    static UNIFLEX_CONTEXT *psContext = qlu_fuzz::CreateContext();
    if (uSize > UINT32_MAX)
        return 0;
    UNIFLEX_HW sHw{};
    uint32_t uRead = QTSUniflexReadHWBinaryBounded(psContext, puData, (uint32_t)uSize, &sHw);
    if (uRead == 0xFFFFFFFFu || uRead == 0)
        return 0;
    if (uRead > uSize)
        __builtin_trap();
    std::vector<uint8_t> auStream(QTSUniflexWriteHWBinary(nullptr, &sHw));
    QTSUniflexWriteHWBinary(auStream.data(), &sHw);
    UNIFLEX_HW sBack{};
    if (QTSUniflexReadHWBinaryBounded(psContext, auStream.data(), (uint32_t)auStream.size(),
                                      &sBack) != auStream.size())
        __builtin_trap();
    QTSCleanupUniflexHw(psContext, &sBack);
    QTSCleanupUniflexHw(psContext, &sHw);
    return 0;
}
