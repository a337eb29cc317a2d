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
    /* The list nodes (inst.cpp), per opcode: a node is carved in order from the newest block of
     * the opcode it is first listed under, goes back to the free list of the opcode it is listed
     * under last, and all blocks are given back when no instruction holds a node. */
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
