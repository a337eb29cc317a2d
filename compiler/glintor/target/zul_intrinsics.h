/*
 * The ZUL:: intrinsic table: one base name and one set of function attributes
 * per intrinsic id, so that an intrinsic gets the same declaration whoever
 * declares it. The table holds no function type: every caller gives the type
 * of its declaration.
 */
#ifndef GLINTOR_TARGET_ZUL_INTRINSICS_H
#define GLINTOR_TARGET_ZUL_INTRINSICS_H

#include <cstdint>
#include <string>

#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Attributes.h>
#include <llvm/IR/DerivedTypes.h>

namespace llvm
{
class LLVMContext;
class Module;
} // namespace llvm

/* Attributes of an entry beside nounwind, which every entry carries. */
enum ZULAttributeBits : uint8_t
{
	ZUL_NOUNWIND_ONLY = 0,
	ZUL_READNONE = 1u << 0,
	ZUL_READONLY = 1u << 1,
	ZUL_ALWAYSINLINE = 1u << 2,
};

enum ZULIntrinsicID : uint8_t
{
#define ZUL_INTRINSIC(id, enumerator, name, attributes) ZUL_ID_##enumerator = id,
#include "zul_intrinsics.def"
};

constexpr unsigned ZUL_INTRINSIC_COUNT = 0
#define ZUL_INTRINSIC(id, enumerator, name, attributes) +1
#include "zul_intrinsics.def"
	;

struct ZULIntrinsicEntry
{
	ZULIntrinsicID id;
	const char *baseName;
	uint8_t attributes; /* ZULAttributeBits */
};

/* The row of an id, or null for an id the table does not hold. */
const ZULIntrinsicEntry *FindZULIntrinsic(unsigned id);

/*
 * Adds the entry's function attributes to the list (nounwind, and willreturn
 * where the entry reads no memory or only reads it, so that LLVM may delete an
 * unused call) and returns the base name. An id outside the table adds nothing
 * and returns an empty name.
 */
std::string GetZULIntrinsicInfo(llvm::LLVMContext &context, unsigned id, llvm::AttributeList &attributes);
std::string GetZULIntrinsicName(llvm::LLVMContext &context, unsigned id);

/*
 * The callee to call intrinsic `id` through: base name followed by `suffix`.
 * With `createNew` a new declaration is always made (the module makes a
 * repeated name unique); otherwise the module's function of that name is
 * taken, cast to the requested type when its own type differs, or declared
 * with the table's attributes when missing. An id outside the table gives an
 * empty callee.
 */
llvm::FunctionCallee GetOrInsertZULIntrinsic(llvm::Module &module, unsigned id, llvm::FunctionType *type,
                                             llvm::StringRef suffix, bool createNew);

#endif /* GLINTOR_TARGET_ZUL_INTRINSICS_H */
