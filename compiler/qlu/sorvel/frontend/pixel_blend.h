/* Questions about a fixed-function blend state that do not depend on the colours blended. */
#ifndef QLU_FRONTEND_PIXEL_BLEND_H
#define QLU_FRONTEND_PIXEL_BLEND_H

#include <stdint.h>

#include "inst.h"
#include "ir/insttab.h"

/* Bits of a blend's channel mask. */
#define PIXEL_BLEND_COLOUR_CHANNELS 0x7u
#define PIXEL_BLEND_ALPHA_CHANNEL 0x8u

/* Every written channel keeps the destination: source factor zero, destination factor one. */
bool BlendResultIsDest(const PIXEL_BLEND *psBlend, uint32_t uChanMask);
/* Every written channel is the source: source factor one, destination factor zero. */
bool BlendResultIsSource(const PIXEL_BLEND *psBlend, uint32_t uChanMask);

/* The destination channels a blend writing uWriteMask reads. */
uint32_t GetBlendDestReadMask(const PIXEL_BLEND *psBlend, uint32_t uWriteMask);
/* Whether a written channel's factors read the constant colour. */
bool BlendUsesConstant(const PIXEL_BLEND *psBlend, uint32_t uWriteMask);

/* blend.cpp: the pieces of the arithmetic blend. */
/* The four channels of a colour packed in eSrcFmt (F32: the registers themselves). */
void UnpackBlendColour(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                       INST *psBefore, ARG asOut[4], const ARG *asPacked, uint32_t eSrcFmt);
/* *psOut = a new temporary holding 1 - x. */
void EmitOneMinus(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, INST *psBefore,
                  ARG *psOut, const ARG *psX, bool bLowp);
/* The written channels of asSrc as halves: X, Y into asDest[0], Z, W into asDest[1]. */
void PackF16Pairs(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, INST *psBefore,
                  const ARG asSrc[4], const ARG *asDest, uint32_t uWriteMask);
void PackColourToF16Pairs(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asChans[4],
                          ARG asOut[2]);
/* The four results packed into the destination registers in the render target's format. */
void PackBlendResult(COMPILER_STATE *psState, uint32_t uMode, CODEBLOCK *psBlock,
                     const INST *psModel, INST *psBefore, const ARG *asDest, uint32_t eFormat,
                     uint32_t uWriteMask, const ARG asResult[4]);
/* The blend as float arithmetic, packed into asDest. */
void EmitBlendArithmetic(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                         INST *psBefore, const ARG *asDest, uint32_t eFormat,
                         const PIXEL_BLEND *psBlend, uint32_t uSaturation, uint32_t uWriteMask,
                         const ARG *asSrcChans, const ARG *asConstChans, uint32_t eSrcFormat,
                         const ARG *asDestRegs);
/* An IPSB_BLEND whose register groups cannot be kept, replaced by the same blend as
 * arithmetic right after it. */
void ExpandPixelBlendInst(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_FRONTEND_PIXEL_BLEND_H */
