/*
 * The operation table: which intrinsic implements a built-in operation,
 * chosen by the operation's signedness and kind. Rows are scanned in order
 * and the first match wins, so the signed and floating-point variants
 * stand before their defaults.
 */
#include "glsl/stages/operation_intrinsics.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>

#include "glsl/builtin_decls/builtin_function_ids.h"
#include "target/qlu_intrinsics.h"

namespace
{

// Turns a built-in operation into the declaration of the intrinsic that carries it out.
// GetIntrinsicForOperation walks kOperations and lets the first row accepted by Matches decide. A
// row for LLVM's own intrinsic must then pass FitsLLVMIntrinsic, while a llvm.qlu.* row gets its
// overload list from QluOverloads, where a null entry marks a type the caller did not supply.
// Either check failing gives null and not a declaration with wrong types, so callers have to test
// the result.
enum class Signedness : uint8_t
{
	ANY,
	UNSIGNED,
	SIGNED,
};

struct OperationRow
{
	uint32_t operation;
	Signedness signedness;
	uint32_t kind;
	/* One of the two: a llvm.qlu.* intrinsic, or LLVM's own. */
	bool qlu;
	// Meaningful only while qlu is true; otherwise llvmIntrinsic is the one to read.
	QluIntrinsic qluIntrinsic;
	llvm::Intrinsic::ID llvmIntrinsic;
};

constexpr OperationRow Qlu(uint32_t operation, Signedness signedness, uint32_t kind, QluIntrinsic intrinsic)
{
	return {operation, signedness, kind, true, intrinsic, llvm::Intrinsic::not_intrinsic};
}

constexpr OperationRow Llvm(uint32_t operation, Signedness signedness, uint32_t kind, llvm::Intrinsic::ID intrinsic)
{
	// bfi only fills the unused field. GetIntrinsicForOperation returns from its LLVM branch
	// before it reads qluIntrinsic, so this value never selects anything.
	return {operation, signedness, kind, false, QluIntrinsic::bfi, intrinsic};
}

constexpr Signedness ANY = Signedness::ANY;
constexpr Signedness UNSIGNED = Signedness::UNSIGNED;
constexpr Signedness SIGNED = Signedness::SIGNED;
constexpr uint32_t DEFAULT = OPERATION_KIND_DEFAULT;
constexpr uint32_t FLOATING = OPERATION_KIND_FLOATING;

// Order decides only where two rows accept the same request, as the two BITFIELD_EXTRACT rows do:
// a signed extract must meet the SIGNED row first, or the ANY row would give it ubfe_glcommon.
// Other operations with several rows differ in kind or in signedness. For TESS_BURST_ACCESS the
// kind word separates load (DEFAULT) from store (FLOATING).
const OperationRow kOperations[] = {
	Qlu(GLSL_BUILTIN_BITFIELD_INSERT, ANY, DEFAULT, QluIntrinsic::bfi_glcommon),
	Qlu(GLSL_BUILTIN_BITFIELD_EXTRACT, SIGNED, DEFAULT, QluIntrinsic::ibfe_glcommon),
	Qlu(GLSL_BUILTIN_BITFIELD_EXTRACT, ANY, DEFAULT, QluIntrinsic::ubfe_glcommon),
	Qlu(GLSL_BUILTIN_BITFIELD_REVERSE, ANY, DEFAULT, QluIntrinsic::bitrev),
	Llvm(GLSL_BUILTIN_BIT_COUNT, ANY, DEFAULT, llvm::Intrinsic::ctpop),
	Qlu(GLSL_BUILTIN_FRACT, ANY, DEFAULT, QluIntrinsic::frac),
	Llvm(GLSL_BUILTIN_POW, ANY, DEFAULT, llvm::Intrinsic::pow),
	Qlu(GLSL_BUILTIN_DOT, ANY, DEFAULT, QluIntrinsic::dot),
	Qlu(GLSL_BUILTIN_UNPACK_SNORM_2X16, ANY, DEFAULT, QluIntrinsic::unpackscale),
	Qlu(GLSL_BUILTIN_UNPACK_SNORM_4X8, ANY, DEFAULT, QluIntrinsic::unpackscale),
	Qlu(GLSL_BUILTIN_UNPACK_UNORM_2X16, ANY, DEFAULT, QluIntrinsic::unpackscaleu),
	Qlu(GLSL_BUILTIN_UNPACK_UNORM_4X8, ANY, DEFAULT, QluIntrinsic::unpackscaleu),
	Qlu(GLSL_BUILTIN_PACK_SNORM_2X16, ANY, DEFAULT, QluIntrinsic::packscale),
	Qlu(GLSL_BUILTIN_PACK_SNORM_4X8, ANY, DEFAULT, QluIntrinsic::packscale),
	Qlu(GLSL_BUILTIN_PACK_UNORM_2X16, ANY, DEFAULT, QluIntrinsic::packscaleu),
	Qlu(GLSL_BUILTIN_PACK_UNORM_4X8, ANY, DEFAULT, QluIntrinsic::packscaleu),
	Qlu(GLSL_BUILTIN_UNPACK_HALF_2X16, ANY, DEFAULT, QluIntrinsic::unpacku),
	Qlu(GLSL_BUILTIN_PACK_HALF_2X16, ANY, DEFAULT, QluIntrinsic::packu),
	Llvm(GLSL_BUILTIN_UADD_CARRY, UNSIGNED, DEFAULT, llvm::Intrinsic::uadd_with_overflow),
	Qlu(GLSL_BUILTIN_UMUL_EXTENDED, UNSIGNED, FLOATING, QluIntrinsic::umulh),
	Qlu(GLSL_BUILTIN_UMUL_EXTENDED, UNSIGNED, DEFAULT, QluIntrinsic::umull),
	Qlu(GLSL_BUILTIN_IMUL_EXTENDED, SIGNED, FLOATING, QluIntrinsic::mulh),
	Qlu(GLSL_BUILTIN_IMUL_EXTENDED, SIGNED, DEFAULT, QluIntrinsic::mull),
	Llvm(GLSL_BUILTIN_ABS, ANY, DEFAULT, llvm::Intrinsic::fabs),
	Qlu(GLSL_BUILTIN_MAX, SIGNED, DEFAULT, QluIntrinsic::max),
	Qlu(GLSL_BUILTIN_MIN, SIGNED, DEFAULT, QluIntrinsic::min),
	Llvm(GLSL_BUILTIN_MAX, ANY, FLOATING, llvm::Intrinsic::maxnum),
	Llvm(GLSL_BUILTIN_MIN, ANY, FLOATING, llvm::Intrinsic::minnum),
	Qlu(GLSL_BUILTIN_MAX, UNSIGNED, DEFAULT, QluIntrinsic::umax),
	Qlu(GLSL_BUILTIN_MIN, UNSIGNED, DEFAULT, QluIntrinsic::umin),
	Qlu(GLSL_BUILTIN_TESS_BURST_ACCESS, ANY, DEFAULT, QluIntrinsic::burstload),
	Qlu(GLSL_BUILTIN_TESS_BURST_ACCESS, ANY, FLOATING, QluIntrinsic::burststore),
	Qlu(GLSL_BUILTIN_PACK_DOUBLE_2X32, ANY, DEFAULT, QluIntrinsic::packd),
	Qlu(GLSL_BUILTIN_UNPACK_DOUBLE_2X32, ANY, DEFAULT, QluIntrinsic::unpackd),
};

bool Matches(const OperationRow &row, uint32_t operation, bool isSigned, uint32_t kind)
{
	// The kind has to be equal; there is no fallback to DEFAULT. FRACT asked for with FLOATING
	// matches no row and ends as null.
	if (row.operation != operation || row.kind != kind)
	{
		return false;
	}
	// For a row that is not ANY, both sides must agree: an UNSIGNED row gives false == isSigned,
	// so it accepts only unsigned requests. A signed UADD_CARRY therefore finds nothing.
	return row.signedness == ANY || (row.signedness == SIGNED) == isSigned;
}

llvm::Type *ArgumentType(llvm::ArrayRef<llvm::Type *> types, size_t i)
{
	// A missing argument becomes null here instead of an out-of-range read, and
	// GetIntrinsicForOperation rejects the overload list that holds it.
	return i < types.size() ? types[i] : nullptr;
}

/* The overload types of a llvm.qlu.* intrinsic: the given type first, then
 * the types of the arguments at the overloaded positions. */
llvm::SmallVector<llvm::Type *, 3> QluOverloads(QluIntrinsic intrinsic, llvm::Type *type,
                                                llvm::ArrayRef<llvm::Type *> arguments)
{
	// The signature says which types vary between declarations. With QLU_SIG_DOT, a float type and
	// two vec4 arguments, the list is {float, vec4}; the second argument adds nothing.
	switch (GetQluIntrinsicSignature(intrinsic))
	{
	case QLU_SIG_PACKD:
	case QLU_SIG_UNPACKD:
	case QLU_SIG_SAT16:
	case QLU_SIG_SAT32:
	case QLU_SIG_WORKITEM_QUERY:
	case QLU_SIG_INSTANCE_QUERY:
		// An empty list is valid: these signatures have no overloaded type, so the caller's null
		// check passes and the given type is ignored.
		return {};
	case QLU_SIG_CAST:
	case QLU_SIG_FP_CONVERT:
	case QLU_SIG_DOT:
	case QLU_SIG_PACK:
	case QLU_SIG_UNPACK:
	case QLU_SIG_BURST_LOAD:
		return {type, ArgumentType(arguments, 0)};
	case QLU_SIG_DOTH:
		return {ArgumentType(arguments, 0)};
	case QLU_SIG_DCMP:
		return {type, ArgumentType(arguments, 0), ArgumentType(arguments, 1)};
	case QLU_SIG_ASYNC_COPY:
		return {ArgumentType(arguments, 0), ArgumentType(arguments, 1)};
	case QLU_SIG_BURST_STORE:
		// Needs at least four argument types, since the second overload is read from position 3;
		// with fewer, the lookup ends as null.
		return {ArgumentType(arguments, 0), ArgumentType(arguments, 3)};
	default:
		return {type};
	}
}

/* Whether LLVM's intrinsic takes this overload: getDeclaration would end
 * the process on one of the wrong class. */
bool FitsLLVMIntrinsic(llvm::Intrinsic::ID intrinsic, llvm::Type *type)
{
	if (type == nullptr)
	{
		return false;
	}
	// These two are the table's integer intrinsics; pow, fabs, maxnum and minnum take
	// floating-point types. A new integer row for an LLVM intrinsic must be named here too, or its
	// integer types would be refused.
	const bool integer = intrinsic == llvm::Intrinsic::ctpop || intrinsic == llvm::Intrinsic::uadd_with_overflow;
	return integer ? type->isIntOrIntVectorTy() : type->isFPOrFPVectorTy();
}

} // namespace

llvm::Function *GetIntrinsicForOperation(llvm::Module &module, uint32_t operation, llvm::Type *type,
                                         llvm::ArrayRef<llvm::Type *> argumentTypes, bool isSigned, uint32_t kind)
{
	for (const OperationRow &row : kOperations)
	{
		if (!Matches(row, operation, isSigned, kind))
		{
			continue;
		}
		if (!row.qlu)
		{
			// A type that does not fit ends the search, as later rows are not tried. ABS on an
			// integer type therefore gives null, because its only row is fabs.
			return FitsLLVMIntrinsic(row.llvmIntrinsic, type)
			           ? llvm::Intrinsic::getDeclaration(&module, row.llvmIntrinsic, {type})
			           : nullptr;
		}
		llvm::SmallVector<llvm::Type *, 3> overloads = QluOverloads(row.qluIntrinsic, type, argumentTypes);
		for (llvm::Type *overload : overloads)
		{
			// Covers both a null type from the caller and an argument position that was not
			// supplied.
			if (overload == nullptr)
			{
				return nullptr;
			}
		}
		return GetQluIntrinsicDeclaration(module, row.qluIntrinsic, overloads);
	}
	return nullptr;
}
