/*
 * Instruction combining: the services of the combining patterns that other
 * passes use.
 */
#ifndef QLU_OPT_ISELECT_H
#define QLU_OPT_ISELECT_H

#include <stdint.h>

/* iselect_int.cpp */
/* Element uElement of an IINTHW data type read from the 32-bit uValue, extended to 64 bits by
 * the type's signedness, then with the absolute and negate modifiers applied (two's complement
 * over 64 bits). */
uint64_t GetIntElementWithModifiers(uint32_t uValue, uint32_t uElement, uint32_t eDataType,
                                    bool bAbsolute, bool bNegate);

#endif /* QLU_OPT_ISELECT_H */
