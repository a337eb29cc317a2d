/*
 * How values travel between the stages, left as link marks on the symbols
 * for the caller (who may then substitute them): vertex outputs that carry
 * the position, the screen position derived from it, a constant or a copy
 * of a uniform; and, per sampler of a fragment shader, whether its one
 * simple sample reads at gl_FragCoord.xy, at a varying as loaded, or at the
 * projective screen mapping of a varying. The IR is not changed.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PatternMatch.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "glsl/passes/frag_coord_xy.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/fragment_lowering.h"
#include "glsl/stages/stage_lowering.h"
#include "passes/ir_rewrite.h"
#include "target/zul_intrinsics.h"

using namespace llvm::PatternMatch;

namespace
{

/* Link kinds of the marks. */
enum LinkKind : uint32_t
{
	// Recorded for a sampler that more than one accepted call samples, after the marks of the
	// individual coordinates.
	LINK_CONFLICT = 1,
	LINK_VARYING = 2,
	// Matches (X.xy / X.ww) * 0.5 + 0.5. For X.x = 2 and X.w = 4 that is 0.5 * 0.5 + 0.5 = 0.75.
	LINK_PROJECTED_DIVIDE_FIRST = 3,
	// Matches (X.xy * 0.5) / X.ww + 0.5. The same X gives 1 / 4 + 0.5 = 0.75, so the two kinds
	// differ in the order of operations and not in the mapping.
	LINK_PROJECTED_SCALE_FIRST = 4,
	LINK_FRAG_COORD = 5,
	LINK_CONSTANT = 6,
	LINK_UNIFORM = 7,
};

/* What a vertex output carries (the symbol's input kind). */
enum InputKind : uint32_t
{
	INPUT_POSITION = 1,
	INPUT_SCREEN_POSITION = 2,
	INPUT_CONSTANT_OR_UNIFORM = 4,
};

/* The record and front-end symbol of a global, or nulls. */
struct GlobalSymbol
{
	// The record can be set while the symbol is null, so callers test the member they are going to
	// use.
	GLSLResourceRecord *record = nullptr;
	GLSLVariableSymbol *symbol = nullptr;
};

// Maps an IR global back to the front end by its name, with the internal prefix stripped. A value
// that is no global, or whose name has no record, gives nulls.
GlobalSymbol SymbolOf(const GLSLResourceTable &table, const llvm::Value *value)
{
	GlobalSymbol found;
	auto *global = llvm::dyn_cast<llvm::GlobalVariable>(value);
	if (global == nullptr)
	{
		return found;
	}
	found.record = FindResourceRecord(table, StripInternalNamePrefix(global->getName()));
	auto *symbol = found.record != nullptr ? static_cast<GLSLVariableSymbol *>(found.record->symbol) : nullptr;
	// The record's symbol pointer is cast without a check, so the kind is tested before the symbol
	// is handed out as a variable.
	found.symbol = symbol != nullptr && symbol->eKind == GLSL_SYMBOL_VARIABLE ? symbol : nullptr;
	return found;
}

/* shufflevector(X, undef, mask): X, or null. */
llvm::Value *ShuffleOf(llvm::Value *value, llvm::ArrayRef<int> mask)
{
	auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(value);
	// The undef second operand and the exact mask together prove that the defined lanes come from
	// X. A mask entry of -1 is an undefined lane and has to be -1 in the expected mask too.
	if (shuffle == nullptr || !llvm::isa<llvm::UndefValue>(shuffle->getOperand(1)) ||
	    !shuffle->getShuffleMask().equals(mask))
	{
		return nullptr;
	}
	return shuffle->getOperand(0);
}

/* shufflevector(load X, undef, mask): the global X, or null. */
llvm::GlobalVariable *ShuffleLoadOf(llvm::Value *value, llvm::ArrayRef<int> mask)
{
	// The load has to read the global itself. A load through an element address inside the global
	// yields null.
	auto *load = llvm::dyn_cast_or_null<llvm::LoadInst>(ShuffleOf(value, mask));
	return load != nullptr ? llvm::dyn_cast<llvm::GlobalVariable>(load->getPointerOperand()) : nullptr;
}

// True for a two-lane constant whose lanes are both exactly 0.5. It recognises the scale as well
// as the offset of the mapping from -1..1 to 0..1.
bool IsHalfPair(llvm::Value *value)
{
	auto *constant = llvm::dyn_cast<llvm::Constant>(value);
	auto *type = constant != nullptr ? llvm::dyn_cast<llvm::FixedVectorType>(constant->getType()) : nullptr;
	if (type == nullptr || type->getNumElements() != 2)
	{
		return false;
	}
	for (unsigned lane = 0; lane < 2; lane++)
	{
		// The element can be null when the constant cannot be taken apart, hence the null-tolerant
		// cast.
		auto *element = llvm::dyn_cast_or_null<llvm::ConstantFP>(constant->getAggregateElement(lane));
		if (element == nullptr || !element->isExactlyValue(0.5))
		{
			return false;
		}
	}
	return true;
}

/* Element 0 of the value is exactly 1.0. */
bool FirstLaneIsOne(llvm::Value *value)
{
	llvm::Value *lane = nullptr;
	if (auto *constant = llvm::dyn_cast<llvm::Constant>(value))
	{
		lane = constant->getAggregateElement(0U);
	}
	else if (auto *insert = llvm::dyn_cast<llvm::InsertElementInst>(value))
	{
		auto *index = llvm::dyn_cast<llvm::ConstantInt>(insert->getOperand(2));
		// Just the outermost insertion is looked at: an insertion into another lane is refused,
		// even if lane 0 was set further down the chain.
		lane = index != nullptr && index->isZero() ? insert->getOperand(1) : nullptr;
	}
	auto *one = llvm::dyn_cast_or_null<llvm::ConstantFP>(lane);
	return one != nullptr && one->isExactlyValue(1.0);
}

/* The X of vec4(X.xyz, 1.0) in either shape the translator builds. */
llvm::Value *PositionFromThreeLanes(llvm::Value *position)
{
	auto *outer = llvm::dyn_cast<llvm::ShuffleVectorInst>(position);
	if (outer == nullptr)
	{
		return nullptr;
	}
	/* shufflevector(X, W, <0, 1, 2, 3>) with a three-lane X and W[0] = 1.0 */
	if (outer->getShuffleMask().equals({0, 1, 2, 3}))
	{
		// Both operands have three lanes here, so mask index 3 selects lane 0 of W. With a
		// four-lane X the same index would mean X.w, which is why the lane count is checked.
		auto *type = llvm::dyn_cast<llvm::FixedVectorType>(outer->getOperand(0)->getType());
		return type != nullptr && type->getNumElements() == 3 && FirstLaneIsOne(outer->getOperand(1))
		           ? outer->getOperand(0)
		           : nullptr;
	}
	// The second shape builds the vector lane by lane from four-lane operands: indices 0, 1 and 3
	// take x, y and w from the first operand, and index 6 takes lane 2 of the second, which is z.
	if (!outer->getShuffleMask().equals({0, 1, 6, 3}))
	{
		return nullptr;
	}
	llvm::Value *z = ShuffleOf(outer->getOperand(1), {-1, -1, 2, -1});
	auto *a = llvm::dyn_cast<llvm::ShuffleVectorInst>(outer->getOperand(0));
	// In this inner shuffle index 0 takes x and index 3 takes w from its first operand, index 5
	// takes lane 1 of its second operand, which is y, and lane 2 stays undefined because the outer
	// shuffle fills it.
	if (z == nullptr || a == nullptr || !a->getShuffleMask().equals({0, 5, -1, 3}))
	{
		return nullptr;
	}
	llvm::Value *y = ShuffleOf(a->getOperand(1), {-1, 1, -1, -1});
	llvm::Value *x = nullptr;
	llvm::Value *one = nullptr;
	uint64_t lane = 0;
	// The innermost step must insert into lane 3, the w lane. The vector it inserts into carries x
	// in lane 0.
	if (!match(a->getOperand(0), m_InsertElt(m_Value(x), m_Value(one), m_ConstantInt(lane))) || lane != 3)
	{
		return nullptr;
	}
	auto *oneValue = llvm::dyn_cast<llvm::ConstantFP>(one);
	x = ShuffleOf(x, {0, -1, -1, -1});
	// The three lanes must come from one and the same X. Comparing pointers is enough, since equal
	// operands are the same IR value, and a failed y or z match is null and cannot equal a
	// non-null x.
	return oneValue != nullptr && oneValue->isExactlyValue(1.0) && x != nullptr && x == y && x == z ? x : nullptr;
}

// Holds what the analyses share: the stage lowering that counts errors, the module being read and
// the resource table that owns the marked symbols. It keeps references, so it must not outlive the
// call that creates it, and the lowering must already have its resource table.
class VaryingAnalysis
{
  public:
	VaryingAnalysis(ShaderStageLowering &lowering, llvm::Module &module)
		: lowering(lowering), module(module), table(*lowering.resourceTable)
	{
	}

	void PositionVaryings();
	void ConstantAndUniformVaryings();
	void TextureCoordinates(llvm::GlobalVariable *fragCoord, llvm::Function *getFragCoord);

  private:
	/* False, with the compile's error counted, when the mark cannot be
	 * kept. */
	bool Link(GLSLResourceRecord *record, uint32_t kind, const char *name, uint32_t extra)
	{
		if (SetSymbolLink(record, kind, name, extra))
		{
			return true;
		}
		lowering.Fail();
		return false;
	}
	/* The front-end name of a global's symbol, or null. */
	const char *FrontEndName(const llvm::Value *global)
	{
		GlobalSymbol found = SymbolOf(table, global);
		return found.record != nullptr ? GetSymbolNameById(table.symbolTable, found.record->symbolId) : nullptr;
	}
	bool DeclareConstantData(GLSLResourceRecord &record, GLSLVariableSymbol &symbol, llvm::Constant *value,
	                         std::string &name);
	uint32_t Classify(llvm::Value *coordinate, llvm::GlobalVariable *fragCoord, llvm::Function *getFragCoord,
	                  llvm::GlobalVariable *&linked);

	ShaderStageLowering &lowering;
	llvm::Module &module;
	const GLSLResourceTable &table;
};

// Works in two passes. The first collects outputs written with X.xy * 0.5 + 0.5, keyed by X; the
// second walks the users of the value stored to gl_Position, marking outputs that receive that
// same value, and the collected ones if the position turns out to be vec4(X.xyz, 1.0).
void VaryingAnalysis::PositionVaryings()
{
	llvm::GlobalVariable *position = FindBuiltinGlobal(module, table, GLSL_BUILTIN_VAR_POSITION);
	// A single use means one whole-vector write and no reads. With several writes, or writes to
	// single components, there is no one value that stands for the position, and nothing is
	// marked.
	auto *positionStore = position != nullptr && position->hasOneUse()
	                          ? llvm::dyn_cast<llvm::StoreInst>(*position->user_begin())
	                          : nullptr;
	// The one use could also be a store of the global's address as a value, so the pointer operand
	// is compared.
	if (positionStore == nullptr || positionStore->getPointerOperand() != position)
	{
		return;
	}
	llvm::Value *stored = positionStore->getValueOperand();
	/* X -> the two-lane outputs written with X.xy * 0.5 + 0.5. */
	std::map<llvm::Value *, std::vector<llvm::GlobalVariable *>> screenOutputs;
	for (llvm::GlobalVariable &global : module.globals())
	{
		auto *type = llvm::dyn_cast<llvm::FixedVectorType>(global.getValueType());
		GlobalSymbol found = SymbolOf(table, &global);
		// Candidates are two-lane, non-private, user-declared vertex outputs with a variable
		// symbol. The second pass dereferences that symbol without testing it again.
		if (type == nullptr || type->getNumElements() != 2 || global.hasPrivateLinkage() || found.symbol == nullptr ||
		    found.symbol->ui32BuiltInVariableId != 0 ||
		    found.symbol->sType.eStorageQualifier != GLSL_STORAGE_VERTEX_OUT)
		{
			continue;
		}
		for (llvm::User *user : global.users())
		{
			auto *store = llvm::dyn_cast<llvm::StoreInst>(user);
			llvm::Value *scaled = nullptr;
			llvm::Value *half = nullptr;
			llvm::Value *offset = nullptr;
			// The matchers are not commutative: both constants must be right-hand operands. An X.x
			// of -1 becomes -1 * 0.5 + 0.5 = 0, and an X.x of 1 becomes 1.
			if (store == nullptr || store->getPointerOperand() != &global ||
			    !match(store->getValueOperand(), m_FAdd(m_FMul(m_Value(scaled), m_Value(half)), m_Value(offset))) ||
			    !IsHalfPair(half) || !IsHalfPair(offset))
			{
				continue;
			}
			// Keyed by the unshuffled X, so that the lookup below can compare it with the X found
			// inside the stored position.
			if (llvm::Value *x = ShuffleOf(scaled, {0, 1}))
			{
				screenOutputs[x].push_back(&global);
			}
		}
	}
	for (llvm::User *user : stored->users())
	{
		auto *store = llvm::dyn_cast<llvm::StoreInst>(user);
		// The stored value may also be an operand of other instructions; what counts is a store
		// that writes it unchanged.
		if (store == nullptr || store->getValueOperand() != stored)
		{
			continue;
		}
		if (store == positionStore)
		{
			// The w of 1.0 is what makes the collected outputs screen positions: dividing by w
			// changes nothing, so X.xy can be scaled directly. With another w the mapping would
			// need the divide.
			llvm::Value *x = PositionFromThreeLanes(stored);
			auto outputs = x != nullptr ? screenOutputs.find(x) : screenOutputs.end();
			if (outputs == screenOutputs.end())
			{
				continue;
			}
			for (llvm::GlobalVariable *output : outputs->second)
			{
				SymbolOf(table, output).symbol->ui32InputKind = INPUT_SCREEN_POSITION;
			}
			continue;
		}
		auto *copy = llvm::dyn_cast<llvm::GlobalVariable>(store->getPointerOperand());
		GlobalSymbol found = SymbolOf(table, copy);
		if (copy != nullptr && copy->getAddressSpace() == GLSL_AS_VERTEX_OUT && found.symbol != nullptr)
		{
			// The output is given the very same IR value as gl_Position. A position calculated
			// twice in separate instructions is not recognised.
			found.symbol->ui32InputKind = INPUT_POSITION;
		}
	}
}

// Declares a constant symbol that holds the bytes of a constant output. The name is the output's
// symbol id in hexadecimal plus a suffix, so id 26 gives "1a_data", and distinct outputs get
// distinct names.
bool VaryingAnalysis::DeclareConstantData(GLSLResourceRecord &record, GLSLVariableSymbol &symbol, llvm::Constant *value,
                                          std::string &name)
{
	char text[16];
	std::snprintf(text, sizeof(text), "%x", record.symbolId);
	name = std::string(text) + "_data";
	const uint32_t bytes = lowering.addressSpaceInfo.GetTypeSizeInDwords(value->getType()) * 4;
	const uint64_t allocated = lowering.addressSpaceInfo.GetTypeAllocSize(value->getType());
	// Takes the larger of the two sizes, zero-filled, because the allocated size can include
	// padding. If a type needs 3 dwords but is allocated 16 bytes, the buffer has 16 bytes while
	// the symbol's data size is 12.
	std::vector<uint8_t> data(std::max<uint64_t>(bytes, allocated), 0);
	FlattenConstantElements(value, data.data(), lowering.addressSpaceInfo);
	// Starting from a copy keeps the output's type. The fields that tie it to the output, such as
	// its built-in id, subroutine list and link, are then reset so that the constant does not
	// inherit them.
	GLSLVariableSymbol constant = symbol;
	constant.sType.eStorageQualifier = GLSL_STORAGE_CONST;
	constant.ui32BuiltInVariableId = 0;
	constant.pvConstantValue = data.data();
	constant.ui32DataSize = bytes;
	constant.pui32SubroutineFunctionIds = nullptr;
	constant.ui32SubroutineFunctionCount = 0;
	constant.pszLinkedName = nullptr;
	constant.ui32LinkKind = 0;
	uint32_t id = 0;
	// Both a true result and a non-zero id are required for success.
	return AddSymbolFromRecord(lowering.privateState, lowering.symbolTable, name.c_str(), &constant, 1, &id) && id != 0;
}

// Looks for outputs whose one use is a store, and links them to a constant or a uniform when the
// stored value is one. Structs, arrays and built-ins are passed over.
void VaryingAnalysis::ConstantAndUniformVaryings()
{
	// The feature flag governs uniform copies alone; constant outputs are linked without it.
	const bool uniformCopies = (lowering.options->featureFlags & GLSL_FEATURE_UNIFORMS) != 0;
	for (llvm::GlobalVariable &global : module.globals())
	{
		llvm::Type *type = global.getValueType();
		if (!global.hasOneUse() || global.getAddressSpace() != GLSL_AS_VERTEX_OUT || type->isStructTy() ||
		    type->isArrayTy())
		{
			continue;
		}
		auto *store = llvm::dyn_cast<llvm::StoreInst>(*global.user_begin());
		GlobalSymbol found = SymbolOf(table, &global);
		if (store == nullptr || store->getPointerOperand() != &global || found.symbol == nullptr ||
		    found.symbol->ui32BuiltInVariableId != 0 || found.symbol->sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			continue;
		}
		llvm::Value *value = store->getValueOperand();
		if (auto *constant = llvm::dyn_cast<llvm::Constant>(value))
		{
			found.symbol->ui32InputKind = INPUT_CONSTANT_OR_UNIFORM;
			std::string name;
			if (!DeclareConstantData(*found.record, *found.symbol, constant, name))
			{
				// DeclareConstantData does not count its own failure, so it is done here. Link
				// counts its own, and the branch after it just returns.
				lowering.Fail();
				return;
			}
			if (!Link(found.record, LINK_CONSTANT, name.c_str(), 0))
			{
				return;
			}
			continue;
		}
		if (!uniformCopies)
		{
			continue;
		}
		// A plain load without a shuffle copies the uniform lane for lane and keeps this identity
		// value.
		uint32_t swizzle = GLSL_SWIZZLE_IDENTITY;
		llvm::Value *loaded = value;
		if (auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(value))
		{
			if (!llvm::isa<llvm::UndefValue>(shuffle->getOperand(1)))
			{
				continue;
			}
			swizzle = 0;
			llvm::ArrayRef<int> mask = shuffle->getShuffleMask();
			for (size_t lane = 0; lane < mask.size(); lane++)
			{
				// Three bits per lane, lane 0 lowest. The mask <2, 1, 0> packs to 2 + (1 << 3) +
				// (0 << 6) = 10. An undefined lane contributes 0 and so reads as lane 0.
				swizzle |= mask[lane] >= 0 ? (static_cast<uint32_t>(mask[lane]) & 7) << (3 * lane) : 0;
			}
			loaded = shuffle->getOperand(0);
		}
		// The uniform must be loaded whole from its global; a load of a member or array element
		// through an address calculation does not qualify.
		auto *load = llvm::dyn_cast<llvm::LoadInst>(loaded);
		auto *uniform = load != nullptr ? llvm::dyn_cast<llvm::GlobalVariable>(load->getPointerOperand()) : nullptr;
		if (uniform == nullptr || uniform->getAddressSpace() != GLSL_AS_UNIFORM)
		{
			continue;
		}
		found.symbol->ui32InputKind = INPUT_CONSTANT_OR_UNIFORM;
		if (!Link(found.record, LINK_UNIFORM, FrontEndName(uniform), swizzle))
		{
			return;
		}
	}
}

// Returns the link kind of a coordinate, or 0 when it has none of the known forms. The linked
// global is set for a loaded or projected varying and stays null for the fragment coordinate.
uint32_t VaryingAnalysis::Classify(llvm::Value *coordinate, llvm::GlobalVariable *fragCoord,
                                   llvm::Function *getFragCoord, llvm::GlobalVariable *&linked)
{
	linked = nullptr;
	bool converted = false;
	llvm::Value *source = nullptr;
	auto *type = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType());
	// Tried first, and skipped if the caller found no fragment coordinate. The last two arguments
	// are results of the helper that are not needed here.
	if ((fragCoord != nullptr || getFragCoord != nullptr) && type != nullptr && type->getNumElements() == 2 &&
	    IsFragCoordXY(coordinate, fragCoord, getFragCoord, converted, source))
	{
		return LINK_FRAG_COORD;
	}
	if (auto *load = llvm::dyn_cast<llvm::LoadInst>(coordinate))
	{
		linked = llvm::dyn_cast<llvm::GlobalVariable>(load->getPointerOperand());
		return linked != nullptr ? static_cast<uint32_t>(LINK_VARYING) : 0;
	}
	/* (X.xy / X.ww) * 0.5 + 0.5 and (X.xy * 0.5) / X.ww + 0.5 */
	llvm::Value *left = nullptr;
	llvm::Value *right = nullptr;
	llvm::Value *half = nullptr;
	llvm::Value *offset = nullptr;
	uint32_t kind = 0;
	if (match(coordinate, m_FAdd(m_FMul(m_FDiv(m_Value(left), m_Value(right)), m_Value(half)), m_Value(offset))))
	{
		kind = LINK_PROJECTED_DIVIDE_FIRST;
	}
	else if (match(coordinate, m_FAdd(m_FDiv(m_FMul(m_Value(left), m_Value(half)), m_Value(right)), m_Value(offset))))
	{
		kind = LINK_PROJECTED_SCALE_FIRST;
	}
	// The kind is tested first because a failed match can leave half and offset null, and
	// IsHalfPair must not be given a null.
	if (kind == 0 || !IsHalfPair(half) || !IsHalfPair(offset))
	{
		return 0;
	}
	llvm::GlobalVariable *x = ShuffleLoadOf(left, {0, 1});
	// Numerator and divisor must read the same global, X.xy over X.ww. They are compared by
	// global, so two separate loads of X are accepted.
	if (x == nullptr || x != ShuffleLoadOf(right, {3, 3}) || x->getAddressSpace() != GLSL_AS_FRAGMENT_IN)
	{
		return 0;
	}
	linked = x;
	return kind;
}

/* The sampler global behind a sampling call's sampler operand, when its
 * index was inserted with a constant id. */
llvm::GlobalVariable *SamplerGlobal(llvm::Value *sampler)
{
	llvm::Value *index = nullptr;
	llvm::CallInst *call = GetInsertedCallAtIndex2(sampler, index);
	// A sampler index known only at run time gives null, so such a call cannot be tied to one
	// sampler.
	if (call == nullptr || !llvm::isa<llvm::ConstantInt>(index))
	{
		return nullptr;
	}
	return llvm::dyn_cast<llvm::GlobalVariable>(call->getArgOperand(0)->stripPointerCasts());
}

// A value that is not a constant integer gives false, the same answer as for a constant zero.
bool IsNonZeroInteger(llvm::Value *value)
{
	auto *constant = llvm::dyn_cast<llvm::ConstantInt>(value);
	return constant != nullptr && !constant->isZero();
}

// Accepts integer and floating-point zero, negative zero included. A run-time value gives false,
// so the caller treats an unknown level of detail like a non-zero one.
bool IsZero(llvm::Value *value)
{
	if (auto *integer = llvm::dyn_cast<llvm::ConstantInt>(value))
	{
		return integer->isZero();
	}
	auto *real = llvm::dyn_cast<llvm::ConstantFP>(value);
	return real != nullptr && real->isZero();
}

// First scans the sampling calls and groups their coordinates by sampler, then classifies and
// links. Linking waits for the end of the scan because a later call can still exclude a sampler.
void VaryingAnalysis::TextureCoordinates(llvm::GlobalVariable *fragCoord, llvm::Function *getFragCoord)
{
	static const char *const NOT_SIMPLE[] = {".Proj.", ".Bias.", ".Grad.", ".Gather."};
	std::map<llvm::GlobalVariable *, std::vector<llvm::Value *>> groups;
	// Samplers in the order they are first met. The map is sorted by pointer, which can change
	// from run to run, so walking it would make the order of the links unstable.
	std::vector<llvm::GlobalVariable *> order;
	std::map<llvm::GlobalVariable *, bool> excluded;
	for (llvm::Function &function : module)
	{
		llvm::StringRef name = function.getName();
		if (!GetDemangledBaseName(name, false).startswith("ZUL::Sample."))
		{
			continue;
		}
		// Belongs to the function and not to the call: once a call clears it, the calls that
		// follow in the use list count as not simple as well, and their samplers are excluded.
		bool simple = true;
		for (const char *part : NOT_SIMPLE)
		{
			simple = simple && !name.contains(part);
		}
		for (llvm::User *user : function.users())
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(user);
			if (call == nullptr || call->getCalledFunction() != &function || call->arg_size() < 2)
			{
				continue;
			}
			if (call->arg_size() > 2 && IsNonZeroInteger(call->getArgOperand(2)))
			{
				simple = false;
			}
			if (name.contains("texelFetch") && call->arg_size() > 7 && IsNonZeroInteger(call->getArgOperand(7)))
			{
				simple = false;
			}
			bool candidate = simple;
			if (name.contains(".LOD.") && call->arg_size() > 3 && !IsZero(call->getArgOperand(3)))
			{
				candidate = false;
			}
			llvm::GlobalVariable *sampler = SamplerGlobal(call->getArgOperand(0));
			if (!candidate)
			{
				if (sampler != nullptr)
				{
					// Excludes the whole sampler, including coordinates already grouped from
					// earlier calls.
					excluded[sampler] = true;
				}
				simple = false;
				continue;
			}
			if (sampler == nullptr)
			{
				continue;
			}
			if (groups.count(sampler) == 0)
			{
				order.push_back(sampler);
			}
			groups[sampler].push_back(call->getArgOperand(1));
		}
	}
	// Caches the result per coordinate value, since one value can feed several samplers or several
	// calls.
	std::map<llvm::Value *, std::pair<uint32_t, llvm::GlobalVariable *>> classified;
	for (llvm::GlobalVariable *sampler : order)
	{
		GlobalSymbol found = SymbolOf(table, sampler);
		if (excluded.count(sampler) != 0 || found.record == nullptr)
		{
			continue;
		}
		const std::vector<llvm::Value *> &coordinates = groups[sampler];
		for (llvm::Value *coordinate : coordinates)
		{
			auto known = classified.find(coordinate);
			if (known == classified.end())
			{
				llvm::GlobalVariable *linked = nullptr;
				const uint32_t kind = Classify(coordinate, fragCoord, getFragCoord, linked);
				known = classified.emplace(coordinate, std::make_pair(kind, linked)).first;
			}
			const uint32_t kind = known->second.first;
			if (kind != 0 &&
			    !Link(found.record, kind, kind == LINK_FRAG_COORD ? nullptr : FrontEndName(known->second.second), 0))
			{
				return;
			}
		}
		// Counts calls and not distinct coordinates: two samples at the same coordinate also end
		// in a conflict.
		if (coordinates.size() > 1 && !Link(found.record, LINK_CONFLICT, nullptr, 0))
		{
			return;
		}
	}
}

} // namespace

void AnalyseVertexVaryings(ShaderStageLowering &lowering, llvm::Module &module)
{
	VaryingAnalysis analysis(lowering, module);
	analysis.PositionVaryings();
	// Runs second and writes the same input-kind field, so an output that is both a copy of the
	// position and a constant ends up marked as constant.
	analysis.ConstantAndUniformVaryings();
}

void AnalyseTextureCoordinates(ShaderStageLowering &lowering, llvm::Module &module)
{
	llvm::GlobalVariable *fragCoord = nullptr;
	llvm::Function *getFragCoord = nullptr;
	if ((lowering.options->featureFlags & GLSL_FEATURE_FRAG_COORD) != 0)
	{
		getFragCoord = module.getFunction(GetZULIntrinsicName(module.getContext(), ZUL_ID_GetFragCoord));
		fragCoord = FindBuiltinGlobal(module, *lowering.resourceTable, GLSL_BUILTIN_VAR_FRAG_COORD);
		// The intrinsic and the global are used as a pair. If either is missing both are dropped,
		// and coordinates are then matched against varyings alone.
		if (getFragCoord == nullptr || fragCoord == nullptr)
		{
			getFragCoord = nullptr;
			fragCoord = nullptr;
		}
	}
	VaryingAnalysis analysis(lowering, module);
	analysis.TextureCoordinates(fragCoord, getFragCoord);
}
