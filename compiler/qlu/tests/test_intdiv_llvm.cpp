/*
 * The signed 32-bit multipliers of the divides by constants, cross-checked against LLVM's own
 * choice for the same divisors. Only this test program links LLVM; the library does not.
 *
 * The two choices are made differently: ours is the smallest multiplier exact for every 31-bit
 * magnitude, LLVM's the smallest exact for the dividends a 32-bit register can hold, which for
 * some large divisors allows one shift less. So they agree wherever that does not matter, and
 * where they differ LLVM's shift is the smaller and both give every quotient exactly.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "opt/intdiv.h"
#include "llvm/ADT/APInt.h"
#include "llvm/Support/DivisionByConstantInfo.h"

namespace {

std::vector<uint32_t> Divisors()
{
    std::vector<uint32_t> au;
    for (uint32_t u = 2; u < 5000; u++)
        au.push_back(u);
    for (uint32_t u : {0x7FFFFFFFu, 0x7FFFFFFEu, 0x40000001u, 0x12345678u, 27291245u})
        au.push_back(u);
    std::mt19937 sRandom(2024);
    for (uint32_t u = 0; u < 3000; u++)
        au.push_back(2 + sRandom() % 0x7FFFFFFEu);
    return au;
}

/* The signed quotient the multiply-high form gives: floor(n m / 2^(32 + shift)), one more for a
 * negative estimate. */
int32_t SignedQuotient(int32_t iN, uint64_t uM, uint32_t uShift)
{
    const __int128 iProduct = (__int128)iN * (__int128)uM;
    const int64_t iEstimate = (int64_t)(iProduct >> (32 + uShift));
    return (int32_t)(iEstimate < 0 ? iEstimate + 1 : iEstimate);
}

/* The dividends where a multiplier that is too small or too large shows first: around the
 * multiples of d at both ends of the range, and some others. */
std::vector<int32_t> CriticalDividends(uint32_t uD, std::mt19937 *psRandom)
{
    std::vector<int32_t> ai = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX, INT32_MAX - 1};
    const int64_t iD = uD;
    for (int64_t iK : {(int64_t)1, (int64_t)2, INT32_MAX / iD, INT32_MAX / iD - 1}) {
        for (int64_t iSign : {1, -1}) {
            for (int64_t iDelta : {-1, 0, 1}) {
                const int64_t iN = iSign * iK * iD + iDelta;
                if (iN >= INT32_MIN && iN <= INT32_MAX)
                    ai.push_back((int32_t)iN);
            }
        }
    }
    for (uint32_t u = 0; u < 64; u++)
        ai.push_back((int32_t)(*psRandom)());
    return ai;
}

TEST(IntDivLlvmCrossCheck, SignedMultipliersAgreeWithLlvm)
{
    std::mt19937 sRandom(7);
    uint32_t uDiffering = 0;
    for (uint32_t uD : Divisors()) {
        if ((uD & (uD - 1)) == 0)
            continue; /* powers of two take the shift form */
        const INTDIV_MULTIPLIER s = ChooseMultiplier(uD, 32, 31);
        const llvm::SignedDivisionByConstantInfo sLlvm =
            llvm::SignedDivisionByConstantInfo::get(llvm::APInt(32, uD));
        const uint64_t uLlvmM = (uint32_t)sLlvm.Magic.getZExtValue();
        ASSERT_EQ(s.uMHigh, 0u) << uD;
        ASSERT_LT(s.uMLow, 1ull << 32) << uD;
        if (s.uMLow == uLlvmM && s.uPostShift == sLlvm.ShiftAmount)
            continue;
        uDiffering++;
        EXPECT_GE(uD, 1u << 20) << "small divisors agree";
        EXPECT_LT(sLlvm.ShiftAmount, s.uPostShift) << uD;
        for (int32_t iN : CriticalDividends(uD, &sRandom)) {
            ASSERT_EQ(SignedQuotient(iN, s.uMLow, s.uPostShift), iN / (int32_t)uD)
                << iN << " / " << uD;
            ASSERT_EQ(SignedQuotient(iN, uLlvmM, sLlvm.ShiftAmount), iN / (int32_t)uD)
                << iN << " / " << uD << " (LLVM's)";
        }
    }
    /* Most random divisors are large; still, most agree. */
    EXPECT_LT(uDiffering, 3000u);
}

} // namespace
