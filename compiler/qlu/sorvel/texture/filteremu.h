/* Emulation of the texture filters the sampler does not do itself. */
#ifndef QLU_TEXTURE_FILTEREMU_H
#define QLU_TEXTURE_FILTEREMU_H

typedef struct _COMPILER_STATE COMPILER_STATE;

void EmulateTextureFilters(COMPILER_STATE *psState);

#endif /* QLU_TEXTURE_FILTEREMU_H */
