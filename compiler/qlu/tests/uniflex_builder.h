/*
 * Builds Uniflex programs tersely for tests:
 *
 *   UfProgram p;
 *   p.Add(UFOP_LABEL, {}, {uf::Label(-1)});
 *   p.Add(UFOP_ADD, uf::TD(0, "xy"), {uf::TS(1), uf::Imm(3, UF_REGFORMAT_I32)});
 *   p.Add(UFOP_RET);
 *   ... p.First() ...
 *
 * Records live as long as the builder; they are linked in the order added.
 */
#ifndef QLU_TESTS_UNIFLEX_BUILDER_H
#define QLU_TESTS_UNIFLEX_BUILDER_H

#include <cstring>
#include <deque>
#include <initializer_list>

#include "uniflex.h"

namespace uf {

// Packs four selectors of three bits, channel X lowest. A short string repeats its last letter:
// "xy" means x, y, y, y and gives octal 1110. The string needs at least one character.
inline uint16_t Swizzle(const char *pszSwiz)
{
    uint16_t uSwiz = 0;
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        char c = pszSwiz[uChan < std::strlen(pszSwiz) ? uChan : std::strlen(pszSwiz) - 1];
        // Selectors 4 to 7 are constants, which the interpreter reads as 1, 0, 0.5 and 2; a
        // character not listed here gives 7.
        uint16_t uSel = c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : c == 'w' ? 3 : c == '1' ? 4
                      : c == '0' ? 5 : c == 'h' ? 6 : 7;
        uSwiz |= (uint16_t)(uSel << (3 * uChan));
    }
    return uSwiz;
}

// Order and repeats do not matter: "xz" and "zx" both give 1 | 4 = 5. Other characters add
// nothing, and an empty string writes no channel.
inline uint8_t Mask(const char *pszMask)
{
    uint8_t byMask = 0;
    for (const char *pc = pszMask; *pc != '\0'; pc++)
        byMask |= (uint8_t)(*pc == 'x' ? 1 : *pc == 'y' ? 2 : *pc == 'z' ? 4 : *pc == 'w' ? 8 : 0);
    return byMask;
}

inline UNIFLEX_REGISTER Reg(UFREG_TYPE eType, uint32_t uNum, UF_REGFORMAT eFormat)
{
    UNIFLEX_REGISTER s;
    // Clears the modifiers, indexing and array tag, so a caller sets only what differs from a
    // plain register.
    std::memset(&s, 0, sizeof(s));
    s.eType = eType;
    s.uNum = uNum;
    s.eFormat = eFormat;
    return s;
}

/* A source of any type, and a destination of any type. */
inline UNIFLEX_REGISTER Src(UFREG_TYPE eType, uint32_t uNum, const char *pszSwiz = "xyzw",
                            UF_REGFORMAT eFormat = UF_REGFORMAT_F32)
{
    UNIFLEX_REGISTER s = Reg(eType, uNum, eFormat);
    s.u.uSwiz = Swizzle(pszSwiz);
    return s;
}
inline UNIFLEX_REGISTER Dst(UFREG_TYPE eType, uint32_t uNum, const char *pszMask = "xyzw",
                            UF_REGFORMAT eFormat = UF_REGFORMAT_F32)
{
    UNIFLEX_REGISTER s = Reg(eType, uNum, eFormat);
    s.u.byMask = Mask(pszMask);
    return s;
}

/* Temporaries. */
inline UNIFLEX_REGISTER TS(uint32_t uNum, const char *pszSwiz = "xyzw",
                           UF_REGFORMAT eFormat = UF_REGFORMAT_F32)
{
    return Src(UFREG_TYPE_TEMP, uNum, pszSwiz, eFormat);
}
inline UNIFLEX_REGISTER TD(uint32_t uNum, const char *pszMask = "xyzw",
                           UF_REGFORMAT eFormat = UF_REGFORMAT_F32)
{
    return Dst(UFREG_TYPE_TEMP, uNum, pszMask, eFormat);
}

inline UNIFLEX_REGISTER Imm(uint32_t uValue, UF_REGFORMAT eFormat = UF_REGFORMAT_U32)
{
    // An immediate carries its 32-bit pattern in uNum, where a register has its number.
    return Src(UFREG_TYPE_IMMEDIATE, uValue, "xyzw", eFormat);
}
inline UNIFLEX_REGISTER ImmF(float fValue)
{
    uint32_t uBits;
    // Copies the bits instead of converting the value: 1.0f becomes 0x3F800000, not 1.
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return Imm(uBits, UF_REGFORMAT_F32);
}
// The number picks an entry of the constant table and is not the value itself: the interpreter
// reads entry 2 as 0.5.
inline UNIFLEX_REGISTER HwConst(uint32_t uNum) { return Src(UFREG_TYPE_HW_CONST, uNum); }
inline UNIFLEX_REGISTER Label(int32_t iLabel)
{
    // Label -1 is stored as 0xFFFFFFFF; a call finds it because its operand goes through the same
    // cast.
    return Reg(UFREG_TYPE_LABEL, (uint32_t)iLabel, UF_REGFORMAT_F32);
}
inline UNIFLEX_REGISTER CompOp(uint32_t uCode) { return Reg(UFREG_TYPE_COMPOP, uCode, UF_REGFORMAT_F32); }
/* The dimensionality operand of a texture operation (UNIFLEX_DIMENSIONALITY_*). */
inline UNIFLEX_REGISTER Dim(uint32_t uDimensionality)
{
    return Reg(UFREG_TYPE_IMAGE_DIMENSIONALITY, uDimensionality, UF_REGFORMAT_U32);
}
inline UNIFLEX_REGISTER ChannelSelect(uint32_t uChannel)
{
    return Reg(UFREG_TYPE_CHANNEL_SELECT, uChannel, UF_REGFORMAT_U32);
}
inline UNIFLEX_REGISTER PS(uint32_t uNum, const char *pszSwiz = "xyzw")
{
    return Src(UFREG_TYPE_PREDICATE, uNum, pszSwiz);
}
// Writes only X by default, while PS reads all four channels; the interpreter stops at a predicate
// channel that was never written.
inline UNIFLEX_REGISTER PD(uint32_t uNum, const char *pszMask = "x")
{
    return Dst(UFREG_TYPE_PREDICATE, uNum, pszMask);
}

inline UNIFLEX_REGISTER Neg(UNIFLEX_REGISTER s)
{
    // Toggles, so negating twice gives back the original operand.
    s.byMod ^= UFREG_SOURCE_NEGATE;
    return s;
}
inline UNIFLEX_REGISTER Abs(UNIFLEX_REGISTER s)
{
    // The interpreter takes the absolute value before the negation, so Abs(Neg(s)) reads as -|s|,
    // not |s|.
    s.byMod |= UFREG_SOURCE_ABS;
    return s;
}
inline UNIFLEX_REGISTER Mod(UNIFLEX_REGISTER s, uint8_t byMod)
{
    // Replaces the modifiers set before, so apply it ahead of Neg or Abs.
    s.byMod = byMod;
    return s;
}
inline UNIFLEX_REGISTER Fmt(UNIFLEX_REGISTER s, UF_REGFORMAT eFormat)
{
    // Only relabels the operand: ImmF(1.0f) given an integer format reads as 0x3F800000.
    s.eFormat = eFormat;
    return s;
}

/* Predicate words. */
inline uint32_t PredXYZW(uint32_t uReg, bool bNegate = false)
{
    // Each destination channel is tested against the same channel of the predicate register.
    return (UF_PRED_XYZW << UF_PRED_COMP_SHIFT) | uReg | (bNegate ? UF_PRED_NEGFLAG : 0);
}
inline uint32_t PredChan(uint32_t uReg, uint32_t uChan, bool bNegate = false)
{
    // One predicate channel governs every destination channel. The codes for X to W are
    // consecutive, so channel 1 gives Y.
    return ((UF_PRED_X + uChan) << UF_PRED_COMP_SHIFT) | uReg | (bNegate ? UF_PRED_NEGFLAG : 0);
}

/* One instruction record, not linked to any other. */
inline UNIFLEX_INPUT_INST Inst(UFOP eOpCode,
                               UNIFLEX_REGISTER sDest = Reg(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32),
                               std::initializer_list<UNIFLEX_REGISTER> asSrcs = {},
                               uint32_t uPredicate = UF_PRED_NONE)
{
    UNIFLEX_INPUT_INST s;
    // Leaves the links null, the second destination's mask empty and the unused sources zero.
    std::memset(&s, 0, sizeof(s));
    s.eOpCode = eOpCode;
    s.sDest = sDest;
    s.uPredicate = uPredicate;
    // Sources fill the slots in list order, and the list must not be longer than asSrc.
    uint32_t uSrc = 0;
    for (const UNIFLEX_REGISTER &sSrc : asSrcs)
        s.asSrc[uSrc++] = sSrc;
    return s;
}

} // namespace uf

class UfProgram {
public:
    UNIFLEX_INPUT_INST &Add(UFOP eOpCode, UNIFLEX_REGISTER sDest = uf::Reg(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32),
                            std::initializer_list<UNIFLEX_REGISTER> asSrcs = {},
                            uint32_t uPredicate = UF_PRED_NONE)
    {
        insts.push_back(uf::Inst(eOpCode, sDest, asSrcs, uPredicate));
        UNIFLEX_INPUT_INST &s = insts.back();
        s.uSrcLine = (uint32_t)insts.size();
        if (insts.size() > 1) {
            // The deque keeps earlier records in place as it grows, so these links and the
            // returned references stay valid. A copied program's links would still point into the
            // original.
            UNIFLEX_INPUT_INST &sPrev = insts[insts.size() - 2];
            sPrev.psNext = &s;
            s.psPrev = &sPrev;
        }
        return s;
    }

    /* The usual frame: LABEL -1 ... RET. */
    void Main() { Add(UFOP_LABEL, uf::Reg(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32), {uf::Label(-1)}); }
    void Label(int32_t iLabel)
    {
        Add(UFOP_LABEL, uf::Reg(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32), {uf::Label(iLabel)});
    }

    // Null for an empty program; otherwise follow psNext until it is null.
    const UNIFLEX_INPUT_INST *First() const { return insts.empty() ? nullptr : &insts.front(); }

    std::deque<UNIFLEX_INPUT_INST> insts;
};

#endif /* QLU_TESTS_UNIFLEX_BUILDER_H */
