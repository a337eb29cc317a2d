/*
 * Constant buffers, constant ranges and constant loads: the index ranges and
 * packability rules as tables, literal ranges found again, and loads turned
 * into moves or memory loads, with the program printed when a check fails.
 */
#include <map>
#include <sstream>

#include "cfg/cfg.h"
#include "inst_mem.h"
#include "ir/instemit.h"
#include "ir_fixture.h"
#include "opt/regpack.h"

namespace {

// Builds the number-to-name table by including the opcode list with QLU_OPCODE defined to emit one
// initialiser per entry. The function-local static is filled on the first call and shared by later
// ones. If two entries carried the same number, the map would keep the first name.
const std::map<uint32_t, const char *> &OpcodeNames()
{
    static const std::map<uint32_t, const char *> sNames = {
#define QLU_OPCODE(name, number, ...) {number, #name},
#include "ir/iopcodes.def"
#undef QLU_OPCODE
    };
    return sNames;
}

// Turns an operand into a short text that serves both for failure messages and as a comparison
// key, so expectations such as "#24" or "aA[3]" depend on this exact format. An immediate 24 gives
// "#24", temporary 7 gives "r7" and element 3 of array 5 gives "a5[3]". Unused sources and
// destinations both become "_".
std::string ArgText(const ARG &sArg)
{
    std::ostringstream sText;
    switch (sArg.uType) {
    case QLU_REGTYPE_TEMP:
        sText << "r" << sArg.uNumber;
        break;
    case QLU_REGTYPE_IMMEDIATE:
        sText << "#" << sArg.uNumber;
        break;
    case QLU_REGTYPE_REGARRAY:
        sText << "a" << sArg.uNumber << "[" << sArg.uArrayOffset << "]";
        break;
    case QLU_REGTYPE_UNUSEDSOURCE:
    case QLU_REGTYPE_UNUSEDDEST:
        sText << "_";
        break;
    // Other register types keep their type number in the text, so operands of two such types with
    // the same register number still print differently.
    default:
        sText << "t" << sArg.uType << ":" << sArg.uNumber;
        break;
    }
    return sText.str();
}

// Fixture for lowering constant loads. A typical test gives the buffers their base addresses,
// emits a load with Load, lowers it inside Do, then inspects the block through Insts, Program or
// LoadOffset. The buffer records in psState outlive the instructions, so a test that loops over
// loads must empty the block between rounds but sees used ranges and maximum dwords carry over.
class ConstBufTest : public IrTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first because the next lines write through psState. The
        // limits leave room for the constants the tests add; BufferRangeConstants lowers one of
        // them to provoke the case without room.
        IrTest::SetUp();
        psState->sConstCalcProg.uInRegisterConstantLimit = 64;
        psState->sConstCalcProg.uSharedRegisterLimit = 64;
    }

    /* One line per instruction of the test block: "OPCODE dests <- sources". */
    std::string Program() const
    {
        std::ostringstream sText;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            auto sName = OpcodeNames().find(psInst->eOpcode);
            sText << (sName != OpcodeNames().end() ? sName->second : "?");
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                sText << " " << ArgText(psInst->asDest[uDest]);
            sText << " <-";
            for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
                sText << " " << ArgText(psInst->asArg[uArg]);
            sText << "\n";
        }
        return sText.str();
    }

    // Copies the instruction pointers before returning, so callers can remove and free
    // instructions while looping over the result. Walking the block's own links during removal
    // would read the next pointer from a freed instruction.
    std::vector<INST *> Insts() const
    {
        std::vector<INST *> apsInsts;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            apsInsts.push_back(psInst);
        return apsInsts;
    }

    /* A load of dword uStatic of buffer psBuffer (+ uStaticBuffer), plus psDyn x uStride bytes. */
    INST *Load(const ARG &sBuffer, uint32_t uStatic, const ARG &sDyn, uint32_t uStride = QLU_UNDEF,
               uint32_t uStaticBuffer = 0)
    {
        INST *psLoad = nullptr;
        Do([&] {
            ARG sDest = MakeNewTempArg(psState);
            ARG sStatic = Imm(uStatic);
            psLoad = EmitInst3Src(psState, psBlock, nullptr, nullptr, ILOADCONST, &sDest, &sBuffer,
                                  &sStatic, &sDyn);
            psLoad->u.psLoadConst->eFormat = 0;
            psLoad->u.psLoadConst->uStride = uStride;
            psLoad->u.psLoadConst->uBuffer = uStaticBuffer;
            psLoad->u.psLoadConst->uOffset = uStatic;
        });
        return psLoad;
    }

    ARG Imm(uint32_t uValue) { return Reg(QLU_REGTYPE_IMMEDIATE, uValue); }

    /* Base-address constants for buffers, in plain registers. */
    void GiveBases(uint32_t uFirst, uint32_t uEnd)
    {
        Do([&] {
            for (uint32_t uBuffer = uFirst; uBuffer < uEnd; uBuffer++)
                for (uint32_t uWord = 0; uWord < 2; uWord++)
                    psState->asConstantBuffer[uBuffer].apsBaseConst[uWord] = GetOrAddBufferConstant(
                        psState, 2 * uBuffer + uWord, INREGISTER_CONST_FORMAT_BUFFER_WORD, uBuffer,
                        QLU_UNDEF, QLU_UNDEF, 0, nullptr);
        });
    }

    /* Base-address constants of buffers [uFirst, uEnd) as pairs of one range's elements. */
    uint32_t GiveBasesInOneArray(uint32_t uFirst, uint32_t uEnd)
    {
        uint32_t uArray = QLU_UNDEF;
        Do([&] {
            CONST_RANGE *psRange = CreateConstRange(psState, 1, 40, 2 * (uEnd - uFirst));
            uArray = psRange->uRegArrayIdx;
            // The elements are addressed by absolute register number, so the array's first
            // register is fetched before the loop and each element's position is added to it.
            uint32_t uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
            for (uint32_t uBuffer = uFirst; uBuffer < uEnd; uBuffer++)
                for (uint32_t uWord = 0; uWord < 2; uWord++)
                    psState->asConstantBuffer[uBuffer].apsBaseConst[uWord] = FindArrayConstantReg(
                        psState, 2 * uBuffer + uWord, INREGISTER_CONST_FORMAT_BUFFER_WORD, uBuffer,
                        uBase + 2 * (uBuffer - uFirst) + uWord, psRange);
        });
        return uArray;
    }

    /* The offset source of the block's only memory load. */
    ARG LoadOffset()
    {
        for (INST *psInst : Insts())
            if (psInst->eOpcode == ILD)
                return psInst->asArg[MEMLOAD_OFFSET_SOURCE];
        ADD_FAILURE() << "no memory load\n" << Program();
        return Imm(QLU_UNDEF);
    }
};

TEST_F(ConstBufTest, DynamicBufferIndexRanges)
{
    // Ranges include their start and exclude their end. The two touch at 5, so index 5 must give
    // {5, 9} while 4 still gives {2, 5}; 1 and 9 lie just outside.
    const UNIFLEX_RANGE asCaller[] = {{2, 5}, {5, 9}};
    struct Case {
        bool bGLSL;
        bool bCallerRanges;
        uint32_t uIndex;
        bool bFound;
        uint32_t uStart, uEnd;
    } asCases[] = {
        {false, false, 13, true, 0, 14}, {false, false, 14, false, 0, 0},
        {false, true, 13, true, 0, 14}, /* the caller's list is for GLSL only */
        {true, false, 15, true, 0, 16},  {true, false, 16, false, 0, 0},
        {true, true, 5, true, 5, 9},     {true, true, 4, true, 2, 5},
        {true, true, 1, false, 0, 0},    {true, true, 9, false, 0, 0},
    };
    for (const Case &sCase : asCases) {
        Do([&] {
            // Flags and caller ranges are both set for every row, so nothing carries over from the
            // row before.
            psState->uCompilerFlags = sCase.bGLSL ? (uint32_t)UF_GLSL : 0u;
            f.params.uConstRangeCount = sCase.bCallerRanges ? 2 : 0;
            f.params.psConstRanges = sCase.bCallerRanges ? asCaller : nullptr;
            UNIFLEX_RANGE sRange = {QLU_UNDEF, QLU_UNDEF};
            bool bFound = FindConstRangeForStaticIndex(psState, sCase.uIndex, &sRange);
            EXPECT_EQ(bFound, sCase.bFound) << sCase.uIndex << (sCase.bGLSL ? " GLSL" : "");
            // The bounds are compared only when a range was both expected and found; otherwise
            // sRange has no result to check and the mismatch in bFound is already reported.
            if (bFound && sCase.bFound) {
                EXPECT_EQ(sRange.uRangeStart, sCase.uStart);
                EXPECT_EQ(sRange.uRangeEnd, sCase.uEnd);
            }
        });
    }
}

TEST_F(ConstBufTest, PackabilityAndRangeChecks)
{
    struct Case {
        uint32_t uFlags;
        uint32_t uBuffer;
        bool bNoRemap;
        bool bPackable;
        bool bRangeChecked;
    } asCases[] = {
        {0, 0, false, true, false},
        {UF_NOCONSTREMAP, 0, false, false, false},
        {0, 3, true, false, false},
        {0, 30, false, true, false},
        {0, 31, false, false, false},
        {0, 39, false, false, false},
        {0, 40, false, true, false},
        {UF_ENABLERANGECHECK, 0, false, true, true},
        {UF_ENABLERANGECHECK, 16, false, true, false},
        {UF_ENABLERANGECHECK, 17, false, true, false},
        {UF_ENABLERANGECHECK, 24, false, true, false},
        {UF_ENABLERANGECHECK, 35, false, false, false},
        {UF_ENABLERANGECHECK, 40, false, true, true},
    };
    for (const Case &sCase : asCases) {
        Do([&] {
            psState->uCompilerFlags = sCase.uFlags;
            f.params.asConstBuffDesc[sCase.uBuffer].bNoRemap = sCase.bNoRemap;
            EXPECT_EQ(IsConstBufferPackable(psState, sCase.uBuffer), sCase.bPackable)
                << sCase.uBuffer;
            EXPECT_EQ(NeedsBufferRangeCheck(sCase.uFlags, sCase.uBuffer), sCase.bRangeChecked)
                << sCase.uBuffer;
            // The descriptors belong to the fixture and outlast the row, so bNoRemap is put back
            // before another row can use the same buffer.
            f.params.asConstBuffDesc[sCase.uBuffer].bNoRemap = 0;
        });
    }
    // UF_CONSTBUFFERID_COUNT is the first number past the valid buffers and must stop at the named
    // check.
    ExpectInternalError([&] { IsConstBufferPackable(psState, UF_CONSTBUFFERID_COUNT); },
                        "uBuffer < UF_CONSTBUFFERID_COUNT");
}

TEST_F(ConstBufTest, ConstFormatsConvertThroughTheTable)
{
    // The position is the input format and the value is the expected result. The order is not
    // monotonic: format 3 gives 5, 4 gives 6 and 5 gives 4, so a fixed offset could not replace
    // the table.
    const uint32_t aeExpected[] = {1, 2, 3, 5, 6, 4, 7, 8, 12, 14, 13};
    Do([&] {
        for (uint32_t eFormat = 0; eFormat < 11; eFormat++)
            EXPECT_EQ(ConvertConstFormat(psState, eFormat), aeExpected[eFormat]) << eFormat;
        EXPECT_EQ(ConvertConstFormat(psState, 16), 0u);
    });
    // Format 16 converts to 0 but its neighbours 15 and 17 are rejected, as is 11, the first value
    // after the run of 0 to 10.
    for (uint32_t eFormat : {11u, 15u, 17u})
        ExpectInternalError([&] { ConvertConstFormat(psState, eFormat); }, "eUniflexFormat");
}

TEST_F(ConstBufTest, LiteralRangesAreFoundAgain)
{
    const uint32_t auValues[] = {1, 2, 3, 4};
    // Same length as auValues and different only in the third value, so a lookup that compared
    // just the count or the leading values would return the wrong array.
    const uint32_t auChanged[] = {1, 2, 9, 4};
    Do([&] {
        uint32_t uArray = FindOrCreateConstRange(psState, 4, auValues);
        EXPECT_EQ(FindOrCreateConstRange(psState, 4, auValues), uArray);
        uint32_t uOther = FindOrCreateConstRange(psState, 4, auChanged);
        EXPECT_NE(uOther, uArray);
        EXPECT_EQ(FindOrCreateConstRange(psState, 4, auChanged), uOther);
        EXPECT_NE(FindOrCreateConstRange(psState, 3, auValues), uArray)
            << "a prefix is not a match";

        /* The elements are results of the range, in element order. */
        CONST_RANGE *psRange = psState->apsVecArrayReg[uArray]->psConstRange;
        ASSERT_NE(psRange, nullptr);
        EXPECT_EQ(psRange->uBufferClass, QLU_CONSTBUFFERID_LITERALS);
        EXPECT_EQ(psState->apsVecArrayReg[uArray]->eArrayType, ARRAY_TYPE_CONST_RANGE);
        EXPECT_EQ(psRange->uResultCount, 4u);
        // Follows the range's own list from the head; the literal stored in each result's driver
        // constant must equal the input value at the same position.
        uint32_t uPosition = 0;
        for (SAPROG_RESULT *psResult = psRange->psResultHead; psResult != nullptr;
             psResult = psResult->sRangeEntry.psNext, uPosition++) {
            EXPECT_EQ(psResult->psRange, psRange);
            EXPECT_TRUE(psResult->bPartOfRange);
            EXPECT_EQ(psResult->psDriverConst->uNum, auValues[uPosition]);
        }

        /* A dropped element leaves its range. */
        SAPROG_RESULT *psLast = psRange->psResultTail;
        // Dropping the tail must take the count from 4 to 3 and move the tail to another element.
        // The range has to stay consistent here because its record is released next.
        DropInRegisterConstant(psState, psLast->psDriverConst);
        EXPECT_EQ(psRange->uResultCount, 3u);
        EXPECT_NE(psRange->psResultTail, psLast);
        FreeConstRangeRecord(psState, psRange);
        // Read through the array rather than psRange, whose record has just been freed. The array
        // entry itself remains, with its link to the range cleared.
        EXPECT_EQ(psState->apsVecArrayReg[uArray]->psConstRange, nullptr);
    });
}

TEST_F(ConstBufTest, BufferRangeConstants)
{
    Do([&] {
        IN_REGISTER_CONST *psFirst = nullptr, *psAgain = nullptr, *psOther = nullptr;
        // A range constant is identified by buffer and dword together: asking again for buffer 5,
        // dword 0 returns the same object, while dword 1 gives a different one.
        ASSERT_TRUE(GetBufferRangeConstant(psState, 5, 0, &psFirst));
        EXPECT_EQ(psFirst->eFormat, INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE);
        ASSERT_TRUE(GetBufferRangeConstant(psState, 5, 0, &psAgain));
        EXPECT_EQ(psAgain, psFirst);
        ASSERT_TRUE(GetBufferRangeConstant(psState, 5, 1, &psOther));
        EXPECT_NE(psOther, psFirst);

        /* No room: no new constant, but the existing ones are still found. */
        CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
        uint32_t uLimit = psProg->uInRegisterConstantLimit;
        // Setting the limit to the number of registers already in use leaves no space for another
        // constant. Buffer 6 then fails, while buffer 5, dword 1 succeeds because it already
        // exists. Both calls pass null for the result, which is accepted whether or not a constant
        // is found.
        psProg->uInRegisterConstantLimit = psProg->uConstSharedRegCount;
        EXPECT_FALSE(GetBufferRangeConstant(psState, 6, 0, nullptr));
        EXPECT_TRUE(GetBufferRangeConstant(psState, 5, 1, nullptr));
        // The limit must be restored before the end of the test, where a dropped constant has to
        // be created afresh.
        psProg->uInRegisterConstantLimit = uLimit;

        /* A buffer of explicit constants answers for dword 0 with its own. */
        psState->asConstantBuffer[7].bExplicitConst = 1;
        // The flag alone is not enough: with no explicit constant attached, the request fails.
        // Once one is attached, that very object is returned, here the one made for buffer 5.
        EXPECT_FALSE(GetBufferRangeConstant(psState, 7, 0, nullptr));
        psState->asConstantBuffer[7].psExplicitConst = psFirst;
        EXPECT_TRUE(GetBufferRangeConstant(psState, 7, 0, &psAgain));
        EXPECT_EQ(psAgain, psFirst);

        /* Dropping a range constant takes it off its buffer's list. */
        DropInRegisterConstant(psState, psOther);
        // Buffer 7 only borrows psFirst, so its link is cleared again before the last check.
        psState->asConstantBuffer[7].psExplicitConst = nullptr;
        psState->asConstantBuffer[7].bExplicitConst = 0;
        ASSERT_TRUE(GetBufferRangeConstant(psState, 5, 1, &psAgain));
        // The new request for dword 1 must not be answered with the constant of dword 0, which is
        // still on the buffer's list.
        EXPECT_NE(psAgain, psFirst);
    });
}

TEST_F(ConstBufTest, UsedRangesPerLanguage)
{
    Do([&] {
        AddUsedConstRange(psState, 2, 10, 0, 3);
        // A run of zero dwords adds nothing, so the count below stays at the 3 entries of the run
        // 10, 11, 12.
        AddUsedConstRange(psState, 2, 20, 0, 0);
        const CONST_USED_RANGE_LIST *psList = &psState->asConstantBuffer[2].sUsedRangeList;
        EXPECT_EQ(psList->uCount, 3u) << "one entry per dword without GLSL";
        EXPECT_EQ(psList->asEntries[2].uStart, 12u);
        EXPECT_EQ(psList->uTotalDwords, 3u);

        // With GLSL the run stays whole: the same 10 to 12 becomes a single entry with a count of
        // 3. Buffer 3 is used so that the entries made for buffer 2 do not mix in.
        psState->uCompilerFlags |= UF_GLSL;
        AddUsedConstRange(psState, 3, 10, 0, 3);
        psList = &psState->asConstantBuffer[3].sUsedRangeList;
        EXPECT_EQ(psList->uCount, 1u);
        EXPECT_EQ(psList->asEntries[0].uCount, 3u);
    });
}

TEST_F(ConstBufTest, PackedBufferLaysOutItsDwordsInFirstReadOrder)
{
    GiveBases(4, 5);
    const struct {
        uint32_t uDword;
        // Byte offsets follow the order of first use, not the dword number. Dword 8 is read first
        // and gets slot 0, dword 3 gets slot 1 at byte 4, and the second read of dword 8 finds
        // slot 0 again without adding an entry.
        uint32_t uByteOffset;
    } asReads[] = {{8, 0}, {3, 4}, {8, 0}};
    for (const auto &sRead : asReads) {
        INST *psLoad = Load(Imm(4), sRead.uDword, Imm(0));
        Do([&] { LowerLoadConstToMemory(psState, nullptr, psLoad); });
        ARG sOffset = LoadOffset();
        EXPECT_EQ(ArgText(sOffset), "#" + std::to_string(sRead.uByteOffset)) << Program();
        // Empties the block so that LoadOffset finds the next round's load. The buffer's
        // used-range list is kept, and that is what the third read depends on.
        Do([&] {
            for (INST *psInst : Insts())
                RemoveAndFreeInst(psState, psInst);
        });
    }
    const CONST_USED_RANGE_LIST *psList = &psState->asConstantBuffer[4].sUsedRangeList;
    ASSERT_EQ(psList->uCount, 2u);
    EXPECT_EQ(psList->asEntries[0].uStart, 8u);
    EXPECT_EQ(psList->asEntries[1].uStart, 3u);
    EXPECT_TRUE(psState->asConstantBuffer[4].bLoadedFromMemory);
    EXPECT_EQ(psState->asConstantBuffer[4].uMaxUsedDword, 0u)
        << "a packed layout is sized by its ranges";
}

/* A dword of overlapping runs lies where its first run puts it, whether the pass's index or the
 * list itself answers; runs added after the index was made are taken in too. */
TEST_F(ConstBufTest, OverlappingUsedRunsPlaceADwordByItsFirstRun)
{
    GiveBases(4, 5);
    psState->uCompilerFlags |= UF_GLSL;
    Do([&] {
        AddUsedConstRange(psState, 4, 10, 0, 4); /* 10..13 at 0..3 */
        AddUsedConstRange(psState, 4, 12, 0, 4); /* 14..15 at 6..7 */
        AddUsedConstRange(psState, 4, 2, 0, 12); /* 2..9 at 8..15 */
    });
    const struct {
        uint32_t uDword;
        uint32_t uByteOffset;
    } asReads[] = {{13, 12}, {14, 24}, {12, 8}, {2, 32}, {9, 60}, {40, 80}, {41, 84}, {40, 80}};
    CONSTPACK_STATE sPack = {nullptr, nullptr, nullptr};
    // The indexed round comes first, so dwords 40 and 41 join the list after the index exists. The
    // second round passes no pack state and must find the same places from the list.
    for (bool bIndexed : {true, false})
        for (const auto &sRead : asReads) {
            INST *psLoad = Load(Imm(4), sRead.uDword, Imm(0));
            Do([&] { LowerLoadConstToMemory(psState, bIndexed ? &sPack : nullptr, psLoad); });
            EXPECT_EQ(ArgText(LoadOffset()), "#" + std::to_string(sRead.uByteOffset))
                << (bIndexed ? "indexed " : "listed ") << sRead.uDword << "\n"
                << Program();
            Do([&] {
                for (INST *psInst : Insts())
                    RemoveAndFreeInst(psState, psInst);
            });
        }
    // The pack state is kept across the whole indexed round and is released once, after its last
    // use.
    FreeConstPackState(&sPack);
}

TEST_F(ConstBufTest, UnpackedDirectBufferRaisesItsMaxUsedDword)
{
    GiveBases(3, 4);
    // Marking the buffer as not to be remapped makes it unpackable, so dwords keep their own
    // places and byte offsets are simply dword x 4.
    f.params.asConstBuffDesc[3].bNoRemap = 1;
    struct Case {
        uint32_t uDword;
        ARG sDyn;
        uint32_t uStride;
        uint32_t uByteOffset;
        // One past the highest dword read so far, so the rows depend on their order. Dword 5 gives
        // 6, dword 2 leaves it at 6, and index 2 with stride 16 reaches dword 5 + 8 = 13, which
        // gives 14.
        uint32_t uMaxUsed;
    } asCases[] = {
        {5, Imm(0), QLU_UNDEF, 20, 6},
        {2, Imm(0), QLU_UNDEF, 8, 6}, /* a lower dword leaves it */
        {5, Imm(2), 16, 52, 14},      /* dword 5 + 2 x 4 */
    };
    for (const Case &sCase : asCases) {
        INST *psLoad = Load(Imm(3), sCase.uDword, sCase.sDyn, sCase.uStride);
        Do([&] { LowerLoadConstToMemory(psState, nullptr, psLoad); });
        EXPECT_EQ(psState->asConstantBuffer[3].uMaxUsedDword, sCase.uMaxUsed) << Program();
        EXPECT_EQ(ArgText(LoadOffset()), "#" + std::to_string(sCase.uByteOffset)) << Program();
        Do([&] {
            for (INST *psInst : Insts())
                RemoveAndFreeInst(psState, psInst);
        });
    }
    // An unpacked buffer is sized by its maximum dword, so its reads leave the used-range list
    // empty.
    EXPECT_EQ(psState->asConstantBuffer[3].sUsedRangeList.uCount, 0u);

    /* An offset only known at run time may reach any dword. */
    ARG sIndex = Temp();
    INST *psLoad = Load(Imm(3), 1, sIndex, 4);
    Do([&] { LowerLoadConstToMemory(psState, nullptr, psLoad); });
    EXPECT_EQ(psState->asConstantBuffer[3].uMaxUsedDword, QLU_UNDEF) << Program();
}

TEST_F(ConstBufTest, CallersMayForbidMemoryLoads)
{
    GiveBases(0, 1);
    INST *psLoad = Load(Imm(0), 1, Imm(0));
    psState->uCompilerFlags2 |= UF2_NEVER_SPILL_CONSTANT_BUFFERS;
    // Earlier output is discarded so that the message searched for below must come from this
    // lowering.
    f.alloc.printed.clear();
    EXPECT_EQ(f.Run([&] { LowerLoadConstToMemory(psState, nullptr, psLoad); }),
              UF_ERR_INVALID_PROG);
    EXPECT_NE(f.alloc.printed.find("This program isn't allowed to load constants from memory"),
              std::string::npos)
        << f.alloc.printed;
}

TEST_F(ConstBufTest, DynamicallyIndexedBufferIndexesItsBaseAddresses)
{
    for (bool bRangeCheck : {false, true}) {
        SCOPED_TRACE(bRangeCheck ? "range checked" : "unchecked");
        // UF_NOCONSTREMAP keeps the buffers unpacked, so dword 6 stays at byte 24 in whichever
        // buffer is chosen at run time.
        psState->uCompilerFlags =
            UF_NOCONSTREMAP | (bRangeCheck ? (uint32_t)UF_ENABLERANGECHECK : 0u);
        // The 14 buffers match the range 0 to 13 that a dynamic index covers without GLSL.
        uint32_t uArray = GiveBasesInOneArray(0, 14);
        if (bRangeCheck)
            Do([&] {
                /* The sizes come from range constants, again one array. */
                CONST_RANGE *psRange = CreateConstRange(psState, 1, 40, 14);
                uint32_t uBase = psState->apsVecArrayReg[psRange->uRegArrayIdx]->uBaseReg;
                for (uint32_t uBuffer = 0; uBuffer < 14; uBuffer++) {
                    // With the size unknown at compile time, the range check has to take it from a
                    // register. One size element per buffer, in buffer order, lets the same
                    // run-time index select it.
                    f.params.asConstBuffDesc[uBuffer].uSizeInDwords = UF_CONST_BUFF_SIZE_UNKNOWN;
                    psState->asConstantBuffer[uBuffer].psRangeConstList = FindArrayConstantReg(
                        psState, 0, INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE, uBuffer,
                        uBase + uBuffer, psRange);
                }
            });
        ARG sBufferIndex = Temp();
        INST *psLoad = Load(sBufferIndex, 6, Imm(0));
        Do([&] { LowerLoadConstToMemory(psState, nullptr, psLoad); });

        std::vector<INST *> apsInsts = Insts();
        // Collected in program order; the checks below take the first two as the low and high
        // address words. A range check adds a third indexed load, for the size.
        std::vector<INST *> apsIndexed;
        INST *psClamp = nullptr, *psMem = nullptr;
        for (INST *psInst : apsInsts) {
            if (psInst->eOpcode == IUMIN32)
                psClamp = psInst;
            if (psInst->eOpcode == IIDXLOAD)
                apsIndexed.push_back(psInst);
            if (psInst->eOpcode == ILD)
                psMem = psInst;
        }
        ASSERT_NE(psMem, nullptr) << Program();
        ASSERT_EQ(apsIndexed.size(), bRangeCheck ? 3u : 2u) << Program();
        ARG sIndex = sBufferIndex;
        if (bRangeCheck) {
            ASSERT_NE(psClamp, nullptr) << Program();
            EXPECT_EQ(ArgText(psClamp->asArg[0]), ArgText(sBufferIndex)) << Program();
            EXPECT_EQ(ArgText(psClamp->asArg[1]), "#14") << Program();
            sIndex = psClamp->asDest[0];
        } else {
            EXPECT_EQ(psClamp, nullptr) << Program();
        }
        /* Low and high address words: elements 0 and 1 of the base array,
         * two elements per buffer. Each is indexed by index x 2. */
        for (uint32_t uWord = 0; uWord < 2; uWord++) {
            INST *psCopy = apsIndexed[uWord];
            EXPECT_EQ(ArgText(psCopy->asArg[0]),
                      "a" + std::to_string(uArray) + "[" + std::to_string(uWord) + "]")
                << Program();
            EXPECT_EQ(ArgText(psMem->asArg[MEMLOAD_BASE_ADDR_SOURCE + uWord]),
                      ArgText(psCopy->asDest[0]))
                << Program();
        }
        EXPECT_EQ(ArgText(LoadOffset()), "#24") << Program();
        // The index could select any of the 14 buffers, so each must be marked as read from memory
        // and sized for dword 6, giving a maximum of 6 + 1 = 7.
        for (uint32_t uBuffer = 0; uBuffer < 14; uBuffer++) {
            EXPECT_TRUE(psState->asConstantBuffer[uBuffer].bLoadedFromMemory);
            EXPECT_EQ(psState->asConstantBuffer[uBuffer].uMaxUsedDword, 7u) << uBuffer;
        }
        Do([&] {
            for (INST *psInst : Insts())
                RemoveAndFreeInst(psState, psInst);
            // Resets the buffer records so that the second round starts without the first round's
            // base registers, maximum dwords or memory flags.
            for (uint32_t uBuffer = 0; uBuffer < 14; uBuffer++)
                psState->asConstantBuffer[uBuffer] = CONSTANT_BUFFER{};
        });
    }
}

TEST_F(ConstBufTest, BaseAddressesFromAnExplicitConstantBuffer)
{
    /* Buffers 0 and 1 keep their addresses in explicit-constant layout 2,
     * three dwords apart; the explicit buffer itself has driver-loaded ones. */
    const uint32_t uExplicit = UF_CONSTBUFFERID_EXPLICIT_FIRST + 2;
    GiveBases(uExplicit, uExplicit + 1);
    for (uint32_t uBuffer = 0; uBuffer < 2; uBuffer++) {
        UNIFLEX_CONST_BUFF_DESC *psDesc = &f.params.asConstBuffDesc[uBuffer];
        psDesc->bExplicitBaseRange = 1;
        psDesc->uExplicitBaseLayout = 2;
        // Each buffer uses three dwords of the explicit buffer: two address words and then the
        // size. Buffer 0 has 10, 11 and 12, buffer 1 has 13, 14 and 15; as byte offsets, buffer
        // 0's are 40, 44 and 48.
        psDesc->uExplicitBaseDword = 10 + 3 * uBuffer;
        psDesc->uExplicitSizeDword = 12 + 3 * uBuffer;
        psState->asConstantBuffer[uBuffer].bBaseFromExplicitRange = 1;
    }
    struct Case {
        bool bDynamicBuffer;
        bool bRangeCheck;
        std::vector<std::string> asExplicitOffsets; /* of the loads from the explicit buffer */
    } asCases[] = {
        {false, false, {"#40", "#44"}},
        {false, true, {"#40", "#44", "#48"}},
        {true, true, {"i", "i", "i"}}, /* indexed: computed offsets */
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.bDynamicBuffer ? "dynamic buffer" : "buffer 0");
        psState->uCompilerFlags =
            UF_NOCONSTREMAP | (sCase.bRangeCheck ? (uint32_t)UF_ENABLERANGECHECK : 0u);
        ARG sBuffer = sCase.bDynamicBuffer ? Temp() : Imm(0);
        INST *psLoad = Load(sBuffer, 6, Imm(0));
        Do([&] { LowerLoadConstToMemory(psState, nullptr, psLoad); });
        std::vector<INST *> apsMem;
        for (INST *psInst : Insts())
            if (psInst->eOpcode == ILD)
                apsMem.push_back(psInst);
        // The extra load is the requested one. It has to be last in the block because it takes its
        // base address from the results of the earlier loads.
        ASSERT_EQ(apsMem.size(), sCase.asExplicitOffsets.size() + 1) << Program();
        for (size_t uLoad = 0; uLoad < sCase.asExplicitOffsets.size(); uLoad++) {
            std::string sOffset = ArgText(apsMem[uLoad]->asArg[MEMLOAD_OFFSET_SOURCE]);
            if (sCase.asExplicitOffsets[uLoad] == "i")
                EXPECT_EQ(sOffset[0], 'r') << Program();
            else
                EXPECT_EQ(sOffset, sCase.asExplicitOffsets[uLoad]) << Program();
        }
        /* The buffer's own load reads at the addresses those loads give. */
        INST *psOwn = apsMem.back();
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            EXPECT_EQ(ArgText(psOwn->asArg[MEMLOAD_BASE_ADDR_SOURCE + uWord]),
                      ArgText(apsMem[uWord]->asDest[0]))
                << Program();
        EXPECT_EQ(ArgText(psOwn->asArg[MEMLOAD_OFFSET_SOURCE]), "#24") << Program();
        EXPECT_TRUE(psState->asConstantBuffer[uExplicit].bLoadedFromMemory);
        Do([&] {
            for (INST *psInst : Insts())
                RemoveAndFreeInst(psState, psInst);
        });
    }
}

TEST_F(ConstBufTest, PackedLoadsBecomeMoves)
{
    uint32_t uArray = QLU_UNDEF;
    CONST_RANGE *psRange = nullptr;
    Do([&] {
        psRange = CreateConstRange(psState, 1, 40, 8);
        // The range covers dwords 20 to 27. An element is found as dword - 20 plus the location's
        // own offset, which is 1 below, so dword 22 maps to element 3.
        psRange->sBufferRange = {20, 27};
        uArray = psRange->uRegArrayIdx;
    });
    ARG sTemp = Temp(), sIndex = Temp();
    struct Case {
        bool bElement;
        ARG sDyn;
        uint32_t uStride;
        std::string sProgram; /* with A for the range's array */
    } asCases[] = {
        {false, Imm(0), QLU_UNDEF, "IMOV d <- " + ArgText(sTemp) + "\n"},
        {true, Imm(0), QLU_UNDEF, "IMOV d <- aA[3]\n"},
        {true, Imm(2), 8, "IMOV d <- aA[7]\n"}, /* 22 - 20 + 1 + 2 x 2 */
        {true, sIndex, 4, "IIDXLOAD c _ _ <- aA[3] " + ArgText(sIndex) + " _\nIMOV d <- c\n"},
        {true, sIndex, 8,
         "IUMUL16 s <- " + ArgText(sIndex) + " #2\nIIDXLOAD c _ _ <- aA[3] s _\nIMOV d <- c\n"},
    };
    for (const Case &sCase : asCases) {
        INST *psLoad = Load(Imm(2), sCase.bElement ? 22 : 0, sCase.sDyn, sCase.uStride);
        // The destination is saved before the replacement, since the load is no longer in the
        // block afterwards and its destination is needed to name "d".
        ARG sDest = psLoad->asDest[0];
        CONST_PACKED_LOCATION sLocation = {sCase.bElement, sTemp.uNumber, psRange, 1};
        // For a plain temporary the range is cleared, so the move can take its source only from
        // the register number.
        if (!sCase.bElement)
            sLocation.psRange = nullptr;
        WEAK_REF_LIST sMoves = {nullptr, nullptr};
        CONSTPACK_STATE sPack = {&sMoves, nullptr, nullptr};
        Do([&] { ReplaceLoadConstByMove(psState, &sPack, psLoad, &sLocation); });

        /* Name the new temporaries by their roles before comparing. */
        std::string sProgram = Program();
        std::vector<INST *> apsInsts = Insts();
        // Replaces an operand only where a space or newline follows, so "r1" does not match the
        // start of "r12". The separator is left in place, and the loop ends because the role names
        // never contain the old text.
        auto Replace = [&](const ARG &sArg, const std::string &sName) {
            std::string sOld = ArgText(sArg);
            for (size_t uAt; (uAt = sProgram.find(sOld + " ")) != std::string::npos ||
                             (uAt = sProgram.find(sOld + "\n")) != std::string::npos;)
                sProgram.replace(uAt, sOld.size(), sName);
        };
        Replace(sDest, "d");
        // The opening bracket is part of the pattern, so array 1 is not confused with array 12.
        // Register and array numbers depend on what was allocated before, hence the fixed names.
        std::string sArrayText = "a" + std::to_string(uArray) + "[";
        for (size_t uAt; (uAt = sProgram.find(sArrayText)) != std::string::npos;)
            sProgram.replace(uAt, sArrayText.size(), "aA[");
        for (INST *psInst : apsInsts) {
            if (psInst->eOpcode == IIDXLOAD)
                Replace(psInst->asDest[0], "c");
            if (psInst->eOpcode == IUMUL16)
                Replace(psInst->asDest[0], "s");
        }
        EXPECT_EQ(sProgram, sCase.sProgram) << Program();
        INST *psMove = nullptr;
        CODEBLOCK *psMoveBlock = nullptr;
        // The pop must succeed and yield the final IMOV, not the indexed load or the multiply that
        // may come before it.
        Do([&] { EXPECT_TRUE(WeakRefListPop(psState, &sMoves, &psMove, &psMoveBlock)); });
        EXPECT_EQ(psMove, apsInsts.back()) << "the move is recorded for the packing pass";
        Do([&] {
            for (INST *psInst : Insts())
                RemoveAndFreeInst(psState, psInst);
        });
    }
}

TEST_F(ConstBufTest, PackingOrdersCompareKeysFarApart)
{
    CONSTPACK_COUNT_ENTRY sSmall = {}, sLarge = {};
    sSmall.uCount = 1;
    // The counts differ by 0x80000000, which is negative as a signed 32-bit value. A comparison
    // that returned the difference would put the smaller count first, so the order must come from
    // unsigned comparisons.
    sLarge.uCount = 0x80000001u;
    EXPECT_GT(CompareCountsDesc(nullptr, &sSmall.sListEntry, &sLarge.sListEntry), 0);
    EXPECT_LT(CompareCountsDesc(nullptr, &sLarge.sListEntry, &sSmall.sListEntry), 0);

    // Subtracting these keys wraps as well: 1 - 0xFFFFFFFF is 2, which would wrongly rank the low
    // key above the high one.
    uint32_t uLow = 1, uHigh = 0xFFFFFFFFu;
    CONSTPACK_KEY_ENTRY sLowKey = {}, sHighKey = {};
    sLowKey.puKey = &uLow;
    sHighKey.puKey = &uHigh;
    EXPECT_LT(CompareRangeKeys(nullptr, &sLowKey.sListEntry, &sHighKey.sListEntry), 0);
    EXPECT_GT(CompareRangeKeys(nullptr, &sHighKey.sListEntry, &sLowKey.sListEntry), 0);

    EXPECT_LT(CompareIntPtrs(nullptr, &uLow, &uHigh), 0);
    EXPECT_GT(CompareIntPtrs(nullptr, &uHigh, &uLow), 0);
    EXPECT_EQ(CompareIntPtrs(nullptr, &uLow, &uLow), 0);
    // Null pointers are valid input and sort before any value; two nulls compare equal.
    EXPECT_LT(CompareIntPtrs(nullptr, nullptr, &uLow), 0);
    EXPECT_GT(CompareIntPtrs(nullptr, &uLow, nullptr), 0);
    EXPECT_EQ(CompareIntPtrs(nullptr, nullptr, nullptr), 0);

    /* Loads: heavier first, then the buffer source, then the static offset. */
    INST *psA = Load(Imm(1), 0xFFFFFFF0u, Imm(0));
    INST *psB = Load(Imm(1), 2, Imm(0));
    INST *psC = Load(Imm(0), 0xFFFFFFF0u, Imm(0));
    CONSTPACK_LOAD_ENTRY sA = {}, sB = {}, sC = {}, sHeavy = {};
    sA = {{}, psA, 5};
    sB = {{}, psB, 5};
    sC = {{}, psC, 5};
    // Its weight exceeds the others by 0x80000000, so it must sort first even though a signed
    // difference would come out negative.
    sHeavy = {{}, psB, 0x80000005u};
    EXPECT_LT(CompareLoadConstInsts(nullptr, &sHeavy.sListEntry, &sA.sListEntry), 0);
    EXPECT_LT(CompareLoadConstInsts(nullptr, &sB.sListEntry, &sA.sListEntry), 0);
    EXPECT_GT(CompareLoadConstInsts(nullptr, &sA.sListEntry, &sC.sListEntry), 0);
    EXPECT_EQ(CompareLoadConstInsts(nullptr, &sA.sListEntry, &sA.sListEntry), 0);
}

} // namespace
