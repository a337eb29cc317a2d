/*
 * Global variable declaration: the LLVM value that stands for a GLSL symbol
 * that is not a plain local (uniforms, blocks and their members, inputs and
 * outputs, shared variables, built-ins, constants and plain globals). Each
 * symbol is declared once per module, on first use or up front, and cached
 * in the translator's nodeValues; every declared global is also described
 * through the resource records.
 */
#ifndef GLINTOR_GLSL_IRGEN_GLOBAL_DECLARATIONS_H
#define GLINTOR_GLSL_IRGEN_GLOBAL_DECLARATIONS_H

#include <cstdint>
#include <string>

#include <llvm/ADT/StringRef.h>

namespace llvm
{
class GlobalVariable;
class Type;
class Value;
} // namespace llvm

class AST_Translator;
struct GLSLFullySpecifiedType;
struct GLSLStructSymbol;
struct GLSLVariableSymbol;

/* The address spaces of the GLSL path's module, one per kind of storage. */
enum GLSLAddressSpace : unsigned
{
	GLSL_AS_PRIVATE = 0,
	GLSL_AS_BUFFER = 1,
	GLSL_AS_SHARED = 3,
	GLSL_AS_ATOMIC_COUNTER = 5,
	GLSL_AS_CONST = 6,
	GLSL_AS_PIXEL_LOCAL = 7,
	GLSL_AS_PIXEL_LOCAL_IN = 8,
	GLSL_AS_PIXEL_LOCAL_OUT = 9,
	GLSL_AS_UNIFORM = 10,
	GLSL_AS_VOLATILE_BUFFER = 11,
	GLSL_AS_VERTEX_IN = 12,
	GLSL_AS_VERTEX_OUT = 13,
	GLSL_AS_FRAGMENT_IN = 14,
	GLSL_AS_FRAGMENT_OUT = 15,
	GLSL_AS_IMMEDIATE = 16,
	GLSL_AS_TESS_CONTROL_IN = 17,
	GLSL_AS_TESS_CONTROL_OUT = 18,
	GLSL_AS_TESS_EVALUATION_IN = 19,
	GLSL_AS_TESS_CONST_DATA = 20,
	GLSL_AS_TESS_EVALUATION_CONST = 21,
	GLSL_AS_FRAGMENT_INOUT = 22,
	GLSL_AS_COMPUTE_IN = 23,
	GLSL_AS_SUBROUTINE = 24,
	GLSL_AS_SUBROUTINE_UNIFORM = 25,
	GLSL_AS_SUBROUTINE_TYPE = 26,
	GLSL_AS_SPEC_TEMP = 27,
	GLSL_AS_OTHER = 39,
};

/* Storage code of immediate data; the front end declares none yet, but the
 * declaration treats it as a constant. */
constexpr uint32_t GLSL_STORAGE_IMMEDIATE_CODE = 13;

unsigned StorageAddressSpace(uint32_t storage, uint32_t memoryFlags);

/* Nine characters: a shorter text is preceded by as many "x" as it lacks,
 * a longer one cut to its first nine. */
std::string MakeFixedResourceName(llvm::StringRef text);

/* Declares the hidden companion symbol of a struct variable with opaque
 * members and returns the container type; null after a failure. */
llvm::Type *DeclareSamplerContainer(AST_Translator &translator, uint32_t symbolId, GLSLVariableSymbol *symbol);

/* Where the member (by its variable symbol id) sits inside the struct or
 * block, searching nested structs: the struct that holds it directly, with
 * its member number; null when it is not there. `flatOffset` counts the
 * non-struct members walked past, `matchCount` the matches. */
GLSLStructSymbol *FindBlockMember(AST_Translator &translator, GLSLStructSymbol *structSymbol, uint32_t memberId,
                                  uint32_t &memberNumber, uint32_t &flatOffset, uint32_t &matchCount);

/* The counter's record describes its binding's slot of the driver constant
 * buffer (two words per binding, in ascending binding order) and is used. */
void MarkCounterSlotUsed(AST_Translator &translator, llvm::GlobalVariable *counter, uint32_t binding);

/* The value of a layout qualifier of the type; 0 when it has none. */
int32_t LayoutValue(const GLSLFullySpecifiedType &type, uint32_t layoutId);

/* Stores the built-in's value, read through its ZUL:: intrinsic, into the
 * global at the start of the entry function; false when the built-in has
 * no intrinsic. The storage is the built-in's global (or entry-block
 * variable). */
bool InitBuiltinFromIntrinsic(AST_Translator &translator, uint32_t builtinId, llvm::Value *storage);

#endif /* GLINTOR_GLSL_IRGEN_GLOBAL_DECLARATIONS_H */
