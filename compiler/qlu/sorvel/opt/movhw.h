/* The hardware move unit's conversion and format tables. */
#ifndef QLU_OPT_MOVHW_H
#define QLU_OPT_MOVHW_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Whether uValue is a conversion immediate the move unit accepts for the
 * IMOVHW psInst; the conversion number goes to puConversion when given. */
bool DecodeMovConvFormat(COMPILER_STATE *psState, const INST *psInst, uint32_t uValue,
                         uint32_t *puConversion);

/* Whether a multi-destination IMOVHW may write a destination before it has
 * read all of its sources (the conversion table decides). */
bool MovHwDestsMayOverlapSources(COMPILER_STATE *psState, const INST *psInst);

/* Indexed loads of neighbouring elements of the block become one load (a block callback). */
typedef struct _CODEBLOCK CODEBLOCK;
void CombineIndexedLoads(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);

#endif /* QLU_OPT_MOVHW_H */
