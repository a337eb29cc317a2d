/*
 * Integer arithmetic combining: reading an integer operand the way the
 * integer pipeline sees it.
 */
#include "opt/iselect.h"

#include "ir/insttab.h"

/* Width and signedness of the IINTHW data types, indexed by type. */
static const uint32_t g_auDataTypeWidth[INTHW_FORMAT_COUNT] = {8, 8, 16, 16, 32, 32, 64, 64};

uint64_t GetIntElementWithModifiers(uint32_t uValue, uint32_t uElement, uint32_t eDataType,
                                    bool bAbsolute, bool bNegate)
{
    uint32_t uWidth = g_auDataTypeWidth[eDataType % INTHW_FORMAT_COUNT];
    bool bSigned = (eDataType & 1u) != 0;
    uint32_t uField = uValue >> ((uWidth * uElement) % 32);
    uint64_t u64 = uField;
    if (uWidth < 32) {
        uint64_t u64Mask = ((uint64_t)1 << uWidth) - 1;
        u64 &= u64Mask;
        if (bSigned && (u64 >> (uWidth - 1)) != 0)
            u64 |= ~u64Mask;
    } else if (uWidth == 32 && bSigned && (uField >> 31) != 0) {
        u64 |= 0xFFFFFFFF00000000ull;
    }
    bool bNegative = bSigned && (u64 >> 63) != 0;
    if (bAbsolute && bNegative)
        u64 = 0 - u64;
    if (bNegate)
        u64 = 0 - u64;
    return u64;
}
