/*
 * The fragment stage lowering: how outputs reach blending (integrated,
 * redirected or packed to halves), the temporaries that reserves, defined
 * values for unwritten outputs, the caller's input substitutions, and the
 * gl_FragCoord conventions of the desktop and ES languages.
 */
#include "glsl/stages/fragment_lowering.h"

#include <algorithm>
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/operation_intrinsics.h"
#include "glsl/stages/stage_lowering_classes.h"
#include "glsl/stages/stage_support.h"
#include "passes/ir_rewrite.h"
#include "target/zul_intrinsics.h"

// Fits a translated fragment shader to the caller's blend, packing and substitution settings by
// rewriting its globals and entry function. AnnotateOutputs has to run before Finalize: it settles
// ui8PackOutput, which Finalize reads to decide whether outputs are packed, and leaves its other
// results as metadata and in options->reservedTemps. Finalize collects the entry's returns once
// and hands them to PackOutputs and then DefineOutputs. ApplyInputSubstitutions looks its
// variables up by source name and FragCoordLowering by built-in id; both build the new value first
// and then swap it in for the old uses. Caller errors are reported through Fail() on the lowering.
static const char *const ENABLED = "enabled";
static const char *const BLEND_INTEGRATED = "GLSL.Blend.Integrated";
static const char *const BLEND_REDIRECT = "GLSL.Blend.RedirectOuput";
static const char *const PACK_OUTPUT = "GLSL.PackOutput";
static const char *const TEMPORARIES_RESERVED = "Temporaries.reserved";
static const char *const SHADOW_SUFFIX = "_shadow";
static const uint32_t RECORD_FLAG_NOT_COUNTED = 0x10;
static const uint32_t COMPONENTS_PER_TARGET = 4;

// Setting the same metadata kind again replaces the node, so marking a function twice does no
// harm.
static void SetEnabled(llvm::Function *function, const char *name)
{
	llvm::LLVMContext &context = function->getContext();
	function->setMetadata(name, llvm::MDNode::get(context, {llvm::MDString::get(context, ENABLED)}));
}

// Null for a missing record, a record without a symbol and a symbol of another kind alike, so
// callers need to test only the result.
static const GLSLVariableSymbol *RecordSymbol(const GLSLResourceRecord *record)
{
	auto *symbol = record != nullptr ? static_cast<const GLSLVariableSymbol *>(record->symbol) : nullptr;
	return symbol != nullptr && symbol->eKind == GLSL_SYMBOL_VARIABLE ? symbol : nullptr;
}

/* The record of a global, whose name may carry the internal prefix. */
static GLSLResourceRecord *GlobalRecord(const GLSLResourceTable &table, const llvm::GlobalVariable &global)
{
	return FindResourceRecord(table, StripInternalNamePrefix(global.getName()));
}

/* Moves the blend constant to where the uniforms before it stop fitting
 * under the caller's offset limit. */
static void PlaceBlendConstant(ShaderStageLowering &lowering, llvm::Module &module, llvm::GlobalVariable *constant,
                               uint32_t limit)
{
	// Walks the uniforms in module order, adding up their sizes in dwords, and remembers the first
	// one that crosses the limit. With a limit of 8 and uniforms of 4, 3 and 1 dwords the sums are
	// 4, 8 and 12, so the constant goes in front of the third.
	uint64_t sum = 0;
	llvm::GlobalVariable *before = nullptr;
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (&global == constant || global.getAddressSpace() != GLSL_AS_UNIFORM)
		{
			continue;
		}
		const GLSLVariableSymbol *symbol = RecordSymbol(GlobalRecord(*lowering.resourceTable, global));
		// Globals without a variable symbol, and structs with the low type flag set, add nothing
		// to the sum and cannot become the insertion point either.
		if (symbol == nullptr ||
		    (symbol->sType.eTypeSpecifier == GLSL_TYPE_STRUCT && (symbol->sType.ui32TypeFlags & 1) != 0))
		{
			continue;
		}
		// Each uniform takes a whole number of four-dword units: 1 dword counts as 4, and 5 count
		// as 8.
		sum += (lowering.addressSpaceInfo.GetTypeSizeInDwords(global.getValueType()) + 3) & ~3ULL;
		// The test is strict, so a uniform that ends exactly on the limit still fits.
		if (sum > limit)
		{
			before = &global;
			break;
		}
	}
	// This unlinks the global without deleting it, so its users stay intact while it is out of the
	// list. If no uniform crossed the limit, it goes to the end of the list.
	constant->removeFromParent();
	if (before != nullptr)
	{
		module.getGlobalList().insert(before->getIterator(), constant);
	}
	else
	{
		module.getGlobalList().push_back(constant);
	}
}

// Works out how many temporaries to reserve by raising the caller's own number wherever a later
// rule asks for more; it is never lowered. Along the way it marks the entry function with the
// chosen blend or packing mode and stores the packing decision in the settings for Finalize.
void FragmentStageLowering::AnnotateOutputs(llvm::Module &module)
{
	GLSLStageSettings &settings = privateState->sStages;
	const GLSLBlendDescription *blend = settings.psBlend;
	llvm::Function *entry = module.getFunction(options->entryFunction);
	if (entry == nullptr)
	{
		return;
	}
	uint32_t reserved = options->reservedTemps;
	if (blend != nullptr && blend->pvBlendState != nullptr)
	{
		// A shader that reads the last fragment data is marked as doing its own blending and
		// reserves that variable's component count. Otherwise four temporaries per render target
		// are reserved, so three targets ask for 12.
		if (FindBuiltinGlobal(module, *resourceTable, GLSL_BUILTIN_VAR_LAST_FRAG_DATA) != nullptr)
		{
			const GLSLResourceRecord *record = LookupBuiltinRecord(*resourceTable, GLSL_BUILTIN_VAR_LAST_FRAG_DATA);
			reserved = std::max(reserved, record->elementComponents);
			SetEnabled(entry, BLEND_INTEGRATED);
		}
		else if (blend->ui32RenderTargetCount != 0)
		{
			reserved = std::max(reserved, COMPONENTS_PER_TARGET * blend->ui32RenderTargetCount);
		}
	}
	if (llvm::GlobalVariable *constant =
	        FindBuiltinGlobal(module, *resourceTable, GLSL_BUILTIN_VAR_BLEND_CONSTANT_COLOR))
	{
		// The fragment translator declares this constant and anchors it with a use in the
		// prologue, so it can be present although the shader never mentions it. Unless the caller
		// asks to keep it, the anchor is removed here; the global itself stays in the module.
		if (blend == nullptr || blend->ui8KeepBlendConstant == 0)
		{
			/* Only the anchor goes: a user that still has users of its own
			 * is not dead. */
			llvm::User *first = constant->use_empty() ? nullptr : *constant->user_begin();
			auto *instruction = llvm::dyn_cast_or_null<llvm::Instruction>(first);
			if (instruction != nullptr && instruction->use_empty())
			{
				instruction->eraseFromParent();
			}
		}
		else if (blend->ui32BlendConstantOffsetLimit != 0)
		{
			PlaceBlendConstant(*this, module, constant, blend->ui32BlendConstantOffsetLimit);
		}
	}
	// Packing needs three things: the feature flag still set, which OnGlobalDeclared clears on the
	// first unsuitable output, the caller's request for packed outputs, and no blend description
	// at all.
	const bool pack = (options->featureFlags & GLSL_FEATURE_FRAGMENT_STAGE) != 0 &&
	                  (settings.ui32SettingsFlags & GLSL_STAGE_SETTING_PACKED_OUTPUTS) != 0 && blend == nullptr;
	bool sumOutputs = true;
	if (pack)
	{
		settings.ui8PackOutput = 1;
		SetEnabled(entry, PACK_OUTPUT);
	}
	else
	{
		settings.ui8PackOutput = 0;
		// Clearing the flag keeps it in step with ui8PackOutput, so after this point it is set
		// only when outputs really are packed.
		options->featureFlags &= ~GLSL_FEATURE_FRAGMENT_STAGE;
		// Without packing or blending the outputs are not summed, and the reservation stays as
		// computed above.
		sumOutputs = blend != nullptr;
		if (blend != nullptr)
		{
			SetEnabled(entry, BLEND_REDIRECT);
			if (blend->pui32BlendMode == nullptr)
			{
				/* The description names no blend mode: the caller's error. */
				Fail();
				// Leaves before reservedTemps or the reservation metadata is written, so the
				// caller's number survives a failure.
				return;
			}
			if (*blend->pui32BlendMode == GLSL_BLEND_MODE_DROP_UNREAD_OUTPUTS)
			{
				// An output whose single use is a store is written but not read. Erasing that
				// store leaves the global without uses, which also keeps it out of the sum below.
				// Only instructions are removed, so walking the global list stays valid; the
				// dead-code pass is requested because the stored values may now have no users.
				for (llvm::GlobalVariable &global : module.globals())
				{
					if (global.getAddressSpace() == GLSL_AS_FRAGMENT_OUT && global.hasOneUse() &&
					    llvm::isa<llvm::StoreInst>(*global.user_begin()))
					{
						llvm::cast<llvm::Instruction>(*global.user_begin())->eraseFromParent();
					}
				}
				Request(GLSL_FOLLOW_UP_DCE);
			}
		}
	}
	if (sumOutputs)
	{
		uint64_t sum = 0;
		for (llvm::GlobalVariable &global : module.globals())
		{
			if (global.hasInternalLinkage() || global.hasPrivateLinkage() || global.use_empty())
			{
				continue;
			}
			const GLSLResourceRecord *record = GlobalRecord(*resourceTable, global);
			const GLSLVariableSymbol *symbol = RecordSymbol(record);
			if (symbol == nullptr || (record->flags & RECORD_FLAG_NOT_COUNTED) != 0 ||
			    symbol->sType.eStorageQualifier != GLSL_STORAGE_FRAGMENT_OUT)
			{
				continue;
			}
			// The running total is rounded up to a multiple of four after each output, so every
			// output starts on a fresh group: 3 dwords followed by 1 give 4 and then 8.
			sum = (sum + addressSpaceInfo.GetTypeSizeInDwords(global.getValueType()) + 3) & ~3ULL;
		}
		reserved = std::max<uint64_t>(reserved, sum);
	}
	options->reservedTemps = reserved;
	if (reserved != 0)
	{
		llvm::LLVMContext &context = module.getContext();
		// The number is written as a decimal string, and a reservation of zero writes no metadata.
		// addOperand appends, so an operand already in the node is kept.
		module.getOrInsertNamedMetadata(TEMPORARIES_RESERVED)
			->addOperand(llvm::MDNode::get(context, {llvm::MDString::get(context, std::to_string(reserved))}));
	}
}

// Tells whether a stack slot in the function can stand in for the global. A constant expression as
// user gives false, because it belongs to no function and cannot refer to an alloca. A global
// without users gives true.
static bool OnlyUsedIn(llvm::GlobalVariable &global, llvm::Function *function)
{
	for (llvm::User *user : global.users())
	{
		auto *instruction = llvm::dyn_cast<llvm::Instruction>(user);
		if (instruction == nullptr || instruction->getFunction() != function)
		{
			return false;
		}
	}
	return true;
}

// Gives each float output full-precision storage that the shader's code uses in its place, then at
// every return loads that storage, packs the components in pairs into 32-bit words and stores them
// in a new integer array that takes over the output's name and linkage.
void FragmentStageLowering::PackOutputs(llvm::Module &module, llvm::ArrayRef<llvm::ReturnInst *> returns)
{
	llvm::Function *entry = module.getFunction(options->entryFunction);
	llvm::SmallVector<llvm::GlobalVariable *, 8> outputs;
	// The outputs are collected first because the loop below erases them and adds new globals in
	// the same address space, which a direct walk over the list would run into.
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (global.getAddressSpace() == GLSL_AS_FRAGMENT_OUT && !global.use_empty())
		{
			outputs.push_back(&global);
		}
	}
	PrecisionIRBuilder &builder = GetBuilder(module);
	llvm::LLVMContext &context = module.getContext();
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Type *f32 = llvm::Type::getFloatTy(context);
	llvm::FunctionType *packOne = llvm::FunctionType::get(i32, {f32}, false);
	llvm::FunctionType *packTwo = llvm::FunctionType::get(i32, {llvm::FixedVectorType::get(f32, 2)}, false);
	for (llvm::GlobalVariable *output : outputs)
	{
		llvm::Type *type = output->getValueType();
		auto *array = llvm::dyn_cast<llvm::ArrayType>(type);
		llvm::Type *element = array != nullptr ? array->getElementType() : type;
		const uint64_t count = array != nullptr ? array->getNumElements() : 1;
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(element);
		if (!element->isFloatTy() && (vector == nullptr || !vector->getElementType()->isFloatTy()))
		{
			continue; /* only float outputs can have been chosen for packing */
		}
		llvm::Value *storage = nullptr;
		// A stack slot is enough while the entry is the sole user. Once another function touches
		// the output, the storage has to be a private global that both can reach.
		if (OnlyUsedIn(*output, entry))
		{
			SetInsertPointAfterPHIsAndAllocas(&entry->getEntryBlock(), builder);
			storage = builder.CreateAlloca(type);
		}
		else
		{
			storage = new llvm::GlobalVariable(module, type, false, llvm::GlobalValue::PrivateLinkage,
			                                   llvm::UndefValue::get(type), output->getName() + SHADOW_SUFFIX);
		}
		ReplaceAllUsesAndEraseDead(output, storage);
		const uint32_t components = vector != nullptr ? vector->getNumElements() : 1;
		// Rounds up to whole pairs: a vec4 and a vec3 need two words, a vec2 and a float one. The
		// array below still sets aside two words per element, so element j starts at word 2 * j
		// whatever its width.
		const uint32_t words = vector != nullptr ? (components + 1) / 2 : 1;
		auto *packedType = llvm::ArrayType::get(i32, 2 * count);
		auto *packed = new llvm::GlobalVariable(module, packedType, output->isConstant(), output->getLinkage(), nullptr,
		                                        "", output, output->getThreadLocalMode(), GLSL_AS_FRAGMENT_OUT,
		                                        output->isExternallyInitialized());
		packed->copyAttributesFrom(output);
		packed->copyMetadata(output, 0);
		// The array is created unnamed because the old output still holds the name. Taking it over
		// has to happen before the erase, and it lets DefineOutputs find the packed array under
		// the name it looks for.
		packed->takeName(output);
		output->eraseFromParent();
		for (llvm::ReturnInst *ret : returns)
		{
			// Packing right before the return picks up the last values written on that path, and
			// doing it at every return covers each way out of main.
			builder.SetInsertPoint(ret);
			builder.SetCurrentDebugLocation(ret->getDebugLoc());
			for (uint64_t j = 0; j < count; j++)
			{
				llvm::Value *slot =
					array != nullptr ? builder.CreateGEPWithInfo(storage, 0, static_cast<uint32_t>(j)) : storage;
				llvm::Value *value = builder.LoadValue(slot, false);
				for (uint32_t i = 0; i < words; i++)
				{
					llvm::Value *word = nullptr;
					if (vector == nullptr)
					{
						word = builder.CreateZULIntrinsicCall(ZUL_ID_packHalf2x16, packOne, {value}, "flt", false);
					}
					else if (2 * i + 1 >= components)
					{
						llvm::Value *component = builder.CreateExtractElement(value, 2 * i);
						word = builder.CreateZULIntrinsicCall(ZUL_ID_packHalf2x16, packOne, {component}, "flt", false);
					}
					else
					{
						const int mask[] = {static_cast<int>(2 * i), static_cast<int>(2 * i + 1)};
						llvm::Value *pair = builder.CreateShuffleVector(value, mask);
						word = builder.CreateZULIntrinsicCall(ZUL_ID_packHalf2x16, packTwo, {pair}, "vec2", false);
					}
					if (word != nullptr)
					{
						builder.StoreValue(word,
						                   builder.CreateGEPWithInfo(packed, 0, static_cast<uint32_t>(2 * j + i)));
					}
				}
			}
		}
	}
}

// Stores zero to the shader's outputs at the start of the entry, so a path that writes nothing
// still leaves a defined value. User outputs are found through the resource table; built-in ones
// are skipped there, and gl_FragColor is initialised separately unless the shader reads the last
// fragment data.
void FragmentStageLowering::DefineOutputs(llvm::Module &module, llvm::ArrayRef<llvm::ReturnInst *> returns)
{
	if (FindBuiltinGlobal(module, *resourceTable, GLSL_BUILTIN_VAR_LAST_FRAG_DATA) == nullptr)
	{
		InitialiseBuiltinOutput(*this, module, returns, GLSL_BUILTIN_VAR_FRAG_COLOR, {0.0F, 0.0F, 0.0F, 0.0F});
	}
	llvm::Function *entry = module.getFunction(options->entryFunction);
	if (entry == nullptr || entry->empty())
	{
		return;
	}
	PrecisionIRBuilder &builder = GetBuilder(module);
	for (const auto &entryRecord : resourceTable->firstMap)
	{
		const GLSLVariableSymbol *symbol = RecordSymbol(entryRecord.second.get());
		if (symbol == nullptr || symbol->sType.eStorageQualifier != GLSL_STORAGE_FRAGMENT_OUT ||
		    symbol->ui32BuiltInVariableId != 0)
		{
			continue;
		}
		// The second argument admits globals with internal linkage, which the lookup would
		// otherwise not return.
		llvm::GlobalVariable *global =
			module.getGlobalVariable(MakeInternalVariableName(entryRecord.second->symbolId), true);
		if (global == nullptr)
		{
			continue;
		}
		// The zero can be left out when the only use is a store in the block of the only return:
		// no path reaches that return without passing the store. With a second return, or a store
		// in another block, that no longer holds and the zero is written.
		llvm::User *only = global->hasOneUse() ? *global->user_begin() : nullptr;
		if (only != nullptr && returns.size() == 1 && llvm::isa<llvm::StoreInst>(only) &&
		    llvm::cast<llvm::Instruction>(only)->getParent() == returns[0]->getParent())
		{
			continue;
		}
		// Placed right behind the allocas so that it comes before the shader's own stores and
		// cannot overwrite them.
		SetInsertPointAfterAllocas(builder, &entry->getEntryBlock());
		builder.StoreValue(llvm::Constant::getNullValue(global->getValueType()), global);
	}
}

void FragmentStageLowering::Finalize(llvm::Module &module)
{
	llvm::Function *entry = module.getFunction(options->entryFunction);
	if (entry == nullptr)
	{
		return;
	}
	// Gathered once for all the steps below, which insert code in front of these returns but leave
	// the returns themselves in place.
	llvm::SmallVector<llvm::ReturnInst *, 4> returns;
	for (llvm::BasicBlock &block : *entry)
	{
		if (auto *ret = llvm::dyn_cast<llvm::ReturnInst>(block.getTerminator()))
		{
			returns.push_back(ret);
		}
	}
	// The call is left out when the shader declares early fragment tests, since the language then
	// has the depth test done before the shader runs.
	if (privateState->sPipeline.ui8StoresToGlobalMemory != 0 && privateState->sLayout.ui8EarlyFragmentTests == 0)
	{
		PrecisionIRBuilder &builder = GetBuilder(module);
		for (llvm::ReturnInst *ret : returns)
		{
			builder.SetInsertPoint(ret);
			CallZULIntrinsic(builder, ZUL_ID_GenerateZOutput, builder.getVoidTy(), {}, "", false);
		}
	}
	// Packing comes first because it replaces globals. DefineOutputs then looks them up by name
	// and zeroes the packed array, whose zero words are pairs of zero halves.
	if (privateState->sStages.ui8PackOutput != 0)
	{
		PackOutputs(module, returns);
	}
	DefineOutputs(module, returns);
	if (textureStateSpecialisation)
	{
		BuildSamplerIDFunction(module);
	}
}

/* ---- Input substitution ---- */

namespace
{

// Applies table entries one at a time, sharing the lowering's builder between them. The entry
// function may be null here; Apply tests it before either kind of substitution inserts code.
class Substitution
{
  public:
	Substitution(ShaderStageLowering &lowering, llvm::Module &module)
		: lowering(lowering), module(module), builder(lowering.GetBuilder(module)),
		  entry(module.getFunction(lowering.options->entryFunction))
	{
	}
	/* False when the entry stopped the table. */
	bool Apply(const GLSLInputSubstitution &entry);

  private:
	bool Stop()
	{
		lowering.Fail();
		return false;
	}
	bool Uniform(const GLSLInputSubstitution &substitution, llvm::GlobalVariable *variable, GLSLResourceRecord *record);
	bool Constant(const GLSLInputSubstitution &substitution, llvm::GlobalVariable *variable,
	              const GLSLVariableSymbol &symbol);
	llvm::Value *ShapeTo(llvm::Value *value, llvm::Type *type, uint32_t swizzle);

	ShaderStageLowering &lowering;
	llvm::Module &module;
	PrecisionIRBuilder &builder;
	llvm::Function *entry;
};

// Fits a value to the width of the input, reading three swizzle bits per component from the lowest
// up. A swizzle of 10 (binary 001 010) fills a vec2 with source components 2 and 1. Selectors
// beyond the source are clamped to its last component, so 3 on a vec2 reads component 1. A scalar
// is repeated across a vector, and a scalar destination uses the first selector. Component types
// are not converted.
llvm::Value *Substitution::ShapeTo(llvm::Value *value, llvm::Type *type, uint32_t swizzle)
{
	auto *destination = llvm::dyn_cast<llvm::FixedVectorType>(type);
	auto *source = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
	if (destination != nullptr && destination->getNumElements() > 1)
	{
		const uint32_t n = destination->getNumElements();
		if (source == nullptr)
		{
			return builder.CreateVectorSplat(n, value);
		}
		llvm::SmallVector<int, 4> mask;
		for (uint32_t k = 0; k < n; k++)
		{
			mask.push_back(static_cast<int>(std::min((swizzle >> (3 * k)) & 7, source->getNumElements() - 1)));
		}
		return builder.CreateShuffleVector(value, mask);
	}
	if (source != nullptr)
	{
		return builder.CreateExtractElement(value, std::min(swizzle & 7, source->getNumElements() - 1));
	}
	return value;
}

bool Substitution::Uniform(const GLSLInputSubstitution &substitution, llvm::GlobalVariable *variable,
                           GLSLResourceRecord *record)
{
	GLSLSymbolTable *symbols = lowering.result->symbolTable;
	uint32_t id = 0;
	void *found = substitution.pszSubstitute != nullptr
	                  ? FindSymbolByName(symbols, substitution.pszSubstitute, &id, false)
	                  : nullptr;
	if (found == nullptr)
	{
		/* Declaring a substitute the shader does not have needs the symbol
		 * table's record template, which the caller's description lacks. */
		return Stop();
	}
	// Unlike the lookup of the input in Apply, this one does not admit internal linkage, so an
	// internal substitute counts as a caller error.
	llvm::GlobalVariable *substitute = module.getGlobalVariable(MakeInternalVariableName(id));
	if (substitute == nullptr)
	{
		return Stop();
	}
	if (auto *symbol = const_cast<GLSLVariableSymbol *>(
			RecordSymbol(FindResourceRecord(*lowering.resourceTable, MakeResourceName(id, false, false)))))
	{
		symbol->ui32InputKind = 4;
	}
	(void)record;
	llvm::Type *type = variable->getValueType();
	// With nothing to reorder or resize, the uniform can take the input's place directly.
	// Otherwise a reshaped copy is made once at the start of the entry and the input's uses go to
	// that copy.
	if (substitution.ui32Swizzle == GLSL_SWIZZLE_IDENTITY && substitute->getValueType() == type)
	{
		ReplaceAllUsesAndEraseDead(variable, substitute);
		return true;
	}
	llvm::Value *storage = nullptr;
	SetInsertPointAfterPHIsAndAllocas(&entry->getEntryBlock(), builder);
	if (OnlyUsedIn(*variable, entry))
	{
		storage = builder.CreateAlloca(type);
	}
	else
	{
		storage = new llvm::GlobalVariable(module, type, false, llvm::GlobalValue::PrivateLinkage, nullptr, "tmp");
	}
	llvm::Value *loaded = builder.LoadValue(substitute, false);
	llvm::Value *shaped = ShapeTo(loaded, type, substitution.ui32Swizzle);
	// ShapeTo changes only the width, so an integer uniform offered for a float input ends here.
	if (shaped->getType() != type)
	{
		return Stop();
	}
	builder.StoreValue(shaped, storage);
	ReplaceAllUsesAndEraseDead(variable, storage);
	return true;
}

bool Substitution::Constant(const GLSLInputSubstitution &substitution, llvm::GlobalVariable *variable,
                            const GLSLVariableSymbol &symbol)
{
	llvm::Type *type = variable->getValueType();
	/* Every scalar of the type is read, so the count must cover all of them
	 * (16 for a mat4), not just its columns. */
	const unsigned slots = CountScalarSlots(type);
	// A double takes two 32-bit slots, while the caller counts values. A dvec2 has 4 slots, so 2
	// values are needed, and the 4 * 4 = 16 bytes passed on below are exactly two doubles.
	const bool doubles = type->getScalarType()->isDoubleTy() ||
	                     (type->isArrayTy() && type->getArrayElementType()->getScalarType()->isDoubleTy());
	const unsigned needed = doubles ? slots / 2 : slots;
	if (substitution.pvValues == nullptr || substitution.ui32Value < needed || needed == 0)
	{
		return Stop();
	}
	const uint32_t specifier = symbol.sType.eTypeSpecifier;
	// The range test relies on the boolean types from bool to bvec4 being numbered without a gap.
	const bool boolean = specifier >= GLSL_TYPE_BOOL && specifier <= GLSL_TYPE_BVEC4;
	llvm::Constant *value = BuildConstantFromScalars(type, substitution.pvValues, slots * sizeof(uint32_t), 0, boolean);
	if (value == nullptr)
	{
		return Stop();
	}
	SetInsertPointAfterPHIsAndAllocas(&entry->getEntryBlock(), builder);
	llvm::AllocaInst *storage = builder.CreateAlloca(type);
	builder.StoreValue(value, storage);
	ReplaceAllUsesAndEraseDead(variable, storage);
	return true;
}

// Returns false only for a caller error. An entry naming something this shader does not declare,
// or has no global or variable record for, is skipped with true, so the rest of the table still
// applies.
bool Substitution::Apply(const GLSLInputSubstitution &substitution)
{
	GLSLSymbolTable *symbols = lowering.result->symbolTable;
	uint32_t id = 0;
	if (substitution.pszName == nullptr)
	{
		return Stop();
	}
	if (symbols == nullptr || entry == nullptr ||
	    FindSymbolByName(symbols, substitution.pszName, &id, false) == nullptr)
	{
		return true;
	}
	llvm::GlobalVariable *variable = module.getGlobalVariable(MakeInternalVariableName(id), true);
	GLSLResourceRecord *record = FindResourceRecord(*lowering.resourceTable, MakeResourceName(id, false, false));
	const GLSLVariableSymbol *symbol = RecordSymbol(record);
	if (variable == nullptr || symbol == nullptr)
	{
		return true;
	}
	// The link is set before the kind is looked at, so an entry of an unknown kind still changes
	// the record although the input stays as it was.
	if (!SetSymbolLink(record, 1, nullptr, 0))
	{
		return Stop();
	}
	switch (substitution.ui32Kind)
	{
	case GLSL_SUBSTITUTE_UNIFORM:
		return Uniform(substitution, variable, record);
	case GLSL_SUBSTITUTE_CONSTANT:
		return Constant(substitution, variable, *symbol);
	default:
		return true;
	}
}

} // namespace

int ApplyInputSubstitutions(ShaderStageLowering &lowering, llvm::Module &module)
{
	const GLSLStageSettings &settings = lowering.privateState->sStages;
	// A missing table is an error even when the count is zero.
	if (settings.psSubstitutions == nullptr)
	{
		lowering.Fail();
		return 1;
	}
	Substitution substitution(lowering, module);
	for (uint32_t i = 0; i < settings.ui32SubstitutionCount; i++)
	{
		// The first failing entry ends the loop; substitutions made before it stay in the module.
		if (!substitution.Apply(settings.psSubstitutions[i]))
		{
			return 1;
		}
	}
	return 0;
}

/* ---- gl_FragCoord ---- */

static llvm::Value *Component(PrecisionIRBuilder &builder, llvm::Value *vector, uint64_t index)
{
	return builder.CreateExtractElement(vector, index);
}

// Wraps each fragment coordinate query in arithmetic on the driver's adjustment variables, which
// FragmentBuiltins::FragCoord declared and anchored. Desktop shaders get a y flip plus the layout
// qualifiers' conventions; ES shaders get a plain offset on the selected axes.
void FragCoordLowering(ShaderStageLowering &lowering, llvm::Module &module)
{
	const GLSLResourceTable &table = *lowering.resourceTable;
	llvm::GlobalVariable *adjust = FindBuiltinGlobal(module, table, GLSL_BUILTIN_VAR_POS_ADJUST);
	llvm::GlobalVariable *yMax = FindBuiltinGlobal(module, table, GLSL_BUILTIN_VAR_Y_MAX);
	llvm::Function *query = module.getFunction(GetZULIntrinsicName(module.getContext(), ZUL_ID_GetFragCoord));
	GLSLVariableSymbol *symbol = nullptr;
	LookupBuiltinRecord(table, GLSL_BUILTIN_VAR_FRAG_COORD, &symbol);
	const bool desktop = lowering.privateState->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP;
	const uint32_t flags = lowering.privateState->sStages.ui32ESFragCoordFlags;
	// No flags at all selects both axes. If flags are given, each axis needs its own bit, and with
	// neither bit set an ES shader's queries are left alone.
	const bool adjustX = flags == 0 || (flags & GLSL_ES_FRAG_COORD_ADJUST_X) != 0;
	const bool adjustY = flags == 0 || (flags & GLSL_ES_FRAG_COORD_ADJUST_Y) != 0;
	const bool rewrite = query != nullptr && adjust != nullptr && (desktop ? symbol != nullptr : (adjustX || adjustY));
	if (rewrite)
	{
		auto layout = [symbol](uint32_t id)
		{
			return symbol != nullptr && FindLayoutQualifierEntry(id, symbol->sType.ui32LayoutEntryCount,
			                                                     symbol->sType.psLayoutEntries, false) != nullptr;
		};
		const bool upperLeft = layout(GLSL_LAYOUT_ORIGIN_UPPER_LEFT);
		const bool integerCentre = layout(GLSL_LAYOUT_PIXEL_CENTER_INTEGER);
		PrecisionIRBuilder &builder = lowering.GetBuilder(module);
		ValueReplacementList replacements;
		// Collected beforehand because cloning a call below adds another user to the query, which
		// a direct walk could visit as well.
		llvm::SmallVector<llvm::CallInst *, 4> calls;
		for (llvm::User *user : query->users())
		{
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(user);
			    call != nullptr && call->getCalledFunction() == query)
			{
				calls.push_back(call);
			}
		}
		for (llvm::CallInst *call : calls)
		{
			auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(call->getType());
			if (vectorType == nullptr || vectorType->getNumElements() < 2)
			{
				continue;
			}
			// The clone supplies the unadjusted coordinate. Computing from the original call would
			// make the result feed on itself once the original's uses are replaced.
			llvm::Instruction *raw = call->clone();
			raw->insertBefore(call);
			builder.SetInsertPoint(call->getNextNode());
			llvm::Value *adjustment = builder.LoadValue(adjust, false);
			if (adjustment->getType() != call->getType())
			{
				continue;
			}
			llvm::Value *v = raw;
			if (desktop)
			{
				// The new y is |adjust.y - y|. For y = 10.5, an adjustment of 0 gives 10.5 and one
				// of 600 gives 589.5, so the same code either keeps or flips the axis depending on
				// the value loaded at run time.
				llvm::Value *y = builder.CreateFSub(Component(builder, adjustment, 1), Component(builder, raw, 1));
				v = builder.CreateInsertElement(raw, y, static_cast<uint64_t>(1));
				llvm::Function *fabs =
					GetIntrinsicForOperation(module, GLSL_BUILTIN_ABS, v->getType(), {}, false, OPERATION_KIND_DEFAULT);
				if (fabs != nullptr)
				{
					v = builder.CreateCall(fabs, {v});
				}
				// An upper-left origin flips y once more against the maximum: with 600 there,
				// 589.5 becomes 10.5.
				if (yMax != nullptr && upperLeft)
				{
					llvm::Value *top = builder.LoadValue(yMax, false);
					llvm::Value *flipped = builder.CreateFSub(Component(builder, top, 1), Component(builder, v, 1));
					v = builder.CreateInsertElement(v, flipped, static_cast<uint64_t>(1));
				}
				// Has to follow the flip. Taking 0.5 from 10.5 gives pixel 10, whereas taking it
				// before the flip would give 600 - 589 = 11.
				if (integerCentre)
				{
					llvm::Constant *half = llvm::ConstantFP::get(vectorType->getElementType(), 0.5);
					for (uint64_t k = 0; k < 2; k++)
					{
						v = builder.CreateInsertElement(v, builder.CreateFSub(Component(builder, v, k), half), k);
					}
				}
			}
			else
			{
				// Only x and y are offset; the other components pass through from the raw value.
				// With x = 12.5 and an adjustment of 8 the result is 4.5.
				for (uint64_t k = 0; k < 2; k++)
				{
					if (k == 0 ? adjustX : adjustY)
					{
						llvm::Value *moved =
							builder.CreateFSub(Component(builder, raw, k), Component(builder, adjustment, k));
						v = builder.CreateInsertElement(v, moved, k);
					}
				}
			}
			replacements.Add(call, v);
		}
		ApplyValueReplacements(replacements);
	}
	// The anchors go even when nothing was rewritten, as this is the step they were placed for.
	// The second one is tied to desktop because the translator anchors that variable only there.
	EraseAnchorCall(adjust);
	if (desktop)
	{
		EraseAnchorCall(yMax);
	}
}
