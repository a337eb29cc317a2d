/* Constants moved from index arithmetic into the offset and stride fields of its users. */
#ifndef QLU_OPT_CONSTDIST_H
#define QLU_OPT_CONSTDIST_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* x + c used as an index: the users' static offsets absorb c and they read x. */
void DistributeConstantAddend(COMPILER_STATE *psState, INST *psInst);
/* x × m used as a dynamic index: the users' strides absorb m and they read x. */
void DistributeMultiplierIntoStride(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_OPT_CONSTDIST_H */
