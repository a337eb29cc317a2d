/* Stack of fixed-size elements kept in chunks of eight. */
#ifndef QLU_SORVEL_DATA_STACK_H
#define QLU_SORVEL_DATA_STACK_H

#include <cstdint>

typedef struct _COMPILER_STATE COMPILER_STATE;

#define QLU_STACK_CHUNK_SIZE 8U

typedef struct _QLU_STACK_CHUNK
{
    /* Null in the bottom chunk, which stays until the stack is deleted. */
    struct _QLU_STACK_CHUNK *psBelow;
    /* QLU_STACK_CHUNK_SIZE elements follow. */
} QLU_STACK_CHUNK;

typedef struct _QLU_STACK
{
    uint32_t uElementSize;
    /* From 0 to QLU_STACK_CHUNK_SIZE; zero only when the whole stack is empty. */
    uint32_t uCountInTop;
    QLU_STACK_CHUNK *psTop;
} QLU_STACK;

QLU_STACK *QluStackCreate(COMPILER_STATE *psState, uint32_t uElementSize);
void *QluStackPush(COMPILER_STATE *psState, QLU_STACK *psStack, const void *pvElement);
/* Gives null on an empty stack; otherwise the pointer is into the stack's own storage. */
void *QluStackTop(QLU_STACK *psStack);
bool QluStackPop(COMPILER_STATE *psState, QLU_STACK *psStack);
bool QluStackEmpty(const QLU_STACK *psStack);
void QluStackDelete(COMPILER_STATE *psState, QLU_STACK *psStack);

#endif
