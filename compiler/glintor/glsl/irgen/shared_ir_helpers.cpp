/*
 * Shared IR helpers. None owns global state or takes a lock.
 */
#include "shared_ir_helpers.h"

#include <cstdlib>
#include <cstring>

#include <llvm/IR/Attributes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/resource_names.h"
#include "glsl/sema/symbol_records.h"
#include "target/medium_precision.h"

namespace
{

// Reads and sets precision state on LLVM instructions, turns SPIR-V parameter attributes into LLVM
// ones, takes mangled function names apart and searches use lists for a few patterns. Both name
// parsers go through ReadLength and Range, and the search for sample intrinsics relies on
// GetDemangledBaseName. Names come back as views into the caller's string and instructions as
// plain pointers, so they last only as long as what they refer to. SetSymbolLink differs: it
// changes a symbol record, which keeps a heap copy of the name.
constexpr llvm::StringLiteral kMangledPrefix = "_Z";
constexpr llvm::StringLiteral kScopePrefix = "::";
constexpr llvm::StringLiteral kSampleIntrinsicPrefix = "ZUL::Sample.";

/* Reads decimal digits from `at`; returns the index of the first non-digit. */
size_t ReadLength(llvm::StringRef name, size_t at, uint64_t &length)
{
	length = 0;
	while (at < name.size() && name[at] >= '0' && name[at] <= '9')
	{
		length = length * 10 + static_cast<uint64_t>(name[at] - '0');
		++at;
	}
	return at;
}

/* The part of the name from `begin` on, `length` long or to the end. */
llvm::StringRef Range(llvm::StringRef name, size_t begin, uint64_t length, bool toEnd)
{
	// A start at or past the end gives an empty view, which GetDemangledBaseName treats as a
	// failed parse. A length that runs past the end is cut by substr.
	if (begin >= name.size())
	{
		return llvm::StringRef();
	}
	return toEnd ? name.substr(begin) : name.substr(begin, length);
}

} // namespace

FPMathAndPrecision GetFPMathAndPrecision(const llvm::Value *value)
{
	FPMathAndPrecision state;
	const auto *instruction = llvm::dyn_cast_or_null<llvm::Instruction>(value);
	if (!instruction)
	{
		return state;
	}
	state.fastMath = GetSourceFastMathFlagsAndMark(*instruction, &state.mediumPrecision);
	return state;
}

void SetFPMathAndPrecision(const FPMathAndPrecision &state, llvm::Instruction *instruction)
{
	/* The flags first: while a pipeline runs the mark travels in one of
	 * them. */
	if (llvm::isa<llvm::FPMathOperator>(instruction))
	{
		// This replaces the whole flag set, so running it after SetMediumPrecision could undo the
		// mark. Only FPMathOperator instructions can hold these flags, hence the check.
		instruction->copyFastMathFlags(state.fastMath);
	}
	SetMediumPrecision(*instruction, state.mediumPrecision);
}

namespace
{

// Maps one value to one attribute and returns false when nothing was added, which is how
// AddSPIRVParameterAttributes learns what to report.
bool AddParameterAttribute(uint32_t value, llvm::AttrBuilder &builder, llvm::Type *pointeeType)
{
	switch (value)
	{
	case 0: /* Zext */
		builder.addAttribute(llvm::Attribute::ZExt);
		return true;
	case 1: /* Sext */
		builder.addAttribute(llvm::Attribute::SExt);
		return true;
	case 2: /* ByVal */
		if (pointeeType == nullptr)
		{
			return false;
		}
		builder.addByValAttr(pointeeType);
		return true;
	case 3: /* Sret */
		if (pointeeType == nullptr)
		{
			return false;
		}
		builder.addStructRetAttr(pointeeType);
		return true;
	case 4: /* NoAlias */
		builder.addAttribute(llvm::Attribute::NoAlias);
		return true;
	case 5: /* NoCapture */
		builder.addAttribute(llvm::Attribute::NoCapture);
		return true;
	case 6: /* NoWrite */
		builder.addAttribute(llvm::Attribute::ReadOnly);
		return true;
	case 7: /* NoReadWrite */
		builder.addAttribute(llvm::Attribute::ReadNone);
		return true;
	default:
		return false;
	}
}

} // namespace

llvm::AttrBuilder &AddSPIRVParameterAttributes(llvm::AttrBuilder &builder, const std::vector<uint32_t> &values,
                                               llvm::Type *pointeeType, std::vector<uint32_t> *unhandled)
{
	for (uint32_t value : values)
	{
		// The attribute is tried first, so a null unhandled list loses only the report. Values are
		// appended to whatever the list already holds.
		if (!AddParameterAttribute(value, builder, pointeeType) && unhandled != nullptr)
		{
			unhandled->push_back(value);
		}
	}
	return builder;
}

llvm::StringRef GetDemangledBaseName(llvm::StringRef name, bool keepRest, bool *hadScopePrefix)
{
	if (hadScopePrefix)
	{
		*hadScopePrefix = false;
	}
	if (name.size() <= 2 || !name.startswith(kMangledPrefix))
	{
		return name;
	}
	uint64_t length = 0;
	const size_t at = ReadLength(name, kMangledPrefix.size(), length);
	// Digits that run to the end leave no name behind them, so "_Z12" comes back whole.
	if (at >= name.size())
	{
		return name;
	}
	llvm::StringRef base;
	if (name.substr(at).startswith(kScopePrefix))
	{
		if (hadScopePrefix)
		{
			*hadScopePrefix = true;
		}
		/* The length counts the two colons. */
		const uint64_t rest = length >= kScopePrefix.size() ? length - kScopePrefix.size() : 0;
		// For "_Z5::fooi" the length is 5 and the digits end at index 3. Skipping the colons gives
		// index 5 and a rest of 3, so the result is "foo", or "fooi" with keepRest.
		base = Range(name, at + kScopePrefix.size(), rest, keepRest);
	}
	else
	{
		base = Range(name, at, length, keepRest);
	}
	return base.empty() ? name : base;
}

// Resets every field first, so an info can be reused and an early return leaves the whole name as
// baseName with baseNameEnd 0. The views point into the function's own name, so renaming the
// function invalidates them.
void ParseMangledName(MangledNameInfo &info, llvm::Function *function)
{
	info.module = function->getParent();
	info.name = function->getName();
	info.baseName = info.name;
	info.baseNameEnd = 0;
	info.flags = 0;
	info.parameters.clear();

	const llvm::StringRef name = info.name;
	if (name.size() <= 1 || !name.startswith(kMangledPrefix))
	{
		return;
	}
	/* "_ZL" marks a name with internal linkage. */
	const size_t digits = name.size() > 2 && name[2] == 'L' ? 3 : 2;
	if (digits >= name.size())
	{
		return;
	}
	uint64_t length = 0;
	const size_t at = ReadLength(name, digits, length);
	if (at >= name.size())
	{
		return;
	}
	// For "_ZL3fooi" the digits start at index 3 and the name at 4, so baseNameEnd is 7, the index
	// of the "i". A "::" prefix is kept here: "_Z5::fooi" gives "::foo".
	info.baseNameEnd = at + length;
	info.baseName = Range(name, at, length, false);
}

void CollectSampleIntrinsicCalls(llvm::Module &module, llvm::SmallVectorImpl<llvm::User *> &calls)
{
	for (llvm::Function &function : module)
	{
		if (GetDemangledBaseName(function.getName(), false).startswith(kSampleIntrinsicPrefix))
		{
			for (llvm::User *user : function.users())
			{
				calls.push_back(user);
			}
		}
	}
}

llvm::StoreInst *FindStoreThroughAddressCasts(llvm::Value *value)
{
	for (llvm::User *user : value->users())
	{
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(user))
		{
			return store;
		}
		/* Constant-expression addresses too: a store to a fixed element of a
		 * global goes through one. */
		if (llvm::isa<llvm::GEPOperator>(user) || llvm::isa<llvm::BitCastOperator>(user))
		{
			if (llvm::StoreInst *store = FindStoreThroughAddressCasts(user))
			{
				return store;
			}
		}
	}
	return nullptr;
}

llvm::CallInst *GetInsertedCallAtIndex2(llvm::Value *value, llvm::Value *&thirdArgument)
{
	thirdArgument = nullptr;
	auto *insert = llvm::dyn_cast_or_null<llvm::InsertValueInst>(value);
	// The index list must be exactly {2}; a nested position such as {2, 0} is refused.
	if (!insert || insert->getNumIndices() != 1 || insert->getIndices()[0] != 2)
	{
		return nullptr;
	}
	auto *call = llvm::dyn_cast<llvm::CallInst>(insert->getInsertedValueOperand());
	if (!call || call->arg_size() < 3)
	{
		return nullptr;
	}
	thirdArgument = call->getArgOperand(2);
	return call;
}

bool SetSymbolLink(GLSLResourceRecord *record, uint32_t kind, const char *linkedName, uint32_t extra)
{
	auto *symbol = record != nullptr ? static_cast<GLSLVariableSymbol *>(record->symbol) : nullptr;
	if (symbol == nullptr || symbol->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return true;
	}
	char *copy = nullptr;
	if (linkedName != nullptr)
	{
		// The copy is made before the old name is freed, so a failed allocation leaves the old
		// link untouched, and linkedName may even be the symbol's current name.
		copy = strdup(linkedName);
		if (copy == nullptr)
		{
			return false;
		}
	}
	free(symbol->pszLinkedName);
	symbol->pszLinkedName = copy;
	symbol->ui32LinkExtra = extra;
	// From 0, kind 3 gives 3, a second 3 keeps it, and a following 2 gives 1, which later nonzero
	// kinds cannot change. The name and extra value are those of the latest call in each case.
	symbol->ui32LinkKind = symbol->ui32LinkKind == 0 || symbol->ui32LinkKind == kind ? kind : 1;
	return true;
}
