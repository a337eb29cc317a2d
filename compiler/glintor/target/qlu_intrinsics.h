/*
 * The llvm.qlu.* intrinsics. LLVM 14 cannot learn new intrinsic ids, so this
 * registry gives what an LLVM build would generate for them: the name with
 * LLVM's overload suffixes, the function type for given overload types and
 * the attributes every declaration carries. Declarations are made with the
 * module's get-or-insert and recognised by name, never by LLVM intrinsic id.
 *
 * Signatures: "T" is an overloaded type of a class (any type, any integer or
 * vector of integers, any floating point or vector of it, any vector, any
 * pointer), "U" and "V" further independent overloaded types. Overload types
 * are passed, and mangled into the name, in the order they first appear:
 * result first, then parameters.
 */
#ifndef GLINTOR_TARGET_QLU_INTRINSICS_H
#define GLINTOR_TARGET_QLU_INTRINSICS_H

#include <cstdint>
#include <string>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/Optional.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Attributes.h>

namespace llvm
{
class Function;
class FunctionType;
class LLVMContext;
class Module;
class Type;
} // namespace llvm

enum QluSignature : uint8_t
{
	QLU_SIG_INT_UNARY,        /* T (T), T any integer */
	QLU_SIG_INT_BINARY,       /* T (T, T), T any integer */
	QLU_SIG_INT_TERNARY,      /* T (T, T, T), T any integer */
	QLU_SIG_INT_QUATERNARY,   /* T (T, T, T, T), T any integer */
	QLU_SIG_INT_BFI_GLCOMMON, /* T (T, T, i32, i32), T any integer */
	QLU_SIG_INT_BFE_GLCOMMON, /* T (T, i32, i32), T any integer */
	QLU_SIG_ANY_UNARY,        /* T (T), T any type */
	QLU_SIG_ANY_BINARY,       /* T (T, T), T any type */
	QLU_SIG_CAST,             /* T (U), T and U any type */
	QLU_SIG_FP_UNARY,         /* T (T), T any floating point */
	QLU_SIG_FP_BINARY,        /* T (T, T), T any floating point */
	QLU_SIG_FP_TERNARY,       /* T (T, T, T), T any floating point */
	QLU_SIG_FP_CONVERT,       /* T (U), T and U any floating point */
	QLU_SIG_DCMP,             /* T (U, V), T any integer, U and V any floating point */
	QLU_SIG_DOT,              /* T (U, U), T and U any floating point */
	QLU_SIG_DOTH,             /* half (U, U), U any floating point */
	QLU_SIG_PACK,             /* T (U, i32), T any integer, U any floating point */
	QLU_SIG_UNPACK,           /* T (U, i32), T any floating point, U any integer */
	QLU_SIG_PACKD,            /* double (<2 x i32>) */
	QLU_SIG_UNPACKD,          /* <2 x i32> (double) */
	QLU_SIG_SAT16,            /* i8 (i16) */
	QLU_SIG_SAT32,            /* i16 (i32) */
	QLU_SIG_WORKITEM_QUERY,   /* i32 (i32 component) */
	QLU_SIG_INSTANCE_QUERY,   /* i32 () */
	QLU_SIG_ASYNC_COPY,       /* i32 (U destination, V source, i32 count), U and V any pointer */
	QLU_SIG_BURST_LOAD,       /* T (U, i32, i32), T any vector, U any pointer */
	QLU_SIG_BURST_STORE,      /* void (U, i32, i32, T), U any pointer, T any vector; U is mangled first */
};

enum QluAttributeSet : uint8_t
{
	QLU_ATTRS_PURE,        /* nounwind readnone willreturn */
	QLU_ATTRS_ASYNC_COPY,  /* nounwind argmemonly; nocapture on the source */
	QLU_ATTRS_BURST_LOAD,  /* nounwind readonly willreturn; nocapture on the pointer */
	QLU_ATTRS_BURST_STORE, /* nounwind argmemonly; nocapture on the pointer */
};

enum class QluIntrinsic : uint8_t
{
#define QLU_INTRINSIC(enumerator, name, signature, attributes) enumerator,
#include "qlu_intrinsics.def"
};

constexpr unsigned QLU_INTRINSIC_COUNT = 0
#define QLU_INTRINSIC(enumerator, name, signature, attributes) +1
#include "qlu_intrinsics.def"
	;

/* "llvm.qlu." followed by the row's name, without overload suffixes. */
std::string GetQluIntrinsicBaseName(QluIntrinsic intrinsic);
QluSignature GetQluIntrinsicSignature(QluIntrinsic intrinsic);
unsigned GetQluIntrinsicOverloadCount(QluIntrinsic intrinsic);

/* The function type for the overload types, or null when they are not as
 * many as the signature has or one is not of its class. */
llvm::FunctionType *GetQluIntrinsicType(llvm::LLVMContext &context, QluIntrinsic intrinsic,
                                        llvm::ArrayRef<llvm::Type *> overloads);

/* The declaration's name: the base name and one LLVM-mangled suffix per
 * overload type. The module names unnamed structure types; it may be null
 * when no overload type is one. */
std::string GetQluIntrinsicName(QluIntrinsic intrinsic, llvm::ArrayRef<llvm::Type *> overloads, llvm::Module *module);

llvm::AttributeList GetQluIntrinsicAttributes(llvm::LLVMContext &context, QluIntrinsic intrinsic);

/* The module's declaration of the intrinsic for the overload types, made on
 * first request; it carries the intrinsic's attributes. Null when the overload
 * types do not fit the signature, or the module holds a global of that name
 * with another type. */
llvm::Function *GetQluIntrinsicDeclaration(llvm::Module &module, QluIntrinsic intrinsic,
                                           llvm::ArrayRef<llvm::Type *> overloads);

/* The intrinsic a function declares: its name must be exactly the name the
 * registry gives for the overload types that its own type implies. */
llvm::Optional<QluIntrinsic> LookupQluIntrinsic(const llvm::Function &function);

/* Gives every llvm.qlu.* declaration of a module read from text or bitcode
 * the attributes of its intrinsic; reports whether any changed. */
bool ApplyQluIntrinsicAttributes(llvm::Module &module);

#endif /* GLINTOR_TARGET_QLU_INTRINSICS_H */
