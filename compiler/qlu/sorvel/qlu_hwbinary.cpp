/*
 * The hardware-binary stream: a compiled program as a flat big-endian byte
 * stream, field by field in record order, then its arrays.
 *
 * One description of the stream's order (VisitFixedPart, VisitEntry) serves
 * the writer and the reader, so that the two cannot drift apart.
 */
#include <string.h>

#include "qlu.h"

static const uint32_t HW_BINARY_WRITE_VERSION = 0x827D7E1Du;
static const uint32_t HW_BINARY_READ_VERSION = 0x138AFC52u;
static const uint32_t HW_BINARY_READ_FAILED = 0xFFFFFFFFu;

uint32_t QTSUniflexWriteVersion(void)
{
    return HW_BINARY_WRITE_VERSION;
}

uint32_t QTSUniflexReadVersion(void)
{
    return HW_BINARY_READ_VERSION;
}

/* The fields of the fixed part, in stream order. */
template <typename V, typename HW> static void VisitFixedPart(V &v, HW &sHw)
{
    v.Word(sHw.uHwFlags);
    v.Word(sHw.uMainCodeSize);
    v.Words(sHw.auMainCodeInfo);
    v.Word(sHw.uSecondaryCodeSize);
    v.Words(sHw.auCodeInfo);
    v.Word(sHw.uOutputRegisterCount);
    v.Words(sHw.auStreamOutputRegisterCount);
    v.Word(sHw.uIterationCount);
    v.Words(sHw.auIterationInfo);
    v.Word(sHw.uNumConstantTables);
    v.Word(sHw.uNumConstantEntries);
    v.Words(sHw.auProgramInfo);
    v.Words(sHw.auInputRegistersUsed);
    for (auto &sSlot : sHw.asSlot) {
        v.Word(sSlot.uValue);
        v.Byte(sSlot.bFlag);
    }
    v.Words(sHw.auSlotInfo);
    v.Words(sHw.auStateWords);
    v.Words(sHw.auRegisterTable0);
    v.Byte(sHw.bRegisterTable0Flag);
    v.Words(sHw.auRegisterTable1);
    v.Byte(sHw.bRegisterTable1Flag);
    for (auto &uHalf : sHw.auHalfwordTable)
        v.Half(uHalf);
    v.Words(sHw.auLinkInRegistersUsed);
    v.Words(sHw.auLinkOutRegistersUsed);
    v.Words(sHw.auPhaseWords);
    v.Word(sHw.uByteArrayCount);
    v.Words(sHw.auStateWords2);
    v.Words(sHw.auMiscWords);
    v.Word(sHw.uWordArrayCount);
    for (auto &sExtra : sHw.asExtraEntry) {
        v.Word(sExtra.uWord0);
        v.Byte(sExtra.bFlag);
        v.Word(sExtra.uWord1);
        v.Word(sExtra.uWord2);
        v.Word(sExtra.uWord3);
    }
    v.Word(sHw.uExtraWord);
    v.Byte(sHw.bExtraFlag);
    v.Word(sHw.uPairArrayCount);
    v.Words(sHw.auTrailerWords0);
    v.Words(sHw.auTrailerWords1);
}

/* Which values of a constant-map entry its kind carries. */
static bool KindHasFirstAndSecond(uint32_t eKind)
{
    return eKind == 2 || eKind == 3 || eKind == 5 || (eKind >= 10 && eKind <= 15);
}

/* One constant-map entry after its kind word. */
template <typename V, typename E> static void VisitEntryBody(V &v, E &sEntry, uint32_t eKind)
{
    if (eKind == 0) {
        v.LowHalf(sEntry.uFirst);
        v.Word(sEntry.uSecond);
    } else if (eKind == 1) {
        v.Word(sEntry.uFirst);
    } else if (KindHasFirstAndSecond(eKind)) {
        v.Word(sEntry.uFirst);
        v.Word(sEntry.uSecond);
    }
    v.Half(sEntry.uHalfword);
    v.Word(sEntry.uLast);
}

template <typename V, typename T> static void VisitIteration(V &v, T &sIteration)
{
    v.Word(sIteration.eIterationType);
    v.Word(sIteration.uDest);
    v.Word(sIteration.uSrcStart);
    v.Word(sIteration.uCount);
}

template <typename V, typename T> static void VisitPair(V &v, T &sPair)
{
    v.Word(sPair.uFirst);
    v.Word(sPair.uSecond);
    v.Byte(sPair.bFlag);
}

/* ------------------------------------------------------------------------ */
/* Writer                                                                   */
/* ------------------------------------------------------------------------ */

namespace {

/* With no buffer the writer only counts. */
class StreamWriter {
public:
    explicit StreamWriter(uint8_t *puBuffer) : m_puData(puBuffer) {}

    void Word(uint32_t uValue)
    {
        uint8_t auBytes[4] = {(uint8_t)(uValue >> 24), (uint8_t)(uValue >> 16),
                              (uint8_t)(uValue >> 8), (uint8_t)uValue};
        Put(auBytes, 4);
    }
    void Half(uint16_t uValue)
    {
        uint8_t auBytes[2] = {(uint8_t)(uValue >> 8), (uint8_t)uValue};
        Put(auBytes, 2);
    }
    void LowHalf(uint32_t uValue) { Half((uint16_t)uValue); }
    void Byte(uint8_t uValue) { Put(&uValue, 1); }
    template <size_t N> void Words(const uint32_t (&auValues)[N])
    {
        for (uint32_t uValue : auValues)
            Word(uValue);
    }
    void Bytes(const uint8_t *puBytes, uint32_t uCount)
    {
        if (uCount != 0)
            Put(puBytes, uCount);
    }
    uint32_t Position() const { return m_uPosition; }

private:
    void Put(const uint8_t *puBytes, uint32_t uCount)
    {
        if (m_uLimit - m_uPosition < uCount) {
            m_bOverflow = true;
            return;
        }
        if (m_puData != NULL)
            memcpy(m_puData + m_uPosition, puBytes, uCount);
        m_uPosition += uCount;
    }

    uint8_t *m_puData;
    uint32_t m_uPosition = 0;
    uint32_t m_uLimit = 0xFFFFFFFFu;
    bool m_bOverflow = false;
};

} // namespace

uint32_t QTSUniflexWriteHWBinary(uint8_t *puBuffer, const UNIFLEX_HW *psHw)
{
    if (psHw == NULL)
        return 0;

    StreamWriter sOut(puBuffer);
    VisitFixedPart(sOut, *psHw);

    for (uint32_t i = 0; i < psHw->uIterationCount; i++)
        VisitIteration(sOut, psHw->psIterationList[i]);
    sOut.Bytes(psHw->puSecondaryCode, psHw->uSecondaryCodeSize);
    sOut.Bytes(psHw->puMainCode, psHw->uMainCodeSize);

    for (uint32_t uTable = 0; uTable < psHw->uNumConstantTables; uTable++) {
        const UNIFLEX_CONSTANT_TABLE *psTable = &psHw->psConstantTables[uTable];
        sOut.Words(psTable->auHeader);
        for (const UNIFLEX_CONSTANT_BUFFER_MAP &sMap : psTable->asBufferMap) {
            const uint32_t auCount[2] = {sMap.uNumRegisterConstants, sMap.uNumMemoryConstants};
            const UNIFLEX_CONSTANT_MAP_ENTRY *apsEntries[2] = {sMap.psRegisterConstants,
                                                               sMap.psMemoryConstants};
            for (uint32_t uList = 0; uList < 2; uList++) {
                sOut.Word(auCount[uList]);
                for (uint32_t i = 0; i < auCount[uList]; i++) {
                    sOut.Word(apsEntries[uList][i].eKind);
                    VisitEntryBody(sOut, apsEntries[uList][i], apsEntries[uList][i].eKind);
                }
            }
            sOut.Word(sMap.uValue);
            sOut.Byte(sMap.bFlag);
        }
    }

    sOut.Bytes(psHw->puByteArray, psHw->uByteArrayCount);
    for (uint32_t i = 0; i < psHw->uWordArrayCount; i++)
        sOut.Word(psHw->puWordArray[i]);
    for (uint32_t i = 0; i < psHw->uPairArrayCount; i++)
        VisitPair(sOut, psHw->psPairArray[i]);

    return sOut.Position();
}

/* ------------------------------------------------------------------------ */
/* Reader                                                                   */
/* ------------------------------------------------------------------------ */

namespace {

/*
 * Reads up to a limit. A read past it marks the stream damaged and yields
 * zeros; the reader checks the mark before it trusts a count.
 */
class StreamReader {
public:
    StreamReader(const uint8_t *puData, uint32_t uLimit) : m_puData(puData), m_uLimit(uLimit) {}

    void Word(uint32_t &uValue)
    {
        uint8_t auBytes[4] = {};
        Get(auBytes, 4);
        uValue = ((uint32_t)auBytes[0] << 24) | ((uint32_t)auBytes[1] << 16) |
                 ((uint32_t)auBytes[2] << 8) | auBytes[3];
    }
    void Half(uint16_t &uValue)
    {
        uint8_t auBytes[2] = {};
        Get(auBytes, 2);
        uValue = (uint16_t)((auBytes[0] << 8) | auBytes[1]);
    }
    void LowHalf(uint32_t &uValue)
    {
        uint16_t uHalf;
        Half(uHalf);
        uValue = uHalf;
    }
    /* Flags come back as 0 or 1. */
    void Byte(uint8_t &uValue)
    {
        uint8_t uByte = 0;
        Get(&uByte, 1);
        uValue = uByte != 0 ? 1 : 0;
    }
    template <size_t N> void Words(uint32_t (&auValues)[N])
    {
        for (uint32_t &uValue : auValues)
            Word(uValue);
    }
    void Bytes(uint8_t *puBytes, uint32_t uCount) { Get(puBytes, uCount); }

    /* Whether uCount items of at least uMinBytes each can still be in the
     * stream: a damaged count must not size an allocation. */
    bool CanHold(uint32_t uCount, uint32_t uMinBytes) const
    {
        return !m_bOverflow && (uint64_t)uCount * uMinBytes <= m_uLimit - m_uPosition;
    }
    bool Overflowed() const { return m_bOverflow; }
    uint32_t Position() const { return m_uPosition; }

private:
    void Get(uint8_t *puBytes, uint32_t uCount)
    {
        // An empty read of an empty stream must not hand memcpy a null pointer.
        if (uCount == 0)
            return;
        if (m_bOverflow || m_uLimit - m_uPosition < uCount) {
            m_bOverflow = true;
            memset(puBytes, 0, uCount);
            return;
        }
        memcpy(puBytes, m_puData + m_uPosition, uCount);
        m_uPosition += uCount;
    }

    const uint8_t *m_puData;
    uint32_t m_uPosition = 0;
    uint32_t m_uLimit;
    bool m_bOverflow = false;
};

/* Smallest encodings, for the checks of counts against what is left. */
const uint32_t ITERATION_BYTES = 16;
const uint32_t ENTRY_MIN_BYTES = 10;
const uint32_t PAIR_BYTES = 9;
const uint32_t TABLE_MIN_BYTES = 8 + UF_CONSTBUFFERID_COUNT * (4 + 4 + 4 + 1);

struct ReadFailed {};

class HwReader {
public:
    HwReader(UNIFLEX_CONTEXT *psContext, const uint8_t *puStream, uint32_t uLimit)
        : m_psContext(psContext), m_sIn(puStream, uLimit)
    {
    }

    uint32_t Read(UNIFLEX_HW *psHw)
    {
        memset(psHw, 0, sizeof(*psHw));
        VisitFixedPart(m_sIn, *psHw);
        Check(!m_sIn.Overflowed());

        psHw->psIterationList = Allocate<UNIFLEX_HW_ITERATION>(psHw->uIterationCount,
                                                               ITERATION_BYTES);
        for (uint32_t i = 0; i < psHw->uIterationCount; i++)
            VisitIteration(m_sIn, psHw->psIterationList[i]);
        psHw->puSecondaryCode = Allocate<uint8_t>(psHw->uSecondaryCodeSize, 1);
        m_sIn.Bytes(psHw->puSecondaryCode, psHw->uSecondaryCodeSize);
        psHw->puMainCode = Allocate<uint8_t>(psHw->uMainCodeSize, 1);
        m_sIn.Bytes(psHw->puMainCode, psHw->uMainCodeSize);

        psHw->psConstantTables =
            Allocate<UNIFLEX_CONSTANT_TABLE>(psHw->uNumConstantTables, TABLE_MIN_BYTES);
        if (psHw->psConstantTables != NULL)
            memset(psHw->psConstantTables, 0,
                   (size_t)psHw->uNumConstantTables * sizeof(UNIFLEX_CONSTANT_TABLE));
        for (uint32_t uTable = 0; uTable < psHw->uNumConstantTables; uTable++)
            ReadTable(&psHw->psConstantTables[uTable]);

        psHw->puByteArray = Allocate<uint8_t>(psHw->uByteArrayCount, 1);
        m_sIn.Bytes(psHw->puByteArray, psHw->uByteArrayCount);
        psHw->puWordArray = Allocate<uint32_t>(psHw->uWordArrayCount, 4);
        for (uint32_t i = 0; i < psHw->uWordArrayCount; i++)
            m_sIn.Word(psHw->puWordArray[i]);
        psHw->psPairArray = Allocate<UNIFLEX_HW_PAIR>(psHw->uPairArrayCount, PAIR_BYTES);
        for (uint32_t i = 0; i < psHw->uPairArrayCount; i++)
            VisitPair(m_sIn, psHw->psPairArray[i]);

        Check(!m_sIn.Overflowed());
        return m_sIn.Position();
    }

private:
    void Check(bool bCondition)
    {
        if (!bCondition)
            throw ReadFailed();
    }

    /* NULL for no elements; the stream must be able to hold them. */
    template <typename T> T *Allocate(uint32_t uCount, uint32_t uMinBytes)
    {
        if (uCount == 0)
            return NULL;
        Check(m_sIn.CanHold(uCount, uMinBytes));
        T *psArray = (T *)m_psContext->pfnAlloc(m_psContext->pvUserData,
                                                (uint64_t)uCount * sizeof(T));
        Check(psArray != NULL);
        return psArray;
    }

    void ReadEntries(uint32_t &uCount, UNIFLEX_CONSTANT_MAP_ENTRY *&psEntries)
    {
        m_sIn.Word(uCount);
        Check(!m_sIn.Overflowed());
        psEntries = Allocate<UNIFLEX_CONSTANT_MAP_ENTRY>(uCount, ENTRY_MIN_BYTES);
        for (uint32_t i = 0; i < uCount; i++) {
            UNIFLEX_CONSTANT_MAP_ENTRY *psEntry = &psEntries[i];
            memset(psEntry, 0, sizeof(*psEntry));
            m_sIn.Word(psEntry->eKind);
            VisitEntryBody(m_sIn, *psEntry, psEntry->eKind);
        }
    }

    void ReadTable(UNIFLEX_CONSTANT_TABLE *psTable)
    {
        m_sIn.Words(psTable->auHeader);
        for (UNIFLEX_CONSTANT_BUFFER_MAP &sMap : psTable->asBufferMap) {
            ReadEntries(sMap.uNumRegisterConstants, sMap.psRegisterConstants);
            ReadEntries(sMap.uNumMemoryConstants, sMap.psMemoryConstants);
            m_sIn.Word(sMap.uValue);
            m_sIn.Byte(sMap.bFlag);
        }
    }

    UNIFLEX_CONTEXT *m_psContext;
    StreamReader m_sIn;
};

} // namespace

uint32_t QTSUniflexReadHWBinaryBounded(UNIFLEX_CONTEXT *psContext, const uint8_t *puStream,
                                       uint32_t uStreamLength, UNIFLEX_HW *psHw)
{
    if (psContext == NULL || puStream == NULL || psHw == NULL)
        return 0;

    HwReader sReader(psContext, puStream, uStreamLength);
    try {
        return sReader.Read(psHw);
    } catch (const ReadFailed &) {
        /* Counts not yet matched by an array must not reach the clean-up. */
        QTSCleanupUniflexHw(psContext, psHw);
        memset(psHw, 0, sizeof(*psHw));
        return HW_BINARY_READ_FAILED;
    }
}

uint32_t QTSUniflexReadHWBinary(UNIFLEX_CONTEXT *psContext, const uint8_t *puStream,
                                UNIFLEX_HW *psHw)
{
    return QTSUniflexReadHWBinaryBounded(psContext, puStream, 0xFFFFFFFFu, psHw);
}
