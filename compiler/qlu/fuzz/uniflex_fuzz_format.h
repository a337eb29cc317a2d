/*
 * The compact form of a Uniflex program that the Uniflex fuzz target reads,
 * and its writer, with which the tests turn their whole programs into seeds.
 *
 *   program      := stage-byte instruction*
 *   instruction  := opcode(2) register(dest) source-count-byte register* options-byte
 *                   [predicate(4)] [flags(4)] [register(dest2)]
 *   register     := type-byte number(4) format-byte swizzle-or-mask(2) modifier-byte
 *                   relative-byte [index-type index-number index-channel index-stride]
 *
 * Numbers are little-endian. Fields of enumerated type are read modulo their
 * range, as a C caller's named values stay inside it; every other field takes
 * any value. Missing bytes read as 0.
 */
#ifndef QLU_FUZZ_UNIFLEX_FUZZ_FORMAT_H
#define QLU_FUZZ_UNIFLEX_FUZZ_FORMAT_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "qlu.h"
#include "uniflex.h"

namespace qlu_fuzz {

/* The stage byte indexes this list. */
const uint32_t g_aeStages[] = {QLU_SHADERTYPE_PIXEL,    QLU_SHADERTYPE_VERTEX,
                               QLU_SHADERTYPE_GEOMETRY, QLU_SHADERTYPE_COMPUTE,
                               QLU_SHADERTYPE_HULL,     QLU_SHADERTYPE_DOMAIN};
const uint32_t STAGE_COUNT = sizeof(g_aeStages) / sizeof(g_aeStages[0]);

/* The relative-index byte indexes this list. */
const UFREG_RELATIVEINDEX g_aeRelative[] = {UFREG_RELATIVEINDEX_NONE, UFREG_RELATIVEINDEX_A0X,
                                            UFREG_RELATIVEINDEX_A0Y,  UFREG_RELATIVEINDEX_A0Z,
                                            UFREG_RELATIVEINDEX_A0W,  UFREG_RELATIVEINDEX_REGISTER};
const uint32_t RELATIVE_COUNT = sizeof(g_aeRelative) / sizeof(g_aeRelative[0]);

/* Bits of the options byte. */
const uint8_t OPTION_PREDICATE = 1;
const uint8_t OPTION_FLAGS = 2;
const uint8_t OPTION_DEST2 = 4;

/* The longest program read: longer inputs only cost time. */
const size_t MAX_INSTRUCTIONS = 256;

class Reader {
public:
    Reader(const uint8_t *puData, size_t uSize) : m_puData(puData), m_uSize(uSize) {}
    bool Empty() const { return m_uAt >= m_uSize; }
    uint8_t Byte() { return m_uAt < m_uSize ? m_puData[m_uAt++] : 0; }
    uint32_t Half()
    {
        uint32_t uValue = Byte();
        return uValue | (uint32_t)Byte() << 8;
    }
    uint32_t Word()
    {
        uint32_t uValue = Half();
        return uValue | Half() << 16;
    }

private:
    const uint8_t *m_puData;
    size_t m_uSize;
    size_t m_uAt = 0;
};

inline void ReadRegister(Reader &r, UNIFLEX_REGISTER *psReg)
{
    psReg->eType = (UFREG_TYPE)(r.Byte() % (UFREG_TYPE_CHANNEL_SELECT + 1));
    psReg->uNum = r.Word();
    psReg->eFormat = (UF_REGFORMAT)(r.Byte() % UF_REGFORMAT_COUNT);
    psReg->u.uSwiz = (uint16_t)r.Half();
    psReg->byMod = r.Byte();
    psReg->eRelativeIndex = g_aeRelative[r.Byte() % RELATIVE_COUNT];
    if (psReg->eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        psReg->eIndexRegType = r.Byte() % (UFREG_TYPE_CHANNEL_SELECT + 1);
        psReg->uIndexRegNum = r.Byte();
        psReg->byIndexRegChan = r.Byte();
        psReg->uIndexStride = r.Byte();
    }
}

/* The program's instructions, linked in order, and its shader type. */
inline void ReadProgram(const uint8_t *puData, size_t uSize,
                        std::vector<UNIFLEX_INPUT_INST> *pasInsts, uint32_t *peShaderType)
{
    Reader r(puData, uSize);
    *peShaderType = g_aeStages[r.Byte() % STAGE_COUNT];
    pasInsts->clear();
    while (!r.Empty() && pasInsts->size() < MAX_INSTRUCTIONS) {
        UNIFLEX_INPUT_INST sInst;
        std::memset(&sInst, 0, sizeof(sInst));
        sInst.eOpCode = (UFOP)(r.Half() % UFOP_MAXIMUM);
        ReadRegister(r, &sInst.sDest);
        uint32_t uSrcCount = r.Byte() % (UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT + 1);
        for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++)
            ReadRegister(r, &sInst.asSrc[uSrc]);
        uint8_t byOptions = r.Byte();
        if (byOptions & OPTION_PREDICATE)
            sInst.uPredicate = r.Word();
        if (byOptions & OPTION_FLAGS)
            sInst.uFlags = r.Word();
        if (byOptions & OPTION_DEST2)
            ReadRegister(r, &sInst.sDest2);
        sInst.uSrcLine = (uint32_t)pasInsts->size() + 1;
        pasInsts->push_back(sInst);
    }
    for (size_t i = 0; i < pasInsts->size(); i++) {
        (*pasInsts)[i].psPrev = i > 0 ? &(*pasInsts)[i - 1] : nullptr;
        (*pasInsts)[i].psNext = i + 1 < pasInsts->size() ? &(*pasInsts)[i + 1] : nullptr;
    }
}

class Writer {
public:
    void Byte(uint32_t uValue) { m_aBytes.push_back((uint8_t)uValue); }
    void Half(uint32_t uValue)
    {
        Byte(uValue & 0xFF);
        Byte(uValue >> 8);
    }
    void Word(uint32_t uValue)
    {
        Half(uValue & 0xFFFF);
        Half(uValue >> 16);
    }
    const std::vector<uint8_t> &Bytes() const { return m_aBytes; }

private:
    std::vector<uint8_t> m_aBytes;
};

inline void WriteRegister(Writer &w, const UNIFLEX_REGISTER &sReg)
{
    w.Byte(sReg.eType);
    w.Word(sReg.uNum);
    w.Byte(sReg.eFormat);
    w.Half(sReg.u.uSwiz);
    w.Byte(sReg.byMod);
    uint32_t uRelative = 0;
    while (uRelative + 1 < RELATIVE_COUNT && g_aeRelative[uRelative] != sReg.eRelativeIndex)
        uRelative++;
    w.Byte(uRelative);
    if (sReg.eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        w.Byte(sReg.eIndexRegType);
        w.Byte(sReg.uIndexRegNum);
        w.Byte(sReg.byIndexRegChan);
        w.Byte(sReg.uIndexStride);
    }
}

/* The tessellation hull and domain programs are compiled for. */
inline const UNIFLEX_TESS_DESC g_sTessDesc = {
    .eDomain = UNIFLEX_TESS_DOMAIN_TRIANGLE,
    .auOuterFactorLocation = {0, 1, 2, 0},
    .auInnerFactorLocation = {3, 0},
    .uRegisterBlockCount = 1,
    .uOutputControlPointStride = 4,
    .uInputControlPointSize = 4,
    .uInputControlPointOffset = 0,
};

/* The compile parameters a program of the compact form is compiled with:
 * the stage it names, per-pixel execution as the driver sets it, and the
 * tessellation description for hull and domain programs. */
inline void SetCompileParams(UNIFLEX_SA_OFFSETS *psParams, uint32_t eShaderType)
{
    std::memset(psParams, 0, sizeof(*psParams));
    psParams->eShaderType = eShaderType;
    psParams->uNumAvailableTemporaries = 100;
    psParams->eMSAAMode = QLU_MSAA_MODE_PIXEL;
    psParams->uMSAAFactor = 1;
    if (eShaderType == QLU_SHADERTYPE_HULL || eShaderType == QLU_SHADERTYPE_DOMAIN)
        psParams->psTessDesc = &g_sTessDesc;
}

/* The compact form of a program; what it cannot express (source lines,
 * later source positions) is left out. */
inline std::vector<uint8_t> WriteProgram(const UNIFLEX_INPUT_INST *psFirst, uint32_t eShaderType)
{
    Writer w;
    uint32_t uStage = 0;
    while (uStage + 1 < STAGE_COUNT && g_aeStages[uStage] != eShaderType)
        uStage++;
    w.Byte(uStage);
    for (const UNIFLEX_INPUT_INST *ps = psFirst; ps != nullptr; ps = ps->psNext) {
        w.Half(ps->eOpCode);
        WriteRegister(w, ps->sDest);
        uint32_t uSrcCount = UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT;
        static const UNIFLEX_REGISTER sNone = {};
        while (uSrcCount > 0 && std::memcmp(&ps->asSrc[uSrcCount - 1], &sNone, sizeof(sNone)) == 0)
            uSrcCount--;
        w.Byte(uSrcCount);
        for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++)
            WriteRegister(w, ps->asSrc[uSrc]);
        bool bDest2 = std::memcmp(&ps->sDest2, &sNone, sizeof(sNone)) != 0;
        w.Byte((ps->uPredicate != 0 ? OPTION_PREDICATE : 0) | (ps->uFlags != 0 ? OPTION_FLAGS : 0) |
               (bDest2 ? OPTION_DEST2 : 0));
        if (ps->uPredicate != 0)
            w.Word(ps->uPredicate);
        if (ps->uFlags != 0)
            w.Word(ps->uFlags);
        if (bDest2)
            WriteRegister(w, ps->sDest2);
    }
    return w.Bytes();
}

} // namespace qlu_fuzz

#endif /* QLU_FUZZ_UNIFLEX_FUZZ_FORMAT_H */
