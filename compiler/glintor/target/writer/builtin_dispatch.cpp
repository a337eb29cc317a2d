/*
 * The first translation every call of a body-less function meets: the
 * callee's base name (with its parameter codes) is tested against a fixed
 * list of prefixes in order, and the first match picks the family that
 * translates the call. A name that no prefix matches is declined, so the
 * call goes on to the API's own call translations.
 */
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "target/writer/builtin_calls.h"

namespace
{

struct BuiltinPrefixRow
{
	const char *prefix;
	BuiltinFamily family;
};

/* In test order: a longer name sharing a prefix goes to the first row
 * whose text is its prefix. */
const BuiltinPrefixRow BUILTIN_PREFIXES[] = {
	{"::ZUL:GetGlobalOffset", BUILTIN_FAMILY_WORK_ITEM_QUERY},
	{"::ZUL:DSXF", BUILTIN_FAMILY_DERIVATIVE},
	{"::ZUL:DSYF", BUILTIN_FAMILY_DERIVATIVE},
	{"::ZUL:DSXCOARSE", BUILTIN_FAMILY_DERIVATIVE},
	{"::ZUL:DSYCOARSE", BUILTIN_FAMILY_DERIVATIVE},
	{"::ZUL:GetGlobalSize", BUILTIN_FAMILY_WORK_ITEM_QUERY},
	{"::ZUL:packToHalf", BUILTIN_FAMILY_HALF_PACKING},
	{"::ZUL:spillToConstant", BUILTIN_FAMILY_ADDRESS_ADDITION},
	{"::ZUL:abs", BUILTIN_FAMILY_ABSOLUTE_VALUE},
	{"abs", BUILTIN_FAMILY_ABSOLUTE_VALUE},
	/* Integer abs at relaxed precision: no built-in expands it first. */
	{"l:abs", BUILTIN_FAMILY_ABSOLUTE_VALUE},
	{"::ZUL:GetEnqueuedLocalSize", BUILTIN_FAMILY_WORK_ITEM_QUERY},
	{"::ZUL:GetWorkDim", BUILTIN_FAMILY_WORK_ITEM_QUERY},
	{"::ZUL:GetNumGroups", BUILTIN_FAMILY_WORK_ITEM_QUERY},
	{"read_image", BUILTIN_FAMILY_IMAGE},
	{"write_image", BUILTIN_FAMILY_IMAGE},
	{"get_image_", BUILTIN_FAMILY_IMAGE},
	{"native_", BUILTIN_FAMILY_FAST_MATH},
	{"half_", BUILTIN_FAMILY_FAST_MATH},
	{"mem_fence", BUILTIN_FAMILY_FENCE},
	{"read_mem_fence", BUILTIN_FAMILY_FENCE},
	{"write_mem_fence", BUILTIN_FAMILY_FENCE},
	{"ZUL::fast_round", BUILTIN_FAMILY_ROUNDING},
	{"convert_", BUILTIN_FAMILY_CONVERSION},
	{"printf", BUILTIN_FAMILY_PRINTF},
	{"__GetFakeHalf", BUILTIN_FAMILY_HALF_STORAGE},
	{"__GetTrueHalf", BUILTIN_FAMILY_HALF_STORAGE},
	{"::ZUL::GetInstanceNum", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupAll", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupAny", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupEqual", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupBallot", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupBroadcastFirst", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupBroadcastClustered", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupBroadcast", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupInclusive", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupExclusive", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupReduce", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupClustered", BUILTIN_FAMILY_SUBGROUP},
	{"::ZUL::subgroupShuffle", BUILTIN_FAMILY_SUBGROUP},
	{"ZUL::DotU8", BUILTIN_FAMILY_BYTE_DOT_PRODUCT},
};

} // namespace

llvm::StringRef GetBuiltinBaseName(llvm::StringRef calleeName)
{
	bool scoped = false;
	llvm::StringRef base = GetDemangledBaseName(calleeName, true, &scoped);
	/* A mangled "::ZUL::" name keeps its scope: the prefixes carry it. */
	return scoped ? llvm::StringRef(base.data() - 2, base.size() + 2) : base;
}

BuiltinFamily MatchBuiltinFamily(llvm::StringRef calleeName)
{
	llvm::StringRef base = GetBuiltinBaseName(calleeName);
	for (const BuiltinPrefixRow &row : BUILTIN_PREFIXES)
	{
		if (base.startswith(row.prefix))
		{
			return row.family;
		}
	}
	return BUILTIN_FAMILY_NONE;
}

bool GlintorWriter::TranslateBuiltinCall(llvm::CallInst &call)
{
	llvm::Function *callee = call.getCalledFunction();
	if (callee == nullptr)
	{
		return false;
	}
	BuiltinFamily family = MatchBuiltinFamily(callee->getName());
	if (family == BUILTIN_FAMILY_NONE)
	{
		return false;
	}
	TranslateBuiltinFamilyCall(family, call);
	return true;
}
