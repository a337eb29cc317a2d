/*
 * Keeps elements by value in a chain of pool chunks, each pointing to the one below. Only the top
 * chunk can be partly filled, so one count describes the whole stack. Push adds a chunk when the
 * top is full and pop frees one as it empties, except the bottom chunk; a count of zero therefore
 * means that the whole stack is empty, which QluStackTop and QluStackEmpty rely on.
 */
#include "data/stack.h"

#include "compiler_state.h"

#include <cstring>

namespace
{

uint32_t ChunkBytes(const QLU_STACK *psStack)
{
    return static_cast<uint32_t>(sizeof(QLU_STACK_CHUNK)) + QLU_STACK_CHUNK_SIZE * psStack->uElementSize;
}

uint8_t *ChunkSlot(const QLU_STACK *psStack, QLU_STACK_CHUNK *psChunk, uint32_t uSlot)
{
    return reinterpret_cast<uint8_t *>(psChunk) + sizeof(QLU_STACK_CHUNK) + uSlot * psStack->uElementSize;
}

QLU_STACK_CHUNK *NewChunk(COMPILER_STATE *psState, QLU_STACK *psStack, QLU_STACK_CHUNK *psBelow)
{
    QLU_STACK_CHUNK *psChunk = static_cast<QLU_STACK_CHUNK *>(PoolAlloc(psState, ChunkBytes(psStack)));
    psChunk->psBelow = psBelow;
    return psChunk;
}

} // namespace

QLU_STACK *QluStackCreate(COMPILER_STATE *psState, uint32_t uElementSize)
{
    QLU_STACK *psStack = static_cast<QLU_STACK *>(PoolAlloc(psState, sizeof(QLU_STACK)));
    // Must be set before NewChunk, which sizes the chunk from it.
    psStack->uElementSize = uElementSize;
    psStack->uCountInTop = 0;
    psStack->psTop = NewChunk(psState, psStack, nullptr);
    return psStack;
}

// Returns the element's slot, which stays at its address until popped, since chunks are not moved.
// With a null pvElement the slot is left unwritten for the caller to fill.
void *QluStackPush(COMPILER_STATE *psState, QLU_STACK *psStack, const void *pvElement)
{
    QLU_ASSERT(psState, psStack != NULL);
    // The ninth push finds a count of 8, starts a new chunk and leaves the count at 1.
    if (psStack->uCountInTop == QLU_STACK_CHUNK_SIZE)
    {
        psStack->psTop = NewChunk(psState, psStack, psStack->psTop);
        psStack->uCountInTop = 0;
    }
    uint8_t *pbySlot = ChunkSlot(psStack, psStack->psTop, psStack->uCountInTop);
    psStack->uCountInTop++;
    if (pvElement != nullptr)
    {
        memcpy(pbySlot, pvElement, psStack->uElementSize);
    }
    return pbySlot;
}

void *QluStackTop(QLU_STACK *psStack)
{
    if (psStack->uCountInTop == 0)
    {
        return nullptr;
    }
    return ChunkSlot(psStack, psStack->psTop, psStack->uCountInTop - 1);
}

bool QluStackPop(COMPILER_STATE *psState, QLU_STACK *psStack)
{
    QLU_ASSERT(psState, psStack != NULL);
    if (psStack->uCountInTop == 0)
    {
        return false;
    }
    psStack->uCountInTop--;
    if (psStack->uCountInTop == 0 && psStack->psTop->psBelow != nullptr)
    {
        QLU_STACK_CHUNK *psOld = psStack->psTop;
        psStack->psTop = psOld->psBelow;
        // Chunks below the top are full, so the count goes back to 8 rather than staying at zero,
        // which would read as an empty stack.
        psStack->uCountInTop = QLU_STACK_CHUNK_SIZE;
        PoolFree(psState, &psOld, ChunkBytes(psStack));
    }
    return true;
}

bool QluStackEmpty(const QLU_STACK *psStack)
{
    return psStack->uCountInTop == 0;
}

void QluStackDelete(COMPILER_STATE *psState, QLU_STACK *psStack)
{
    QLU_STACK_CHUNK *psChunk = psStack->psTop;
    while (psChunk != nullptr)
    {
        // Read before the chunk is freed; the stack record goes last because ChunkBytes needs its
        // element size.
        QLU_STACK_CHUNK *psBelow = psChunk->psBelow;
        PoolFree(psState, &psChunk, ChunkBytes(psStack));
        psChunk = psBelow;
    }
    PoolFree(psState, &psStack, sizeof(QLU_STACK));
}
