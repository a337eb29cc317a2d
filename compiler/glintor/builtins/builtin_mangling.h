/*
 * The built-in name mangler of the math built-ins, as the passes use it.
 */
#ifndef GLINTOR_BUILTINS_BUILTIN_MANGLING_H
#define GLINTOR_BUILTINS_BUILTIN_MANGLING_H

#include <cstdint>
#include <string>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/StringRef.h>

namespace llvm
{
class Type;
} // namespace llvm

struct MangledBuiltinType
{
	llvm::Type *type;
	uint32_t flags;
};

/* The mangled name of the built-in; types[0] is the return type, the
 * parameters follow. */
std::string MangleBuiltinName(llvm::StringRef name, llvm::ArrayRef<MangledBuiltinType> types);

#endif /* GLINTOR_BUILTINS_BUILTIN_MANGLING_H */
