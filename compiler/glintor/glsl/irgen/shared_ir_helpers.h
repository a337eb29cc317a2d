/*
 * Small helpers over LLVM IR that the translator, the GLSL-path passes and
 * other subsystems of the front library share: the precision state of an
 * instruction, the base names of Itanium-mangled function names, and a few
 * patterns over ZUL:: calls.
 */
#ifndef GLINTOR_GLSL_IRGEN_SHARED_IR_HELPERS_H
#define GLINTOR_GLSL_IRGEN_SHARED_IR_HELPERS_H

#include <cstddef>
#include <cstdint>

#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Operator.h>
#include <vector>

struct GLSLResourceRecord;

namespace llvm
{
class Function;
class Module;
class StoreInst;
class Type;
class User;
class Value;
class CallInst;
class Instruction;
class AttrBuilder;
} // namespace llvm

struct FPMathAndPrecision
{
	llvm::FastMathFlags fastMath; /* none for anything but a floating-point math operation */
	bool mediumPrecision = false;
};

/* The flags and mark of a value; a value that is not an instruction has neither. */
FPMathAndPrecision GetFPMathAndPrecision(const llvm::Value *value);
/* Sets or removes the mark, and sets the fast-math flags of a floating-point
 * math operation to exactly the state's (the reverse of
 * GetFPMathAndPrecision, inside a pipeline run or outside one). */
void SetFPMathAndPrecision(const FPMathAndPrecision &state, llvm::Instruction *instruction);
/* The name the SPIR-V translator knows it by. */
inline void ApplyFPMathAndPrecision(const FPMathAndPrecision &state, llvm::Instruction *instruction)
{
	SetFPMathAndPrecision(state, instruction);
}

/* Adds, in order, the attribute of each SPIR-V FuncParamAttr value of one
 * parameter (Zext 0 to NoReadWrite 7); byval and sret carry the pointee
 * type, which LLVM needs. A value outside that list, or a byval or sret
 * without a pointee type, adds nothing and is left in *unhandled (when
 * given) so that the caller can refuse the module. */
llvm::AttrBuilder &AddSPIRVParameterAttributes(llvm::AttrBuilder &builder, const std::vector<uint32_t> &values,
                                               llvm::Type *pointeeType, std::vector<uint32_t> *unhandled = nullptr);

/*
 * The base name of an Itanium-mangled name ("_Z", decimal length, name):
 * "_Z3fooi" gives "foo" ("fooi" with keepRest). A length that counts a
 * leading "::" scope prefix is reported through hadScopePrefix. Anything that
 * does not parse gives the whole name.
 */
llvm::StringRef GetDemangledBaseName(llvm::StringRef name, bool keepRest, bool *hadScopePrefix = nullptr);

/* One parameter of a mangled name, filled by the callers that walk them. */
struct MangledParameter
{
	llvm::Type *type = nullptr;
	bool isSigned = false;
};

struct MangledNameInfo
{
	llvm::Module *module = nullptr;
	llvm::StringRef name;
	llvm::StringRef baseName;
	uint64_t baseNameEnd = 0; /* just past the base name; 0 when not parsed */
	uint8_t flags = 0;
	llvm::SmallVector<MangledParameter, 16> parameters;
};

/* Like GetDemangledBaseName, but also reads internal-linkage names ("_ZL"). */
void ParseMangledName(MangledNameInfo &info, llvm::Function *function);

/* Appends the users of every function whose base name begins "ZUL::Sample.". */
void CollectSampleIntrinsicCalls(llvm::Module &module, llvm::SmallVectorImpl<llvm::User *> &calls);

/* The first store among the value's users, looking through getelementptr and
 * bitcast users depth first; null when there is none. */
llvm::StoreInst *FindStoreThroughAddressCasts(llvm::Value *value);

/* For an insertvalue at index 2 of a call's result: the call, with its third
 * argument in thirdArgument; null otherwise. */
llvm::CallInst *GetInsertedCallAtIndex2(llvm::Value *value, llvm::Value *&thirdArgument);

/* Links the record's symbol to another symbol by name (copied, so the name
 * may go before the link is read). A different kind already there makes
 * the kind 1. False when the copy cannot be made (one error counted). */
bool SetSymbolLink(GLSLResourceRecord *record, uint32_t kind, const char *linkedName, uint32_t extra);

#endif /* GLINTOR_GLSL_IRGEN_SHARED_IR_HELPERS_H */
