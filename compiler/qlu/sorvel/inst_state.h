/*
 * The instruction and virtual-register part of the compile state (inst.cpp,
 * usedef.cpp, ir/vregister.cpp), held in COMPILER_STATE::sIR.
 */
#ifndef QLU_INST_STATE_H
#define QLU_INST_STATE_H

#include <stdint.h>

#include "data/smallcontainers.h"
#include "ir/opcodes.h"
#include "sparse_array.h"

typedef struct _USEDEF_CHAIN USEDEF_CHAIN;
typedef struct _OPCODE_LIST_NODE OPCODE_LIST_NODE;
typedef struct _OPCODE_NODE_BLOCK OPCODE_NODE_BLOCK;

typedef struct _QLU_IR_STATE {
    SPARSE_ARRAY *psTemporaryVRegs;
    SPARSE_ARRAY *psPredicateVRegs;
    SAFE_LIST asOpcodeInstList[IOPCODE_MAX];
    /* The list nodes (inst.cpp), by the opcode they were first listed under: carved in order
     * from that opcode's newest block, recycled through its free list, and given back with all
     * blocks when no instruction holds one. */
    struct {
        OPCODE_LIST_NODE *psFree;
        OPCODE_NODE_BLOCK *psBlock;
        uint32_t uCarved;
    } asOpcodeNodes[IOPCODE_MAX];
    uint32_t uOpcodeNodesHeld;
    uint32_t uGlobalInstCount;
    USEDEF_CHAIN *psUnusedRegListHead;
    USEDEF_CHAIN *psUnusedRegListTail;
} QLU_IR_STATE;

#endif /* QLU_INST_STATE_H */
