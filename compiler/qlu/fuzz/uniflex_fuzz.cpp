/* Uniflex programs through QTSUniFlexCompileToHw. The input is read as a
 * compact program: a shader-type byte, then instructions of an opcode byte, a
 * destination and three sources (see ReadRegister). Fields of enumerated type
 * stay inside their enumerations, as a C caller's named values do; every
 * other field takes any value. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_context.h"
#include "uniflex.h"

namespace {

class Reader {
public:
    Reader(const uint8_t *puData, size_t uSize) : m_puData(puData), m_uSize(uSize) {}
    bool Empty() const { return m_uAt >= m_uSize; }
    uint8_t Byte() { return m_uAt < m_uSize ? m_puData[m_uAt++] : 0; }
    uint32_t Word()
    {
        uint32_t uValue = Byte();
        uValue |= (uint32_t)Byte() << 8;
        return uValue;
    }

private:
    const uint8_t *m_puData;
    size_t m_uSize;
    size_t m_uAt = 0;
};

const UFREG_RELATIVEINDEX aeRelative[] = {UFREG_RELATIVEINDEX_NONE, UFREG_RELATIVEINDEX_A0X,
                                          UFREG_RELATIVEINDEX_A0Y,  UFREG_RELATIVEINDEX_A0Z,
                                          UFREG_RELATIVEINDEX_A0W,  UFREG_RELATIVEINDEX_REGISTER};

/* type, number (2 bytes), format, swizzle or mask (2 bytes), modifier, then a
 * relative-index byte whose non-zero values add the index register's type,
 * number and channel. */
void ReadRegister(Reader &r, UNIFLEX_REGISTER *psReg)
{
    psReg->eType = (UFREG_TYPE)(r.Byte() % (UFREG_TYPE_CHANNEL_SELECT + 1));
    psReg->uNum = r.Word();
    psReg->eFormat = (UF_REGFORMAT)(r.Byte() % UF_REGFORMAT_COUNT);
    psReg->u.uSwiz = (uint16_t)r.Word();
    psReg->byMod = r.Byte();
    uint8_t byRelative = r.Byte();
    psReg->eRelativeIndex = aeRelative[byRelative % 6];
    if (psReg->eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        psReg->eIndexRegType = r.Byte() % (UFREG_TYPE_CHANNEL_SELECT + 1);
        psReg->uIndexRegNum = r.Byte();
        psReg->byIndexRegChan = r.Byte();
        psReg->uIndexStride = r.Byte();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *puData, size_t uSize)
{
    static UNIFLEX_CONTEXT *psContext = qlu_fuzz::CreateContext();
    Reader r(puData, uSize);
    UNIFLEX_SA_OFFSETS sParams;
    std::memset(&sParams, 0, sizeof(sParams));
    sParams.uNumAvailableTemporaries = 100;
    sParams.eShaderType = (r.Byte() & 1) ? QLU_SHADERTYPE_VERTEX : QLU_SHADERTYPE_PIXEL;

    std::vector<UNIFLEX_INPUT_INST> asInsts;
    while (!r.Empty() && asInsts.size() < 256) {
        UNIFLEX_INPUT_INST sInst;
        std::memset(&sInst, 0, sizeof(sInst));
        sInst.eOpCode = (UFOP)(r.Byte() % UFOP_MAXIMUM);
        ReadRegister(r, &sInst.sDest);
        for (uint32_t uSrc = 0; uSrc < 3; uSrc++)
            ReadRegister(r, &sInst.asSrc[uSrc]);
        sInst.uPredicate = r.Byte() == 0xff ? r.Word() : 0;
        asInsts.push_back(sInst);
    }
    if (asInsts.empty())
        return 0;
    for (size_t i = 0; i < asInsts.size(); i++) {
        asInsts[i].psPrev = i > 0 ? &asInsts[i - 1] : nullptr;
        asInsts[i].psNext = i + 1 < asInsts.size() ? &asInsts[i + 1] : nullptr;
    }
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    if (QTSUniFlexCompileToHw(psContext, asInsts.data(), nullptr, &sParams, &sHw) == UF_OK)
        QTSCleanupUniflexHw(psContext, &sHw);
    return 0;
}
