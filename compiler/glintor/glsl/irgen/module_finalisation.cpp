/*
 * Module finalisation (module_finalisation.h).
 *
 * The layout order of the interface globals decides where the writer puts
 * them, so it must be the same for every run over the same module. The
 * rules read pairwise (internal records first and sampler containers last,
 * located globals by location, gl_Position and the blend constant first,
 * user variables before built-ins, user varyings by type rank and array
 * depth) do not make a strict weak ordering on their own: two internal
 * records or two gl_Position-like built-ins each come before the other, and
 * the location rule and the type-rank rule disagree across located and
 * unlocated globals. The comparator below therefore ranks each global by a
 * key, compared field by field: it gives the same answer wherever the
 * rules agree, puts located globals before unlocated ones of the same
 * class, and leaves everything else in module order.
 */
#include "glsl/irgen/module_finalisation.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "passes/ir_rewrite.h"
#include "passes/sampler_image.h"
#include "target/zul_intrinsics.h"

const char *const GLSL_SHADER_TYPE_METADATA = "glsl.shader_type";
const char *const GLSL_LANGUAGE_METADATA = "glsl.language";
const char *const GLSL_TEXTURE_OFFSETS_METADATA = "glsl.TextureOffsets";
const char *const GLSL_WORK_GROUP_SIZE_METADATA = "GLSL.API.work_group_size";
static const char *const NO_ADDRESS_SPACE_CAST_METADATA = "ModRef.NoAddressSpaceCast";
static const char *const NO_FUNCTION_RETURNING_POINTER_METADATA = "ModRef.NoFunctionRetruningPtr";
static const char *const UNKNOWN_SHADER_TYPE = "Unknown";
// Indexed by the compiler context's eLanguage, so the order must follow that enumeration;
// WriteModuleMetadata checks the bound.
static const char *const LANGUAGE_NAMES[] = {"GLSL", "GLSL_ES"};

/* Index of the sampler-index element in a sampler descriptor. */
static const unsigned SAMPLER_INDEX_ELEMENT = 2;

/* The stage names of the shader kinds; a shader kind is its stage number
 * less one. */
static const char *ShaderTypeName(uint32_t shaderKind)
{
	switch (shaderKind + 1)
	{
// Each row of shader_stages.def becomes one case. Rows numbered outside 1 to 6 still compile but
// give the unknown name.
#define GLINTOR_SHADER_STAGE(number, enumName, stageName, prefix) \
	case number:                                                  \
		return number >= 1 && number <= 6 ? stageName : UNKNOWN_SHADER_TYPE;
#include "passes/shader_stages.def"
	default:
		return UNKNOWN_SHADER_TYPE;
	}
}

static bool IsInterfaceProducerSpace(unsigned addressSpace)
{
	return addressSpace == GLSL_AS_VERTEX_OUT || addressSpace == GLSL_AS_FRAGMENT_IN ||
	       addressSpace == GLSL_AS_FRAGMENT_OUT || addressSpace == GLSL_AS_FRAGMENT_INOUT;
}

// Looks through a vector of pointers to its element. A type that is no pointer gives 0, the same
// answer as a pointer into the default address space.
static unsigned PointerAddressSpace(llvm::Type *type)
{
	if (auto *vector = llvm::dyn_cast<llvm::VectorType>(type))
	{
		type = vector->getElementType();
	}
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(type);
	return pointer != nullptr ? pointer->getAddressSpace() : 0;
}

// Records are kept under names without the internal prefix, so the global's name is stripped
// before the lookup. The result is null when the table has no such record.
static GLSLResourceRecord *RecordOf(const GLSLResourceTable &table, const llvm::GlobalVariable &global)
{
	return FindResourceRecord(table, StripInternalNamePrefix(global.getName()));
}

// Walks from a variable back to the calls that compute what is stored in it and marks their
// callees for inlining. For a global that receives the result of f(), the path is global, store,
// call, and f gets AlwaysInline.
void MarkInterfaceProducersInline(llvm::Value *value, llvm::SmallPtrSetImpl<llvm::Value *> &visited)
{
	/* An explicit stack: producer chains through long shaders are deep. */
	llvm::SmallVector<llvm::Value *, 32> pending{value};
	while (!pending.empty())
	{
		llvm::Value *current = pending.pop_back_val();
		// Phi nodes and variables that feed each other form cycles; without the visited set the
		// loop would not end.
		if (!visited.insert(current).second)
		{
			continue;
		}
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(current))
		{
			llvm::Function *callee = call->getCalledFunction();
			// An indirect call has no known callee. A function marked NoInline is left alone,
			// since LLVM rejects a function that carries both attributes.
			if (callee != nullptr && !callee->hasFnAttribute(llvm::Attribute::NoInline))
			{
				callee->addFnAttr(llvm::Attribute::AlwaysInline);
			}
		}
		// For storage the walk turns round and goes to the users, because the writes to it are
		// found there and not among its operands.
		if (llvm::isa<llvm::GlobalVariable>(current) || llvm::isa<llvm::AllocaInst>(current))
		{
			for (llvm::User *user : current->users())
			{
				pending.push_back(user);
			}
		}
		else if (auto *load = llvm::dyn_cast<llvm::LoadInst>(current))
		{
			// A loaded value goes back to its variable only in the default address space; a load
			// from any other space ends this path.
			if (PointerAddressSpace(load->getPointerOperandType()) == 0)
			{
				pending.push_back(load->getPointerOperand());
			}
		}
		else if (auto *store = llvm::dyn_cast<llvm::StoreInst>(current))
		{
			// Only the stored value matters; the pointer operand would lead to the storage, not to
			// what produced the value.
			pending.push_back(store->getValueOperand());
		}
		else if (auto *instruction = llvm::dyn_cast<llvm::Instruction>(current))
		{
			for (llvm::Value *operand : instruction->operand_values())
			{
				pending.push_back(operand);
			}
		}
	}
}

// Collects what the sort key needs and returns early with the defaults for what is not known. A
// global without a record keeps its position and address space; one without a variable symbol also
// has its record's flags.
GlobalLayoutFacts GetGlobalLayoutFacts(const GLSLResourceTable &table, const llvm::GlobalVariable &global,
                                       uint32_t position)
{
	GlobalLayoutFacts facts;
	facts.position = position;
	facts.addressSpace = global.getAddressSpace();
	const GLSLResourceRecord *record = RecordOf(table, global);
	if (record == nullptr)
	{
		return facts;
	}
	facts.flags = record->flags;
	auto *symbol = static_cast<const GLSLVariableSymbol *>(record->symbol);
	// The record's symbol is cast without a check of its own, so its kind must be tested before
	// the type is read.
	if (symbol == nullptr || symbol->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return facts;
	}
	const GLSLFullySpecifiedType &type = symbol->sType;
	facts.hasSymbol = true;
	facts.builtinId = symbol->ui32BuiltInVariableId;
	if (const GLSLLayoutEntry *location =
	        FindLayoutQualifierEntry(GLSL_LAYOUT_LOCATION, type.ui32LayoutEntryCount, type.psLayoutEntries, false))
	{
		// Kept apart from the number, because location 0 is valid and must differ from no
		// location.
		facts.hasLocation = true;
		facts.location = location->i32Value;
	}
	facts.storage = type.eStorageQualifier;
	facts.typeSpecifier = type.eTypeSpecifier;
	facts.arrayDimensions = type.ui32ArrayDimensionCount;
	return facts;
}

namespace
{

// The values are the sort order: KeyOf puts them in the first field of the key, where the lower
// value comes first.
enum RecordClass : uint32_t
{
	RECORD_INTERNAL = 0,
	RECORD_ORDINARY = 1,
	RECORD_SAMPLER_CONTAINER = 2,
};

// Also a sort order, used in the second field of the key for ordinary records.
enum BuiltinClass : uint32_t
{
	BUILTIN_FIRST = 0, /* gl_Position in both forms and the blend constant */
	BUILTIN_ANY = 1,
	BUILTIN_LAST = 2, /* the geometry input map */
};

/* A geometry input's rank: gl_Position and other built-ins, gl_PointSize,
 * then user variables. */
uint32_t GeometryInputRank(uint32_t builtinId)
{
	switch (builtinId)
	{
	case 0:
		return 2;
	case GLSL_BUILTIN_VAR_POINT_SIZE:
		return 1;
	default:
		return 0;
	}
}

using LayoutKey = std::tuple<uint32_t, uint32_t, uint32_t, int64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                             uint32_t, uint32_t, uint32_t>;

// Tuples compare field by field, so a later field counts only when all earlier ones are equal. The
// fields not set stay 0, and the position in the last field decides between globals that are
// otherwise alike. Moving a rule to another field changes its priority.
LayoutKey KeyOf(const GlobalLayoutFacts &facts)
{
	uint32_t recordClass = RECORD_ORDINARY;
	// The sampler container flag is tested first, so a record with both flags goes last and not
	// first.
	if ((facts.flags & GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER) != 0)
	{
		recordClass = RECORD_SAMPLER_CONTAINER;
	}
	else if ((facts.flags & GLSL_RESOURCE_FLAG_INTERNAL) != 0)
	{
		recordClass = RECORD_INTERNAL;
	}
	LayoutKey key{recordClass, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, facts.position};
	if (recordClass != RECORD_ORDINARY)
	{
		return key;
	}
	const uint32_t id = facts.builtinId;
	// These return before the location is looked at, so a layout location on them has no effect on
	// the order.
	if (id == GLSL_BUILTIN_VAR_POSITION || id == GLSL_BUILTIN_VAR_POSITION_IN_BLOCK ||
	    id == GLSL_BUILTIN_VAR_BLEND_CONSTANT_COLOR)
	{
		std::get<1>(key) = BUILTIN_FIRST;
		return key;
	}
	if (id == GLSL_BUILTIN_VAR_GS_INPUT_MAP)
	{
		std::get<1>(key) = BUILTIN_LAST;
		return key;
	}
	std::get<1>(key) = BUILTIN_ANY;
	if (facts.hasLocation)
	{
		// The third field stays 0 here and is 1 for unlocated globals. Locations 0 and 3 give the
		// fields (1, 1, 0, 0) and (1, 1, 0, 3), and an unlocated global begins (1, 1, 1), after
		// both.
		std::get<3>(key) = facts.location;
		return key;
	}
	std::get<2>(key) = 1;
	const bool geometryInput = facts.storage == GLSL_STORAGE_GEOMETRY_IN;
	// Geometry inputs come before the other unlocated globals and are ranked among themselves
	// first. That rank outweighs the next field, so their built-ins precede user variables, while
	// elsewhere user variables come first.
	std::get<4>(key) = geometryInput ? 0 : 1;
	std::get<5>(key) = geometryInput ? GeometryInputRank(id) : 0;
	std::get<6>(key) = id == 0 ? 0 : 1;
	std::get<7>(key) = id;
	// Type rank and array depth apply only to user variables in these two address spaces; others
	// keep 0 in both fields and fall back to module order.
	const bool userVarying = id == 0 && facts.hasSymbol &&
	                         (facts.addressSpace == GLSL_AS_VERTEX_OUT || facts.addressSpace == GLSL_AS_FRAGMENT_IN);
	std::get<8>(key) = userVarying ? 0 : 1;
	if (userVarying)
	{
		/* The type rank's order, then deeper arrays first. */
		std::get<9>(key) = TypeSortRank(facts.typeSpecifier);
		// The subtraction turns the order round: two dimensions give UINT32_MAX - 2, which sorts
		// before the UINT32_MAX of a variable that is no array.
		std::get<10>(key) = UINT32_MAX - facts.arrayDimensions;
	}
	return key;
}

} // namespace

bool CompareGlobalLayoutFacts(const GlobalLayoutFacts &a, const GlobalLayoutFacts &b)
{
	return KeyOf(a) < KeyOf(b);
}

// Works out both sets of facts afresh on each call. The positions come from the caller and should
// differ for different globals, as they settle ties.
bool CompareGlobalsForLayout(const GLSLResourceTable &table, const llvm::GlobalVariable &a, uint32_t positionA,
                             const llvm::GlobalVariable &b, uint32_t positionB)
{
	return CompareGlobalLayoutFacts(GetGlobalLayoutFacts(table, a, positionA),
	                                GetGlobalLayoutFacts(table, b, positionB));
}

namespace
{

void InlineInterfaceProducers(AST_Translator &translator)
{
	llvm::SmallPtrSet<llvm::Value *, 32> visited;
	for (llvm::GlobalVariable &global : translator.module.globals())
	{
		if (global.use_empty() || !IsInterfaceProducerSpace(global.getAddressSpace()))
		{
			continue;
		}
		const GLSLResourceRecord *record = RecordOf(*translator.resourceTable, global);
		// Only globals whose record has the lowest bit of elementComponents set start a walk.
		if (record != nullptr && (record->elementComponents & 1) != 0)
		{
			// Each walk starts with an empty set, so a value reached from an earlier global is
			// followed again.
			visited.clear();
			MarkInterfaceProducersInline(&global, visited);
		}
	}
}

llvm::Metadata *Int32Metadata(llvm::LLVMContext &context, uint32_t value)
{
	return llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), value));
}

void SetNamedTuple(llvm::Module &module, const char *name, llvm::ArrayRef<llvm::Metadata *> operands)
{
	llvm::NamedMDNode *node = module.getOrInsertNamedMetadata(name);
	// Dropping the old operands leaves exactly one tuple under the name, so writing it twice
	// replaces the value and does not add a second.
	node->clearOperands();
	node->addOperand(llvm::MDTuple::get(module.getContext(), operands));
}

/* The descriptors of one sampler-image pair global take their index from
 * "ZUL::GetSamplerIndex", which the writer resolves per compile. */
void CompleteSamplerDescriptors(AST_Translator &translator, llvm::GlobalVariable &global,
                                const std::vector<llvm::Instruction *> &descriptors, InstructionEraseQueue &erased)
{
	GLSLResourceRecord *record = RecordOf(*translator.resourceTable, global);
	if (record == nullptr)
	{
		return;
	}
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Constant *symbolId = builder.getInt32(record->symbolId);
	for (llvm::Instruction *descriptor : descriptors)
	{
		if (auto *insert = llvm::dyn_cast<llvm::InsertValueInst>(descriptor))
		{
			// The new instructions go in front of the old one, so they dominate all of its uses.
			builder.SetInsertPoint(insert);
			auto usage = translator.samplerUsage.find(insert);
			if (usage != translator.samplerUsage.end())
			{
				// Usage bits are gathered over all descriptors of the global, hence the OR.
				record->registerWord6 |= usage->second;
			}
			// The value inserted so far is handed to the intrinsic as an argument, and the
			// intrinsic's result takes its place in the descriptor.
			llvm::CallInst *index = CallZULIntrinsic(builder, ZUL_ID_GetSamplerIndex, builder.getInt32Ty(),
			                                         {&global, insert->getInsertedValueOperand(), symbolId}, "", false);
			if (index == nullptr)
			{
				continue;
			}
			index->setName(global.getName());
			llvm::Value *completed =
				builder.CreateInsertValue(insert->getAggregateOperand(), index, {SAMPLER_INDEX_ELEMENT});
			// Uses are redirected before the old insertion is queued, so nothing refers to it when
			// it is erased.
			insert->replaceAllUsesWith(completed);
			erased.Add(insert);
		}
		else if (auto *element = llvm::dyn_cast<llvm::GetElementPtrInst>(descriptor))
		{
			builder.SetInsertPoint(element);
			llvm::CallInst *index = CallZULIntrinsic(builder, ZUL_ID_GetSamplerIndex, builder.getInt32Ty(),
			                                         {&global, builder.getInt32(0), symbolId}, "", false);
			if (index == nullptr || element->getNumIndices() < 2)
			{
				continue;
			}
			index->setName(global.getName());
			/* The element left open when the image was read is the one of
			 * this sampler; the other indices stay. */
			llvm::SmallVector<llvm::Value *, 3> indices(element->idx_begin(), element->idx_end());
			// Index 0 steps through the pointer and index 1 picks the element, so indices (0, 0,
			// 2) become (0, index, 2).
			indices[1] = index;
			llvm::Value *address = builder.CreateGEPWithInfo(element->getPointerOperand(), indices, global.getName());
			element->replaceAllUsesWith(address);
			erased.Add(element);
		}
	}
}

void SpecialiseTextureState(AST_Translator &translator)
{
	llvm::Module &module = translator.module;
	llvm::LLVMContext &context = module.getContext();
	const GLSLPipelineSettings &settings = translator.privateState->sPipeline;
	// Written before the globals are looked at, so the offsets are present even when no sampler
	// descriptor has to be completed.
	SetNamedTuple(module, GLSL_TEXTURE_OFFSETS_METADATA,
	              {Int32Metadata(context, settings.aui32TextureOffsets[0]),
	               Int32Metadata(context, settings.aui32TextureOffsets[1])});
	InstructionEraseQueue erased;
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (global.use_empty() || ClassifySamplerImageType(global.getValueType()) != SAMPLER_IMAGE_CLASS_PAIR)
		{
			continue;
		}
		auto found = translator.samplerDescriptors.find(&global);
		if (found != translator.samplerDescriptors.end() && !found->second.empty())
		{
			CompleteSamplerDescriptors(translator, global, found->second, erased);
		}
	}
}

void WriteWorkGroupSize(AST_Translator &translator)
{
	const GLSLLayoutResults &layout = translator.privateState->sLayout;
	llvm::SmallVector<llvm::Metadata *, 3> sizes;
	for (unsigned i = 0; i < 3; i++)
	{
		// One undeclared dimension is enough to leave the metadata out altogether; a partial size
		// is not written.
		if (!layout.aui8WorkGroupSizeDeclared[i])
		{
			return;
		}
		// The sizes are stored as decimal strings, not integers: 8, 8, 1 becomes "8", "8", "1".
		sizes.push_back(llvm::MDString::get(translator.context, std::to_string(layout.aui32WorkGroupSize[i])));
	}
	SetNamedTuple(translator.module, GLSL_WORK_GROUP_SIZE_METADATA, sizes);
}

// Globals are gathered first and moved afterwards, because appending to the list while walking it
// would visit the moved ones again. Those in address space 0 are not touched and so end up in
// front. With A in space 0, B in space 5 and C in space 3, the order A, B, C becomes A, C, B.
void OrderGlobalsForLayout(AST_Translator &translator)
{
	llvm::Module &module = translator.module;
	struct Placed
	{
		llvm::GlobalVariable *global;
		GlobalLayoutFacts facts;
	};
	// The ordered map makes the groups come out by rising address space, the same way in each run.
	std::map<unsigned, std::vector<Placed>> groups;
	uint32_t position = 0;
	for (llvm::GlobalVariable &global : module.globals())
	{
		const unsigned addressSpace = PointerAddressSpace(global.getType());
		if (addressSpace != 0)
		{
			groups[addressSpace].push_back(
				{&global, GetGlobalLayoutFacts(*translator.resourceTable, global, position)});
			position++;
		}
	}
	for (auto &group : groups)
	{
		std::vector<Placed> &globals = group.second;
		std::stable_sort(globals.begin(), globals.end(),
		                 [](const Placed &a, const Placed &b) { return CompareGlobalLayoutFacts(a.facts, b.facts); });
		for (const Placed &placed : globals)
		{
			// Unlinks the global without deleting it, so its uses and the pointers held elsewhere
			// stay valid while it moves to the end.
			placed.global->removeFromParent();
			module.getGlobalList().push_back(placed.global);
		}
	}
}

void WriteModuleMetadata(AST_Translator &translator)
{
	llvm::Module &module = translator.module;
	llvm::LLVMContext &context = module.getContext();
	SetNamedTuple(module, GLSL_SHADER_TYPE_METADATA, {llvm::MDString::get(context, ShaderTypeName(translator.stage))});
	// The two ModRef nodes are only created here; no operands are added to them.
	module.getOrInsertNamedMetadata(NO_ADDRESS_SPACE_CAST_METADATA);
	module.getOrInsertNamedMetadata(NO_FUNCTION_RETURNING_POINTER_METADATA);
	const GLSLCompilerContext *compiler = translator.privateState->psCompilerContext;
	// Without a compiler context, or with a language beyond the table, no language metadata is
	// written.
	if (compiler != nullptr && compiler->eLanguage < sizeof(LANGUAGE_NAMES) / sizeof(LANGUAGE_NAMES[0]))
	{
		SetNamedTuple(module, GLSL_LANGUAGE_METADATA,
		              {llvm::MDString::get(context, LANGUAGE_NAMES[compiler->eLanguage])});
	}
}

} // namespace

// Clears the marks on the leading run of prologue instructions in the entry block. Allocas may
// stand among them and are passed over; the first other unmarked instruction ends the run, and
// marks after it stay.
void ClearEntryPrologueMarks(llvm::Function *entry)
{
	if (entry == nullptr || entry->empty())
	{
		return;
	}
	for (llvm::Instruction &instruction : entry->getEntryBlock())
	{
		if (llvm::isa<llvm::AllocaInst>(instruction))
		{
			continue;
		}
		if (!IsPrologue(instruction))
		{
			return;
		}
		ClearPrologueMarks(instruction);
	}
}

// Runs the closing steps in a fixed order, each on the module the one before has left. The entry
// function may be absent; the last step accepts null for it.
void FinaliseModule(AST_Translator &translator)
{
	llvm::Function *entry = translator.module.getFunction(GLSL_ENTRY_FUNCTION_NAME);
	translator.builder.currentFunction = entry;
	InlineInterfaceProducers(translator);
	// Sampler descriptors are completed only when the translation has recorded a texture call in
	// the feature flags; otherwise the texture offsets metadata is not written either.
	if ((translator.options->featureFlags & GLSL_FEATURE_TEXTURE_CALL) != 0)
	{
		SpecialiseTextureState(translator);
	}
	WriteWorkGroupSize(translator);
	OrderGlobalsForLayout(translator);
	translator.FinishModule();
	WriteModuleMetadata(translator);
	// Comes last so that the steps before it, FinishModule among them, still find the prologue
	// marks in place.
	ClearEntryPrologueMarks(entry);
}
