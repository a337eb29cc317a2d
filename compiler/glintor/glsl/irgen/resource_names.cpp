/*
 * Resource names, the record table's lookups, the built-in intrinsic lookup,
 * the prologue scope and the feature bits of built-in calls.
 */
#include "glsl/irgen/resource_names.h"

#include <algorithm>

#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/irgen/precision_builder.h"
#include "glsl/irgen/translation_options.h"
#include "glsl/sema/symbol_table.h"

namespace
{

// Builds and takes apart the names under which a compile's records are filed, and finds records by
// them. A name's first letter picks the map, so builders and lookups depend on the same letters.
// The rest answers questions about built-ins and opens a scope that moves the builder into an
// entry block and back again when destroyed. Built-in calls are matched against a table of id
// ranges whose bits accumulate in the translation options.
constexpr char kInternalPrefix[] = "_I9";
constexpr unsigned kResourceIdDigits = 8;

// An empty name counts as second-map. RecordResource picks its map by the same two letters, so
// both places must change together.
bool InFirstMap(llvm::StringRef name)
{
	return !name.empty() && (name.front() == 'v' || name.front() == 'b');
}

struct BuiltinUsageRow
{
	// Both ends are inclusive; a row for a single function repeats its id.
	uint32_t first;
	uint32_t last;
	uint32_t bits;
};

constexpr BuiltinUsageRow kBuiltinUsage[] = {
	{.first = GLSL_BUILTIN_IMAGE_STORE,
     .last = GLSL_BUILTIN_IMAGE_STORE,
     .bits = GLSL_FEATURE_IMAGE_STORE | GLSL_FEATURE_SIDE_EFFECTS | GLSL_FEATURE_IMAGE_WRITE},
	{.first = GLSL_BUILTIN_IMAGE_ATOMIC_ADD,
     .last = GLSL_BUILTIN_IMAGE_ATOMIC_COMP_SWAP,
     .bits = GLSL_FEATURE_IMAGE_ATOMIC | GLSL_FEATURE_SIDE_EFFECTS | GLSL_FEATURE_IMAGE_WRITE |
             GLSL_FEATURE_ATOMIC_OPERATION},
	{.first = GLSL_BUILTIN_ATOMIC_COUNTER_INCREMENT,
     .last = GLSL_BUILTIN_ATOMIC_COUNTER,
     .bits = GLSL_FEATURE_ATOMIC_COUNTER | GLSL_FEATURE_SIDE_EFFECTS | GLSL_FEATURE_ATOMIC_OPERATION},
	{.first = GLSL_BUILTIN_ATOMIC_ADD, .last = GLSL_BUILTIN_ATOMIC_COMP_SWAP, .bits = GLSL_FEATURE_ATOMIC_OPERATION},
};

} // namespace

GLSLResourceTable::GLSLResourceTable(GLSLCompilerPrivateState *state, GLSLSymbolTable *symbols, GLSLProgramInfo *info,
                                     uint32_t kind)
	: privateState(state), symbolTable(symbols), programInfo(info), shaderKind(kind),
	  builtinIntrinsics(StageBuiltinIntrinsicMap(kind))
{
}

std::string MakeResourceName(uint32_t id, bool block, bool sampler)
{
	static const char kDigits[] = "0123456789abcdef";
	std::string name(1, block ? 'b' : sampler ? 's' : 'v');
	// Highest digit first: shift runs from 28 down to 0, so id 0x2a gives 0000002a.
	for (int shift = 4 * (kResourceIdDigits - 1); shift >= 0; shift -= 4)
	{
		name += kDigits[(id >> shift) & 15];
	}
	return name;
}

std::string MakeInternalVariableName(uint32_t id)
{
	return MakeInternalName(MakeResourceName(id, false, false));
}

std::string MakeInternalName(llvm::StringRef resourceName)
{
	return (kInternalPrefix + resourceName).str();
}

std::string StripIndexSuffix(llvm::StringRef name, bool *arrayMark)
{
	// Without a dot rfind gives npos, and the min then keeps the whole name.
	llvm::StringRef base = name.substr(0, std::min(name.rfind('.'), name.size()));
	const bool marked = base.endswith("X");
	if (marked)
	{
		// Drops the dot along with the X; the min covers a name that is just "X".
		base = base.drop_back(std::min<size_t>(2, base.size()));
	}
	if (arrayMark != nullptr)
	{
		*arrayMark = marked;
	}
	return base.str();
}

GLSLResourceRecord *FindResourceRecord(const GLSLResourceTable &table, llvm::StringRef name)
{
	const GLSLResourceTable::RecordMap &map = InFirstMap(name) ? table.firstMap : table.secondMap;
	auto found = map.find(name.str());
	return found == map.end() ? nullptr : found->second.get();
}

GLSLResourceRecord *FindResourceRecord(const GLSLResourceTable &table, const char *name, size_t length)
{
	// A null name is looked up as the empty one, whatever the length says.
	return FindResourceRecord(table, llvm::StringRef(name, name ? length : 0));
}

GLSLBuiltinIntrinsicLookup GetBuiltinIntrinsicKind(const GLSLResourceTable &table, uint32_t &id, uint32_t symbolId)
{
	// A nonzero id from the caller is used as it is; when the name is not found, id stays 0 and is
	// still looked up below.
	if (symbolId != 0 && id == 0)
	{
		const char *name = GetSymbolNameById(table.symbolTable, symbolId);
		if (name && llvm::StringRef(name).startswith("gl_"))
		{
			const auto &ids = BuiltinVariableIdsByName();
			auto found = ids.find(name);
			if (found != ids.end())
			{
				id = found->second;
			}
		}
	}
	GLSLBuiltinIntrinsicLookup lookup;
	if (table.builtinIntrinsics)
	{
		auto found = table.builtinIntrinsics->find(id);
		if (found != table.builtinIntrinsics->end())
		{
			lookup = {true, found->second.kind, found->second.flags};
		}
	}
	return lookup;
}

PrologueInsertScope::PrologueInsertScope(PrecisionIRBuilder &scopeBuilder, bool inCurrentFunction, uint32_t precedence)
	: builder(scopeBuilder), savedBlock(scopeBuilder.GetInsertBlock()), savedPoint(scopeBuilder.GetInsertPoint())
{
	llvm::Function *function = builder.EntryFunction(inCurrentFunction);
	if (!function || function->empty())
	{
		// Nothing has moved yet; the destructor still restores the saved point.
		return;
	}
	llvm::BasicBlock &entry = function->getEntryBlock();
	builder.SetInsertPoint(&entry, PrologueInsertPosition(entry, precedence));
}

PrologueInsertScope::~PrologueInsertScope()
{
	if (!savedBlock)
	{
		// The builder had no insertion block when the scope opened, so it gets none back.
		builder.ClearInsertionPoint();
		return;
	}
	/* SetInsertPoint(block, point) keeps the current debug location; only an
	 * instruction point hands over its own, as a restored scope must. */
	if (savedPoint != savedBlock->end())
	{
		// The saved instruction is dereferenced here, so it must not be erased while the scope is
		// open.
		builder.SetInsertPoint(&*savedPoint);
	}
	else
	{
		builder.SetInsertPoint(savedBlock);
	}
}

void MarkBuiltinUsage(TranslationOptions &options, uint32_t builtinFunctionId)
{
	for (const BuiltinUsageRow &row : kBuiltinUsage)
	{
		if (builtinFunctionId >= row.first && builtinFunctionId <= row.last)
		{
			options.featureFlags |= row.bits;
			// The first matching row ends the search, so the bits for one id must sit together in
			// one row.
			return;
		}
	}
}
