/*
 * Checks the lookup and setup helpers of the UniFlex input interface by calling each directly and
 * comparing its result with fixed values. Most cases sit in small tables walked by a loop, and a
 * failure message names the row that broke. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/uniflex_format.h"
#include "qlu.h"

namespace {

TEST(InputInstDesc, QuotedRowsAndBounds)
{
    // Names come back without the UFOP_ prefix, except for UFOP_CALL_SHADER, whose table entry
    // keeps it.
    struct Row {
        int32_t opcode;
        const char *name;
        uint32_t dests, srcs;
    } rows[] = {
        {UFOP_ADD, "ADD", 1, 2},          {UFOP_SINCOS2, "SINCOS2", 2, 1},
        {UFOP_LDCB_MIN_LOD, "LDCB_MIN_LOD", 1, 9}, {UFOP_TEXWRITE, "TEXWRITE", 0, 8},
        {UFOP_MOV, "MOV", 1, 1},          {UFOP_2DLOAD, "2DLOAD", 1, 6},
        {UFOP_TRACE_RAY, "TRACE_RAY", 0, 13}, {UFOP_CALL_SHADER, "UFOP_CALL_SHADER", 0, 4},
        {UFOP_UNINIT, "UNINIT", 1, 0},    {UFOP_DEPTHF, "DEPTHF", 0, 1},
    };
    for (const Row &r : rows) {
        const UNIFLEX_INPUT_INST_DESC *desc = QTSUniFlexGetInputInstDesc(r.opcode);
        // Stops the test here, since the checks below dereference the descriptor.
        ASSERT_NE(desc, nullptr) << r.name;
        EXPECT_STREQ(desc->pszName, r.name);
        EXPECT_EQ(desc->uNumDests, r.dests) << r.name;
        EXPECT_EQ(desc->uNumSrcArgs, r.srcs) << r.name;
    }
    // Pins the numeric values, so an opcode inserted or removed in the middle of the enum fails
    // here even if the table moves with it.
    EXPECT_EQ(UFOP_MOV, 190);
    EXPECT_EQ(UFOP_CALL_SHADER, 339);
    EXPECT_EQ(UFOP_DEPTHF, 354);
    EXPECT_EQ(UFOP_MAXIMUM, 355);
    // The opcode is signed, so both ends need a check: 354 (DEPTHF) still has a descriptor, while
    // 355 and negative values give null instead of indexing outside the table.
    EXPECT_EQ(QTSUniFlexGetInputInstDesc(355), nullptr);
    EXPECT_EQ(QTSUniFlexGetInputInstDesc(-1), nullptr);
    EXPECT_EQ(QTSUniFlexGetInputInstDesc(INT32_MIN), nullptr);
    // Both limits are tight: SINCOS2 writes 2 results and TRACE_RAY reads 13 sources.
    for (const UNIFLEX_INPUT_INST_DESC &desc : g_asInputInstDesc) {
        EXPECT_LE(desc.uNumDests, 2u) << desc.pszName;
        EXPECT_LE(desc.uNumSrcArgs, 13u) << desc.pszName;
    }
}

TEST(InitInst, ClearsEverythingAndMarksTheRecordUnfilled)
{
    UNIFLEX_INPUT_INST inst;
    // A nonzero fill makes any byte the initialiser leaves untouched show up in the byte loop
    // below.
    std::memset(&inst, 0xA5, sizeof(inst));
    QTSUniFlexInitInst(nullptr, &inst);
    EXPECT_EQ(static_cast<int32_t>(inst.eOpCode), -1);
    EXPECT_EQ(inst.sDest.eType, UFREG_TYPE_TEMP);
    EXPECT_EQ(inst.asSrc[18].eFormat, UF_REGFORMAT_F32);
    EXPECT_EQ(inst.asSrc[0].u.uSwiz, 0u);
    EXPECT_EQ(inst.uPredicate, UF_PRED_NONE);
    EXPECT_EQ(inst.psNext, nullptr);
    EXPECT_EQ(inst.psPrev, nullptr);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&inst);
    // Starts past the opcode, the one field that is not zero (-1 sets all its bits), and so relies
    // on it being the first member. Padding must be zero too.
    for (size_t i = sizeof(inst.eOpCode); i < sizeof(inst); i++)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST(ErrorStrings, NamesAndUnknownCodes)
{
    // Codes 12 and 14 have no name, and neither does the largest value; they must yield the
    // fallback text, not null.
    struct Case {
        uint32_t code;
        const char *text;
    } cases[] = {
        {UF_OK, "UF_OK"},
        {UF_ERR_INVALID_SRC_REG, "UF_ERR_INVALID_SRC_REG"},
        {UF_ERR_GENERIC, "UF_ERR_GENERIC"},
        {UF_ERR_INTERNAL, "UF_ERR_INTERNAL"},
        {UF_ERR_INVALID_PROG, "UF_ERR_INVALID_PROG"},
        {12, "Unknown Error"},
        {UF_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED, "UF_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED"},
        {14, "Unknown Error"},
        {0xFFFFFFFFu, "Unknown Error"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(QTSUniFlexGetErrorString(c.code), c.text) << c.code;
}

TEST(PixToPackFormat, QuotedPairs)
{
    // The result depends on the pair, not the format alone: format 26 gives 0x32100056 for kind 5
    // but 0xFFFFFFFF for kind 4.
    struct Case {
        uint32_t format, kind, word;
    } cases[] = {
        {90, 0, 0x3012003B},  {90, 4, 0xFFFFFFFF}, {2, 0, 0x32100000},  {5, 0, 0xFFFFFFFF},
        {171, 0, 0xFFFFFFFF}, {1, 0, 0xFFFFFFFF},  {26, 5, 0x32100056}, {26, 4, 0xFFFFFFFF},
        {170, 0, 0x3210002F}, {86, 0, 0x32100033}, {14, 4, 0x32100044}, {165, 4, 0x32100045},
        {4, 4, 0x32100000},   {170, 5, 0x32100057}, {166, 5, 0x32100058}, {3, 5, 0x32100000},
        {2, 1, 0xFFFFFFFF},   {2, 6, 0xFFFFFFFF},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QTSUniFlexPixToPackFormat(c.format, c.kind), c.word)
            << c.format << "," << c.kind;
}

} // namespace
