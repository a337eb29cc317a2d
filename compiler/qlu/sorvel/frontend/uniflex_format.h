/*
 * The input-opcode description table, indexed by UFOP value.
 */
#ifndef QLU_UNIFLEX_FORMAT_H
#define QLU_UNIFLEX_FORMAT_H

#include "uniflex.h"

extern const UNIFLEX_INPUT_INST_DESC g_asInputInstDesc[UFOP_MAXIMUM];

#endif /* QLU_UNIFLEX_FORMAT_H */
