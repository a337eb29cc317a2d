/*
 * Float operation operand rules: the hardware facts about IFOP operands that
 * the IFOP conversion, the float vector and precision passes, register
 * allocation and liveness all consult, kept in this one place.
 */
#include "opt/floathw.h"

#include "check.h"
#include "ir/opcodes.h"

/* Bits of a slot's word: the modifiers, then the formats it accepts. */
#define FOP_SRC_NEGATE 0x01u
#define FOP_SRC_ABSOLUTE 0x02u
#define FOP_SRC_FLOOR 0x04u
#define FOP_SRC_CLAMP 0x08u
#define FOP_SRC_FMT_F32 0x10u
#define FOP_SRC_FMT_F16 0x20u
#define FOP_SRC_FMT_UNORM8 0x40u
#define FOP_SRC_FMT_BYTE_PAIR 0x80u

static const uint32_t g_auFOP_SrcModsSupported[] = {
    /* slot 0 */ FOP_SRC_NEGATE | FOP_SRC_ABSOLUTE | FOP_SRC_FMT_F32 | FOP_SRC_FMT_F16,
    /* slot 1 */ FOP_SRC_NEGATE | FOP_SRC_ABSOLUTE | FOP_SRC_FMT_F32 | FOP_SRC_FMT_F16,
    /* slot 2, the only one with a floor */
    FOP_SRC_NEGATE | FOP_SRC_ABSOLUTE | FOP_SRC_FLOOR | FOP_SRC_FMT_F32 | FOP_SRC_FMT_F16,
};
#define ARRAY_SIZE_OF(a) (sizeof(a) / sizeof((a)[0]))

bool FOP_IsSourceModifierSupported(COMPILER_STATE *psState, uint32_t eOpcode, uint32_t uSrc,
                                   const FLOAT_SOURCE_MODIFIER *psMod)
{
    QLU_ASSERT(psState, eOpcode == IFOP);
    QLU_ASSERT(psState, uSrc < ARRAY_SIZE_OF(g_auFOP_SrcModsSupported));
    uint32_t uSupported = g_auFOP_SrcModsSupported[uSrc];
    const struct {
        bool bSet;
        uint32_t uBit;
    } asModifiers[] = {
        {psMod->sMod.bNegate != 0, FOP_SRC_NEGATE},
        {psMod->sMod.bAbsolute != 0, FOP_SRC_ABSOLUTE},
        {psMod->sMod.bFlr != 0, FOP_SRC_FLOOR},
        {psMod->sMod.bClamp != 0, FOP_SRC_CLAMP},
    };
    for (const auto &sModifier : asModifiers) {
        if (sModifier.bSet && (uSupported & sModifier.uBit) == 0)
            return false;
    }
    switch (psMod->eFmt) {
    case FLOAT_FMT_F16:
        return (uSupported & FOP_SRC_FMT_F16) != 0;
    case FLOAT_FMT_F32:
        return (uSupported & FOP_SRC_FMT_F32) != 0;
    case FLOAT_FMT_UNORM8:
        return (uSupported & FOP_SRC_FMT_UNORM8) != 0;
    case FLOAT_FMT_BYTE_PAIR:
        return (uSupported & FOP_SRC_FMT_BYTE_PAIR) != 0;
    default:
        /* No format: nothing to refuse. */
        return true;
    }
}

uint32_t FOP_GetFormatByteMask(COMPILER_STATE *psState, uint32_t eFmt, uint32_t uElement)
{
    switch (eFmt) {
    case FLOAT_FMT_F16:
        if (uElement == QLU_UNDEF)
            return 0xFu;
        /* The machine's shift takes its amount modulo 32. */
        return 0x3u << ((2 * uElement) % 32);
    case FLOAT_FMT_F32:
        return 0xFu;
    case FLOAT_FMT_UNORM8:
        return 0x1u << (uElement % 32);
    case FLOAT_FMT_BYTE_PAIR:
        QLU_ASSERT(psState, uElement <= 2);
        return 0x3u << uElement;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    }
}
