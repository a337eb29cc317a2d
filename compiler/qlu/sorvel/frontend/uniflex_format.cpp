/*
 * The input-opcode description table and the record initialiser of the
 * Uniflex program format.
 */
#include <string.h>

#include "frontend/uniflex_format.h"
#include "qlu.h"

// Rows stand in the order of uniflex_opcodes.def and lookups index by position, so that order must
// match the UFOP values.
const UNIFLEX_INPUT_INST_DESC g_asInputInstDesc[UFOP_MAXIMUM] = {
#define UFOP_ROW(suffix, name, dests, srcs) {dests, srcs, name},
#include "uniflex_opcodes.def"
#undef UFOP_ROW
};

const UNIFLEX_INPUT_INST_DESC *QTSUniFlexGetInputInstDesc(int32_t eOpCode)
{
    // The unsigned compare also rejects negative codes: -1 becomes 0xFFFFFFFF and yields NULL.
    if ((uint32_t)eOpCode >= (uint32_t)UFOP_MAXIMUM)
        return NULL;
    return &g_asInputInstDesc[eOpCode];
}

void QTSUniFlexInitInst(UNIFLEX_CONTEXT *psContext, UNIFLEX_INPUT_INST *psInst)
{
    (void)psContext;
    if (psInst == NULL)
        return;
    memset(psInst, 0, sizeof(*psInst));
    psInst->eOpCode = UFOP_INVALID;
}
