/*
 * Result-code texts and the pixel-format to conversion-format mapping.
 */
#include <stddef.h>

#include "qlu.h"

const char *QTSUniFlexGetErrorString(uint32_t eCode)
{
    // The position is the result code. The NULL at index 12 keeps the next text at 13; code 12
    // itself falls through to the unknown text below.
    static const char *const apszText[] = {
        "UF_OK",
        "UF_ERR_INVALID_OPCODE",
        "UF_ERR_INVALID_DST_REG",
        "UF_ERR_INVALID_SRC_REG",
        "UF_ERR_INVALID_DST_MOD",
        "UF_ERR_INVALID_SRC_MOD",
        "UF_ERR_TOO_MANY_INSTS",
        "UF_ERR_GENERIC",
        "UF_ERR_INTERNAL",
        "UF_ERR_NO_MEMORY",
        "UF_ERR_INVALID_PROG_STRUCT",
        "UF_ERR_INVALID_PROG",
        NULL,
        "UF_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED",
    };
    // The size is tested before the entry is read, so any code from 14 up also ends in the unknown
    // text, and the result is never NULL.
    if (eCode < sizeof(apszText) / sizeof(apszText[0]) && apszText[eCode] != NULL)
        return apszText[eCode];
    return "Unknown Error";
}

typedef struct _PIX_FORMAT_CODE {
    // Compared against a full 32-bit value, so a format above 255 matches no entry instead of
    // wrapping.
    uint8_t uPixelFormat;
    uint8_t uCode;
} PIX_FORMAT_CODE;

/* Channel kind 0: the formats that have a conversion, with their codes. */
static const PIX_FORMAT_CODE g_asKind0Codes[] = {
    {2, 0x00},   {3, 0x31},   {4, 0x1D},   {6, 0x00},   {7, 0x31},   {8, 0x1D},   {10, 0x0F},
    {11, 0x39},  {12, 0x2F},  {13, 0x27},  {14, 0x19},  {15, 0x0F},  {17, 0x00},  {18, 0x31},
    {19, 0x1D},  {25, 0x37},  {26, 0x2B},  {27, 0x0D},  {32, 0x3B},  {34, 0x35},  {35, 0x29},
    {36, 0x1F},  {46, 0x0F},  {47, 0x39},  {48, 0x2F},  {49, 0x27},  {50, 0x19},  {53, 0x00},
    {54, 0x31},  {55, 0x1D},  {63, 0x3B},  {65, 0x35},  {66, 0x29},  {67, 0x1F},  {69, 0x0F},
    {72, 0x39},  {73, 0x2F},  {74, 0x27},  {75, 0x19},  {77, 0x3B},  {79, 0x35},  {80, 0x29},
    {81, 0x1F},  {83, 0x3B},  {86, 0x33},  {139, 0x3B}, {140, 0x39}, {156, 0x0F}, {157, 0x00},
    {163, 0x3B}, {165, 0x1F}, {166, 0x35}, {167, 0x29}, {168, 0x19}, {170, 0x2F},
};

static const PIX_FORMAT_CODE g_asKind4Codes[] = {
    {4, 0x00},  {8, 0x00},  {19, 0x00}, {55, 0x00},  {14, 0x44}, {50, 0x44},
    {75, 0x44}, {168, 0x44}, {36, 0x45}, {67, 0x45}, {81, 0x45}, {165, 0x45},
};

static const PIX_FORMAT_CODE g_asKind5Codes[] = {
    {3, 0x00},  {7, 0x00},  {18, 0x00}, {54, 0x00},  {12, 0x57}, {48, 0x57}, {73, 0x57},
    {170, 0x57}, {26, 0x56}, {34, 0x58}, {65, 0x58}, {79, 0x58}, {166, 0x58},
};

// Cannot be mistaken for a conversion, whose upper half is 0x3210 or 0x3012.
static const uint32_t PIX_NO_CONVERSION = 0xFFFFFFFFu;
static const uint32_t PIX_SELECT_IN_ORDER = 0x3210u;

// Linear search, with N taken from the table's own size. A hit packs the selection order above the
// code: format 3 in g_asKind0Codes gives 0x32100031.
template <size_t N>
static uint32_t LookUpCode(const PIX_FORMAT_CODE (&asCodes)[N], uint32_t ePixelFormat)
{
    for (const PIX_FORMAT_CODE &sEntry : asCodes)
        if (sEntry.uPixelFormat == ePixelFormat)
            return (PIX_SELECT_IN_ORDER << 16) | sEntry.uCode;
    return PIX_NO_CONVERSION;
}

uint32_t QTSUniFlexPixToPackFormat(uint32_t ePixelFormat, uint32_t eChannelKind)
{
    // Format 90 stands in none of the tables, as it alone needs another order: digits 0 and 2
    // trade places, giving 0x3012003B for kind 0 and no conversion for the other kinds.
    if (ePixelFormat == 90)
        return eChannelKind == 0 ? (0x3012u << 16) | 0x3Bu : PIX_NO_CONVERSION;

    switch (eChannelKind) {
    case 0:
        return LookUpCode(g_asKind0Codes, ePixelFormat);
    case 4:
        return LookUpCode(g_asKind4Codes, ePixelFormat);
    case 5:
        return LookUpCode(g_asKind5Codes, ePixelFormat);
    default:
        return PIX_NO_CONVERSION;
    }
}
