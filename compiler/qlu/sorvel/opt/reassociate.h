/* Multiply reassociation: trees of multiplies rebuilt constants and uniform factors first. */
#ifndef QLU_OPT_REASSOCIATE_H
#define QLU_OPT_REASSOCIATE_H

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _COMPILER_STATE COMPILER_STATE;

/* reassociate.cpp */
void ReassociateMultiplies(COMPILER_STATE *psState, CODEBLOCK *psBlock);
/* The pipeline's run of ReassociateMultiplies on every block. */
void ReassociateMultipliesInBlocks(COMPILER_STATE *psState);

#endif /* QLU_OPT_REASSOCIATE_H */
