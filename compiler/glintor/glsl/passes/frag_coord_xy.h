/*
 * Recognising gl_FragCoord.xy as a texture coordinate: the shapes the
 * translator gives a two-lane coordinate taken from the fragment position,
 * with or without a conversion to integers.
 */
#ifndef GLINTOR_GLSL_PASSES_FRAG_COORD_XY_H
#define GLINTOR_GLSL_PASSES_FRAG_COORD_XY_H

namespace llvm
{
class Function;
class GlobalVariable;
class Value;
} // namespace llvm

/* True when `coordinate` is lanes 0 and 1 of the fragment position (a load
 * of `fragCoord` or a call of `getFragCoord`; either may be null), built
 * lane by lane with fptosi or as a <0, 1> shuffle with optional fptosi.
 * `convertedToInt` tells whether a conversion was met; `source` receives
 * the position value. */
bool IsFragCoordXY(llvm::Value *coordinate, llvm::GlobalVariable *fragCoord, llvm::Function *getFragCoord,
                   bool &convertedToInt, llvm::Value *&source);

#endif /* GLINTOR_GLSL_PASSES_FRAG_COORD_XY_H */
