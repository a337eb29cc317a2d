/*
 * The sampling call that texture lookups, texel fetches, image loads and
 * the level-of-detail query become: one call of a "ZUL::Sample." function
 * with nine operands in fixed places, whose name says what kind of
 * sampling is meant. The Uniflex writer reads the name and the operands
 * back, so both are a contract with it:
 *
 *   0 sampler, 1 coordinates, 2 offset, 3 level of detail or bias,
 *   4 x derivatives, 5 y derivatives, 6 depth reference or gather
 *   component, 7 sample index, 8 level-of-detail clamp.
 *
 * The name is "ZUL::Sample." + the handler's prefix + ["Gather."] +
 * "Offset." + ["LOD." | "Bias." | "Proj." | "Grad."] + ["Comp."] + the full
 * name of the function being written.
 */
#ifndef GLINTOR_BUILTINS_TEXTURE_BUILTINS_H
#define GLINTOR_BUILTINS_TEXTURE_BUILTINS_H

#include <string>

#include "builtins/builtin_writer.h"

struct SamplerSuffixInfo;

enum class CoordinateMode
{
	KEEP,
	DIVIDE, /* projective division here, at full precision */
	DIVIDE_KEEPING_PRECISION,
	GATHER, /* kept, and the name gets "Gather." */
};

enum class LodMode
{
	BIAS,
	EXPLICIT,
	GRADIENTS,
	PROJECTIVE, /* the division is left to the hardware */
	NONE,
};

/* Builds and emits the sampling call for the first `count` operands of
 * `args`, in the handlers' incoming order: sampler, coordinates, then the
 * x and y derivatives, offset, clamp, extra, level and sample index as
 * present; a sparse form's texel pointer last. Returns the call's value,
 * or for a sparse form the residency code after storing the texel; the
 * result is signed. `forceVector` asks for four lanes even from a shadow
 * sampler. */
BuiltinExpr EmitSampleCall(BuiltinWriter &writer, std::string prefix, const BuiltinValueList &args, unsigned count,
                           CoordinateMode coordinates, LodMode lodMode, bool hasOffset, bool hasLodArgument,
                           bool hasExtra, bool forceVector = false);

/* Calls a sparse sampling function, whose result pairs the texel with the
 * built-in's own return type (the residency code); stores the texel through
 * the pointer and returns the code, signed. */
BuiltinExpr CallSparseSample(BuiltinWriter &writer, const std::string &name, const BuiltinValueList &operands,
                             llvm::Type *texelType, llvm::Value *texelPointer, llvm::AttributeList attributes);

/* The image type suffix of a sampler or image type: its structure's name
 * from the first "_" on, or "" without one. */
llvm::StringRef SamplerImageTypeSuffix(llvm::Type *type);

/* The lane count of a vector type, 1 for anything else; and one lane of a
 * vector operand. */
uint32_t LaneCount(llvm::Type *type);
BuiltinExpr LaneOf(const BuiltinExprBase &vector, uint32_t lane);

/* The descriptor of the sampler or image type of the built-in's first
 * argument. A type whose suffix the table lacks (or a built-in without
 * arguments) fails the compile with the type's name and gives null; the
 * factory then leaves the declaration unexpanded. */
const SamplerSuffixInfo *ClassifySamplerArgument(const BuiltinCallContext &context);

/* Fails the compile for a built-in whose declaration lacks an argument its
 * form needs; returns whether the count is enough. */
bool CheckArgumentCount(const BuiltinCallContext &context, size_t needed);

/* The qualifier words ("Coherent", "Volatile", "SkipOOBCheck", "sparse")
 * of a built-in's base name: searched only in what the front end appended
 * after the registered stem, and only in the mangled names the front ends
 * build, so a user's identifier never sets one. */
class BuiltinQualifiers
{
  public:
	BuiltinQualifiers(const BuiltinWriter &writer, llvm::StringRef stem);
	bool Has(llvm::StringRef word) const { return !words.empty() && words.contains(word); }
	/* The base name from the first occurrence of the word on ("" when
	 * absent). */
	llvm::StringRef From(llvm::StringRef word) const;

  private:
	llvm::StringRef baseName;
	llvm::StringRef words;
};

#endif /* GLINTOR_BUILTINS_TEXTURE_BUILTINS_H */
