/*
 * The fragment translator's stage operations: which outputs allow half
 * packing, and, after main, the connection of the fragment built-ins to
 * what the driver and the hardware provide (layer and view, sample masks,
 * depth, shading rate, primitive id, two-sided colours) and the blend
 * constant, which is always declared and kept first among the globals.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/stages/builtin_access.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/stage_support.h"
#include "glsl/stages/stage_translators.h"
#include "target/zul_intrinsics.h"

/* Usage flag of gl_Color whose qualifiers the front and back colours take. */
static const uint32_t USAGE_COPY_TO_COLOURS = 0x400;
/* Context flag: the shading rate comes from the hardware's fragment size. */
static const uint32_t CONTEXT_FLAG_HARDWARE_SHADING_RATE = 0x4000;
static const char *const BODY_BLOCK_NAME = "body";

// Packing is decided for the shader as a whole, and this method can only withdraw it: one
// unsuitable output clears the flag, and later outputs are not examined. AnnotateOutputs reads
// what is left of the flag.
void FragmentTranslator::OnGlobalDeclared(uint32_t storage, uint32_t symbolId, llvm::GlobalVariable *)
{
	if (storage == GLSL_STORAGE_FRAGMENT_INOUT)
	{
		options->featureFlags &= ~GLSL_FEATURE_FRAGMENT_STAGE;
		return;
	}
	if (storage != GLSL_STORAGE_FRAGMENT_OUT || (options->featureFlags & GLSL_FEATURE_FRAGMENT_STAGE) == 0)
	{
		return;
	}
	auto *symbol = static_cast<GLSLVariableSymbol *>(LookupSymbolUnchecked(symbolId));
	// Only float outputs below high precision qualify, since packing keeps 16 bits per component.
	// A mediump vec4 leaves the flag set; a highp vec4, an integer output or an unknown symbol
	// clears it.
	if (symbol == nullptr || symbol->eKind != GLSL_SYMBOL_VARIABLE || symbol->sType.ePrecision == GLSL_PRECISION_HIGH ||
	    TypeInfo(symbol->sType.eTypeSpecifier).eBaseType != GLSL_TYPE_FLOAT)
	{
		options->featureFlags &= ~GLSL_FEATURE_FRAGMENT_STAGE;
	}
}

namespace
{

/* One run of the fragment built-in lowering. */
class FragmentBuiltins
{
  public:
	// The builder is the translator's own, held by reference, so methods that move the insertion
	// point put a guard or scope around the change.
	explicit FragmentBuiltins(FragmentTranslator &translator) : translator(translator), builder(translator.builder) {}

	void Layer();
	void SampleMasks();
	void FragCoord();
	void LastFragDepth();
	void TwoSidedColours();
	void ShadingRate();
	void FragDepth();
	void PrimitiveId();
	void BlendConstant();

  private:
	GLSLVariableSymbol *Symbol(uint32_t builtinId)
	{
		GLSLVariableSymbol *symbol = nullptr;
		LookupBuiltinRecord(*translator.resourceTable, builtinId, &symbol);
		return symbol;
	}
	// Without a symbol the builder keeps whatever precision mode it had.
	void SetPrecisionOf(uint32_t builtinId)
	{
		if (GLSLVariableSymbol *symbol = Symbol(builtinId))
		{
			builder.SetPrecisionMode(symbol->sType.ePrecision);
		}
	}
	void ColourBody(const char *function, uint32_t colour, uint32_t front, uint32_t back, llvm::Value *twoSide,
	                llvm::Value *facing);

	FragmentTranslator &translator;
	PrecisionIRBuilder &builder;
};

// Looks at direct users only. A store through an element address is not seen, which is why
// SampleMasks steps through the address computations itself.
bool HasStoreUser(llvm::Value *value)
{
	for (llvm::User *user : value->users())
	{
		if (llvm::isa<llvm::StoreInst>(user))
		{
			return true;
		}
	}
	return false;
}

void FragmentBuiltins::Layer()
{
	llvm::Value *layer = UsedBuiltin(translator, GLSL_BUILTIN_VAR_LAYER);
	if (layer == nullptr)
	{
		return;
	}
	llvm::Value *mask = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_KVT_LAYER_MASK, 0);
	llvm::Value *hardware = mask != nullptr ? GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_KVT_LAYER, 0) : nullptr;
	if (hardware == nullptr)
	{
		return;
	}
	PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
	llvm::Value *m = builder.LoadValue(mask, false);
	llvm::Value *l = builder.LoadValue(hardware, false);
	// The layer is the masked part of the hardware value, while the view id gets the value
	// unmasked: 5 with a mask of 3 gives layer 1 and view 5.
	builder.StoreValue(builder.CreateAnd(l, m), layer);
	if (llvm::Value *view = UsedBuiltin(translator, GLSL_BUILTIN_VAR_VIEW_ID))
	{
		builder.StoreValue(l, view);
	}
}

// Handles two separate built-ins: the incoming mask only has its hardware variable anchored, while
// the outgoing mask is copied to the hardware output at every return of main.
void FragmentBuiltins::SampleMasks()
{
	if (UsedBuiltin(translator, GLSL_BUILTIN_VAR_SAMPLE_MASK_IN) != nullptr)
	{
		if (llvm::Value *hardware = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK, 0))
		{
			AnchorInPrologue(translator, {hardware});
		}
	}
	llvm::Value *mask = UsedBuiltin(translator, GLSL_BUILTIN_VAR_SAMPLE_MASK);
	if (mask == nullptr)
	{
		return;
	}
	// gl_SampleMask is an array, so writes to it appear as stores through element addresses. If
	// none is found, no output is declared and the coverage stays as the hardware has it.
	bool written = false;
	for (llvm::User *user : mask->users())
	{
		auto *address = llvm::dyn_cast<llvm::GEPOperator>(user);
		written = written || (address != nullptr && HasStoreUser(address));
	}
	if (!written)
	{
		return;
	}
	llvm::IRBuilderBase::InsertPointGuard saved(builder);
	for (llvm::ReturnInst *ret : translator.mainReturns)
	{
		builder.SetInsertPoint(ret);
		llvm::Value *incoming = UsedBuiltin(translator, GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK);
		llvm::Value *incomingMask = incoming != nullptr ? builder.LoadValue(incoming, false) : nullptr;
		llvm::Value *word = builder.LoadValue(mask, false);
		// Peels off array layers until a plain word is left, so element 0 is the one exported.
		while (word->getType()->isAggregateType())
		{
			word = builder.CreateExtractValue(word, {0});
		}
		llvm::Value *out = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK_OUT, 0);
		if (out == nullptr)
		{
			return;
		}
		// Samples the fragment did not cover cannot be switched on by the shader: a written 1111
		// with an incoming 0101 leaves 0101. If the incoming mask is not in use, the written word
		// goes out as it is.
		if (incomingMask != nullptr && incomingMask->getType() == word->getType())
		{
			word = builder.CreateAnd(word, incomingMask);
		}
		builder.StoreValue(word, out);
	}
}

// Computes nothing itself. It raises the feature flag and makes sure the variables
// FragCoordLowering needs exist, with anchors that give them a use until that step runs.
void FragmentBuiltins::FragCoord()
{
	if (UsedBuiltin(translator, GLSL_BUILTIN_VAR_FRAG_COORD) == nullptr)
	{
		return;
	}
	translator.options->featureFlags |= GLSL_FEATURE_FRAG_COORD;
	GLSLVariableSymbol *symbol = Symbol(GLSL_BUILTIN_VAR_FRAG_COORD);
	if (symbol != nullptr)
	{
		builder.SetPrecisionMode(symbol->sType.ePrecision);
	}
	PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
	if (llvm::Value *adjust = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_POS_ADJUST))
	{
		AnchorInPrologue(translator, {adjust});
	}
	const bool upperLeft =
		symbol != nullptr && FindLayoutQualifierEntry(GLSL_LAYOUT_ORIGIN_UPPER_LEFT, symbol->sType.ui32LayoutEntryCount,
	                                                  symbol->sType.psLayoutEntries, false) != nullptr;
	// The same pair of conditions under which FragCoordLowering loads this variable; the two have
	// to change together.
	if (translator.privateState->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP && upperLeft)
	{
		if (llvm::Value *yMax = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_Y_MAX))
		{
			AnchorInPrologue(translator, {yMax});
		}
	}
}

void FragmentBuiltins::LastFragDepth()
{
	llvm::Value *depth = UsedBuiltin(translator, GLSL_BUILTIN_VAR_LAST_FRAG_DEPTH);
	if (depth == nullptr)
	{
		return;
	}
	SetPrecisionOf(GLSL_BUILTIN_VAR_LAST_FRAG_DEPTH);
	PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
	llvm::Value *format = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_DEPTH_FORMAT, 0);
	if (format == nullptr)
	{
		return;
	}
	// The intrinsic needs the depth format to produce its value, so without that variable nothing
	// is stored. The store goes into the prologue, ahead of the shader's own reads.
	llvm::Value *value = CallZULIntrinsic(builder, ZUL_ID_GetLastFragDepth, PointeeType(depth),
	                                      {builder.LoadValue(format, false)}, "", false);
	if (value != nullptr)
	{
		builder.StoreValue(value, depth);
	}
}

// Supplies the body of a colour query that is so far only declared. If the function does not
// exist, or already has a body, nothing happens, so a second call cannot add another block.
void FragmentBuiltins::ColourBody(const char *function, uint32_t colour, uint32_t front, uint32_t back,
                                  llvm::Value *twoSide, llvm::Value *facing)
{
	llvm::Function *body = translator.module.getFunction(function);
	if (body == nullptr || !body->empty())
	{
		return;
	}
	llvm::Value *frontColour = GetBuiltinVariable(translator, front, 0);
	llvm::Value *backColour = frontColour != nullptr ? GetBuiltinVariable(translator, back, 0) : nullptr;
	if (backColour == nullptr)
	{
		return;
	}
	// The code below goes into another function, and the guard returns the builder to its earlier
	// place on every way out.
	llvm::IRBuilderBase::InsertPointGuard saved(builder);
	builder.SetInsertPoint(llvm::BasicBlock::Create(translator.context, BODY_BLOCK_NAME, body));
	llvm::Value *enabled = builder.LoadValue(twoSide, false);
	llvm::Value *t = builder.CreateICmpNE(enabled, llvm::Constant::getNullValue(enabled->getType()));
	llvm::Value *facingValue = ReadBuiltinInBody(builder, facing);
	if (facingValue == nullptr)
	{
		translator.Fail();
		// The block already exists, so it must end in a return even on failure; an undefined value
		// keeps the function well formed.
		builder.CreateRet(llvm::UndefValue::get(body->getReturnType()));
		return;
	}
	llvm::Value *f = builder.CreateICmpNE(facingValue, llvm::Constant::getNullValue(facingValue->getType()));
	llvm::Value *frontValue = builder.LoadValue(frontColour, false);
	llvm::Value *backValue = builder.LoadValue(backColour, false);
	// With two-sided lighting off, the front colour is taken whichever way the primitive faces.
	// With it on, a front-facing fragment takes the front colour and any other the back colour.
	llvm::Value *chosen = builder.CreateSelect(t, builder.CreateSelect(f, frontValue, backValue), frontValue);
	if (chosen->getType() != body->getReturnType())
	{
		translator.Fail();
		builder.CreateRet(llvm::UndefValue::get(body->getReturnType()));
		return;
	}
	builder.CreateRet(chosen);
	GLSLVariableSymbol *source = Symbol(colour);
	if (source == nullptr || (source->ui32UsageFlags & USAGE_COPY_TO_COLOURS) == 0)
	{
		return;
	}
	// Both colours take over the flags of the built-in they stand in for, so the two sides agree
	// in their qualifiers.
	for (uint32_t target : {front, back})
	{
		if (GLSLVariableSymbol *symbol = Symbol(target))
		{
			symbol->sType.ui32AuxiliaryFlags = source->sType.ui32AuxiliaryFlags;
			symbol->ui32UsageFlags = source->ui32UsageFlags;
		}
	}
}

void FragmentBuiltins::TwoSidedColours()
{
	if (translator.privateState->psCompilerContext->eLanguage != GLSL_LANGUAGE_DESKTOP)
	{
		return;
	}
	const bool colour = UsedBuiltin(translator, GLSL_BUILTIN_VAR_COLOR) != nullptr;
	const bool secondary = UsedBuiltin(translator, GLSL_BUILTIN_VAR_SECONDARY_COLOR) != nullptr;
	if (!colour && !secondary)
	{
		return;
	}
	// Both bodies need the facing and the two-side switch, so these are fetched once, and without
	// them neither body is built.
	llvm::Value *facing = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_FRONT_FACING);
	llvm::Value *twoSide =
		facing != nullptr ? GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_TWO_SIDE_ENABLE, 0) : nullptr;
	if (twoSide == nullptr)
	{
		return;
	}
	if (colour)
	{
		ColourBody("ZUL::GetColorGLSL", GLSL_BUILTIN_VAR_COLOR, GLSL_BUILTIN_VAR_FRONT_COLOR,
		           GLSL_BUILTIN_VAR_BACK_COLOR, twoSide, facing);
	}
	if (secondary)
	{
		ColourBody("ZUL::GetSecondaryColorGLSL", GLSL_BUILTIN_VAR_SECONDARY_COLOR,
		           GLSL_BUILTIN_VAR_FRONT_SECONDARY_COLOR, GLSL_BUILTIN_VAR_BACK_SECONDARY_COLOR, twoSide, facing);
	}
	translator.options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
}

void FragmentBuiltins::ShadingRate()
{
	llvm::Value *rate = UsedBuiltin(translator, GLSL_BUILTIN_VAR_SHADING_RATE);
	if (rate == nullptr)
	{
		return;
	}
	SetPrecisionOf(GLSL_BUILTIN_VAR_SHADING_RATE);
	PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
	llvm::Value *value = nullptr;
	// The rate comes either from the hardware's fragment size or from a per-draw variable of the
	// driver, never both. A value whose type differs from the built-in's is dropped.
	if ((translator.privateState->psCompilerContext->ui32Flags & CONTEXT_FLAG_HARDWARE_SHADING_RATE) != 0)
	{
		llvm::FunctionType *type = llvm::FunctionType::get(PointeeType(rate), false);
		value = builder.CreateZULIntrinsicCall(ZUL_ID_FragmentSizeLog2, type, {}, "", false);
	}
	else if (llvm::Value *driver = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_DRAWCALL_SHADING_RATE, 0))
	{
		value = builder.LoadValue(driver, false);
	}
	if (value != nullptr && value->getType() == PointeeType(rate))
	{
		builder.StoreValue(value, rate);
	}
}

void FragmentBuiltins::FragDepth()
{
	llvm::Value *depth = UsedBuiltin(translator, GLSL_BUILTIN_VAR_FRAG_DEPTH);
	// A shader that never stores to the depth makes no save call, so its depth is not replaced by
	// an unwritten variable.
	if (depth == nullptr || !HasStoreUser(depth))
	{
		return;
	}
	llvm::IRBuilderBase::InsertPointGuard saved(builder);
	for (llvm::ReturnInst *ret : translator.mainReturns)
	{
		builder.SetInsertPoint(ret);
		CallZULIntrinsic(builder, ZUL_ID_SaveFragDepth, builder.getVoidTy(), {builder.LoadValue(depth, false)}, "",
		                 false);
	}
}

// Picks the id at run time: the hardware's when the geometry-stage switch reads zero, otherwise
// the one in the driver's variable. The result sits in a stack slot that replaces the built-in
// global.
void FragmentBuiltins::PrimitiveId()
{
	llvm::Value *primitive = UsedBuiltin(translator, GLSL_BUILTIN_VAR_PRIMITIVE_ID);
	if (primitive == nullptr)
	{
		return;
	}
	llvm::Value *active = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_GS_ACTIVE, 0);
	llvm::Value *driver =
		active != nullptr ? GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_KVT_PRIMITIVE_ID, 0) : nullptr;
	if (driver == nullptr)
	{
		return;
	}
	llvm::Type *type = PointeeType(primitive);
	PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
	llvm::AllocaInst *slot = builder.CreateAlloca(type);
	llvm::Value *hardware = CallZULIntrinsic(builder, ZUL_ID_GetPrimitiveID, builder.getInt32Ty(), {}, "", false);
	llvm::Value *activeValue = builder.LoadValue(active, false);
	llvm::Value *noGeometry = builder.CreateICmpEQ(activeValue, llvm::Constant::getNullValue(activeValue->getType()));
	// The select starts with an undefined false operand that is filled in below, so it has to be a
	// real instruction, as the cast demands.
	auto *chosen =
		llvm::cast<llvm::Instruction>(builder.CreateSelect(noGeometry, hardware, llvm::UndefValue::get(type)));
	builder.StoreValue(chosen, slot);
	if (auto *global = llvm::dyn_cast<llvm::GlobalVariable>(primitive))
	{
		/* The global goes; the translator must not hand it out again. */
		translator.builtinValues[GLSL_BUILTIN_VAR_PRIMITIVE_ID].first = slot;
		ReplaceAllUsesAndEraseDead(global, slot);
	}
	// The driver's value must be loaded ahead of the select to be usable in it. Operand 2 of a
	// select is its false value.
	builder.SetInsertPoint(chosen);
	llvm::Value *driverValue = builder.LoadValue(driver, false);
	if (driverValue->getType() == type)
	{
		chosen->setOperand(2, driverValue);
	}
}

void FragmentBuiltins::BlendConstant()
{
	llvm::Function *entry = builder.EntryFunction(false);
	if (entry == nullptr || entry->empty())
	{
		return;
	}
	builder.SetInsertPoint(&*entry->getEntryBlock().getFirstInsertionPt());
	PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
	llvm::Value *constant = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_BLEND_CONSTANT_COLOR);
	auto *global = llvm::dyn_cast_or_null<llvm::GlobalVariable>(constant);
	if (global == nullptr)
	{
		return;
	}
	// Unlinking keeps the global alive, so it can be put back at the head of the list.
	// PlaceBlendConstant may later move it again under the caller's offset limit.
	global->removeFromParent();
	translator.module.getGlobalList().push_front(global);
	// The anchor gives the constant a use even if the shader has none; AnnotateOutputs removes it
	// when the caller does not want the constant kept.
	AnchorInPrologue(translator, {global});
}

} // namespace

// Runs once main is translated, because the sample mask and depth steps write in front of its
// recorded returns. Steps that test for a used built-in do nothing when the shader leaves it
// alone. The blend constant comes last, so globals declared by the earlier steps are already in
// the list when it is moved to the front.
void FragmentTranslator::LowerStageBuiltins()
{
	FragmentBuiltins builtins(*this);
	builtins.Layer();
	builtins.SampleMasks();
	builtins.FragCoord();
	builtins.LastFragDepth();
	builtins.TwoSidedColours();
	builtins.ShadingRate();
	builtins.FragDepth();
	builtins.PrimitiveId();
	if (!pixelLocalReads.empty())
	{
		PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
		TransferPixelLocalStorage(*this, false);
	}
	builtins.BlendConstant();
}
