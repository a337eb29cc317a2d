/*
 * Itanium-style names of built-in functions, both ways: reading a declared
 * built-in's parameter codes (which carry the signedness the LLVM types do
 * not), and naming and declaring the built-ins an expansion calls by name.
 * The reader is lenient: it understands the codes the front ends write and
 * stops at anything else, so a malformed name costs types, never a crash.
 */
#ifndef GLINTOR_BUILTINS_BUILTIN_MANGLING_H
#define GLINTOR_BUILTINS_BUILTIN_MANGLING_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Attributes.h>

#include "glsl/irgen/shared_ir_helpers.h"

namespace llvm
{
class Function;
class LLVMContext;
class Module;
class Type;
class raw_ostream;
} // namespace llvm

/* A built-in's name record. ParseMangledName fills the name parts; the
 * parameter list is read once, on demand. */
struct MangledBuiltinName : MangledNameInfo
{
	static constexpr uint8_t PARSED = 1; /* bit of `flags` */

	bool IsParsed() const { return (flags & PARSED) != 0; }
	/* Reads every parameter code after the base name; sets the parsed bit. */
	void ParseParameters();
};

/* Reads one type code from the front of `rest` and advances past it (at
 * least one character). `parsed` are the entries read so far, which the
 * substitutions refer to; named types are looked up in `module` (may be
 * null). A code without an LLVM type gives a null type. */
MangledParameter ParseMangledParameter(llvm::LLVMContext &context, const MangledParameter *parsed, size_t count,
                                       llvm::StringRef &rest, llvm::Module *module);

/* Appends the code of one type; the signed flag reaches element, member and
 * pointee types. */
void MangleBuiltinParameterType(llvm::raw_ostream &stream, const MangledParameter &parameter);

/* "_Z", the decimal length of the name, the name, the parameters' codes. */
std::string MangleBuiltinName(const char *name, size_t length, const MangledParameter *parameters, size_t count);
inline std::string MangleBuiltinName(llvm::StringRef name, llvm::ArrayRef<MangledParameter> parameters)
{
	return MangleBuiltinName(name.data(), name.size(), parameters.data(), parameters.size());
}

/* The module's function of the mangled name, declared when missing, with
 * `attributes` (replacing any a declaration had; a function already
 * written keeps its own) plus nounwind. A null return type is
 * void. A function of that name with another type is a compile failure; the
 * answer is then a fresh declaration under a unique name, so the IR stays
 * valid. */
llvm::Function *GetOrDeclareBuiltinFunction(llvm::Module *module, const char *name, size_t length,
                                            const MangledParameter *parameters, size_t count, llvm::Type *returnType,
                                            llvm::AttributeList attributes);

#endif /* GLINTOR_BUILTINS_BUILTIN_MANGLING_H */
