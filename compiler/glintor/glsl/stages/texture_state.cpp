/*
 * Texture-state specialisation of a fragment shader. The API driver may
 * know, per draw, that a sampler's texture is a constant texel, that it is
 * read from the tile's pixel-local storage, or that it is always sampled
 * at the fragment's own position. Every sampling call is rewritten to ask
 * at run time whether its sampler has such a property (through "ZUL::"
 * queries on the sampler id) and to take the specialised value when it
 * has; the query bodies are then written from the driver's tables, so that
 * inlining and simplification fold the questions away.
 *
 * The tables are outside input: a count without its array, a name that is
 * null or longer than any identifier a shader may declare, and a name the
 * shader does not declare are the caller's errors ("GLSL.HasCompilerError"
 * and one error counted); the bodies are still completed so that the
 * module stays valid.
 */
#include <cstring>
#include <iterator>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "glsl/passes/init_context.h"
#include "glsl/passes/pre_serialization_update.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/stages/fragment_lowering.h"
#include "glsl/stages/stage_lowering.h"
#include "passes/ir_rewrite.h"
#include "passes/sampler_image.h"
#include "target/zul_intrinsics.h"

// GetSamplerId supplies the run-time id, and the bodies compare that id with constants from the
// symbol table. Every body is a single block of this name ending in one return, so it is ready for
// inlining.
static const char *const BODY_BLOCK_NAME = "body";
// Added to the intrinsic name both where LowerConstantSample emits the gather queries and where
// Declared looks them up. The two uses must agree, or the gather queries stay without bodies.
static const char *const GATHER_SUFFIX = "Gather";
// Matched against the callee's name, since a gather call is recognised by name alone. The dots on
// both sides keep a longer word that merely contains "Gather" from matching.
static const llvm::StringRef GATHER_MARK = ".Gather.";
/* GLSL ES bounds identifiers to 1024 characters: a longer caller name
 * cannot name a declared sampler, and the bound keeps the read inside it. */
static const size_t MAX_SAMPLER_NAME = 1024;
// One bit per texel component, bit 0 for the first. A depth comparison is accepted only for an
// entry whose mask equals this value.
static const uint8_t ALL_COMPONENTS = 0xF;
static const unsigned GATHER_COMPONENT_OPERAND = 6;
// A sampling call with three operands or fewer has no level operand and is passed over by
// ScreenSpaceSample.
static const unsigned LEVEL_OPERAND = 3;
/* The resource-record flags word of a sampler the unpack reads directly. */
static const uint32_t DIRECT_UNPACK_FLAGS = 3;

namespace
{

/* Format class and signed flag of "ZUL::PixelUnpack" by storage format code
 * (1 to 16); any other code unpacks as class 0, unsigned. */
struct UnpackFormat
{
	uint32_t formatClass;
	uint32_t isSigned;
};
// Indexed directly by the storage format code, so the row order is part of the contract: code 5
// gives class 9 unsigned and code 15 gives class 6 signed. Two codes may share a row value, as 9
// and 13 both give class 4. BuildGetMapping sends any code of 17 or more to row 0.
const UnpackFormat UNPACK_FORMATS[] = {
	{0, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {9, 0}, {10, 0}, {0, 0},  {2, 0},
	{4, 0}, {1, 0}, {3, 0}, {5, 0}, {4, 0}, {5, 0}, {6, 1},  {13, 1},
};
static_assert(std::size(UNPACK_FORMATS) == 17, "one row per storage format code 0 to 16");

// Carries one pass over one module. It owns nothing: the settings, symbol table and builder belong
// to the lowering, which must outlive it. RewriteSamples and BuildBodies run on separate objects
// and share no fields; they meet only through the query functions' names in the module. The
// methods also share the lowering's builder and its insertion point, so a helper such as IdEquals
// emits wherever its caller last placed it.
class TextureState
{
  public:
	TextureState(ShaderStageLowering &lowering, llvm::Module &module)
		: lowering(lowering), module(module), settings(lowering.privateState->sStages), context(module.getContext()),
		  i1(llvm::Type::getInt1Ty(context)), i32(llvm::Type::getInt32Ty(context)),
		  words(llvm::FixedVectorType::get(i32, 4)), mask(llvm::FixedVectorType::get(i1, 4))
	{
	}

	/* Table sizes after the count-without-array check. */
	uint32_t ConstantCount();
	uint32_t MappingCount();
	uint32_t ScreenSpaceCount();

	void RewriteSamples();
	bool BuildBodies();

  private:
	/* The sampler's symbol id, or 0 with the caller's error recorded. */
	uint32_t Resolve(const char *name);
	void Report();
	bool IsArray(uint32_t id);

	llvm::Function *Declared(ZULIntrinsicID id, const char *suffix, llvm::Type *result,
	                         llvm::ArrayRef<llvm::Type *> parameters);
	PrecisionIRBuilder &StartBody(llvm::Function *function);
	llvm::Value *IdEquals(llvm::Function *function, uint32_t id);

	bool ConstantApplies();
	void LowerConstantSample(llvm::CallInst *call);
	void MapSample(llvm::CallInst *call);
	void ScreenSpaceSample(llvm::CallInst *call);
	/* Every use of the call but the new select's takes the select. */
	void ReplaceAfter(llvm::CallInst *call, llvm::Value *condition, llvm::Value *value);

	bool BuildHasConstant(bool gather);
	bool BuildGetConstant(bool gather);
	bool BuildConstantMask();
	bool BuildDepthCompare();
	bool BuildHasMapping();
	bool BuildGetMapping();
	bool BuildScreenSpace();
	/* The OR of "id is the entry's sampler"; undefined after an entry that
	 * does not resolve. */
	template <typename NameOf>
	llvm::Value *AnyOf(llvm::Function *function, uint32_t count, NameOf nameOf);
	/* Calls back with each constant entry whose name resolves, in table
	 * order, and its sampler id. */
	template <typename Visit>
	void ForEachConstant(Visit visit);
	uint32_t UnpackMode(uint32_t id);

	ShaderStageLowering &lowering;
	llvm::Module &module;
	const GLSLStageSettings &settings;
	llvm::LLVMContext &context;
	llvm::Type *i1;
	llvm::IntegerType *i32;
	llvm::FixedVectorType *words;
	llvm::FixedVectorType *mask;
};

// The named metadata is only created if absent, so repeated calls leave a single marker, while the
// error counter goes up on each call.
void TextureState::Report()
{
	module.getOrInsertNamedMetadata(GLSL_COMPILER_ERROR_METADATA);
	CountInternalError(lowering.privateState);
}

// A count without an array reads as an empty table, so no loop over it touches the null pointer.
// Nothing is reported here because this runs many times, even as a loop bound; BuildBodies does
// the reporting.
uint32_t TextureState::ConstantCount()
{
	if (settings.ui32ConstantTextureCount != 0 && settings.psConstantTextures == nullptr)
	{
		return 0;
	}
	return settings.ui32ConstantTextureCount;
}

uint32_t TextureState::MappingCount()
{
	if (settings.ui32AutoPixelLocalCount != 0 && settings.psAutoPixelLocal == nullptr)
	{
		return 0;
	}
	return settings.ui32AutoPixelLocalCount;
}

uint32_t TextureState::ScreenSpaceCount()
{
	if (settings.ui32ScreenSpaceSamplerCount != 0 && settings.ppszScreenSpaceSamplers == nullptr)
	{
		return 0;
	}
	return settings.ui32ScreenSpaceSamplerCount;
}

// Symbol id 0 stands for "not found", so callers test the result against 0 before they use it. The
// length scan stops after 1025 characters: a 1024-character name is looked up, while a longer or
// unterminated one is rejected without reading further.
uint32_t TextureState::Resolve(const char *name)
{
	uint32_t id = 0;
	if (name != nullptr && strnlen(name, MAX_SAMPLER_NAME + 1) <= MAX_SAMPLER_NAME &&
	    FindSymbolByName(lowering.symbolTable, name, &id, false) != nullptr && id != 0)
	{
		return id;
	}
	Report();
	return 0;
}

// Answers true also for an id with no symbol or with one that is not a variable. BuildHasConstant
// and ConstantApplies leave arrays out, so a doubtful symbol keeps its ordinary sampling.
bool TextureState::IsArray(uint32_t id)
{
	const auto *symbol = static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(lowering.symbolTable, id));
	return symbol == nullptr || symbol->eKind != GLSL_SYMBOL_VARIABLE || symbol->sType.ui32ArrayDimensionCount != 0;
}

// Returns the query function only when the module declares it with exactly this signature and it
// has no body yet. Null therefore covers a query that was never emitted, one already completed,
// and one of another type; the builders then return false and leave the module unchanged. The body
// check also stops a second entry block from being appended when the bodies are built twice.
llvm::Function *TextureState::Declared(ZULIntrinsicID id, const char *suffix, llvm::Type *result,
                                       llvm::ArrayRef<llvm::Type *> parameters)
{
	llvm::Function *function = module.getFunction(GetZULIntrinsicName(context, id) + suffix);
	if (function == nullptr || !function->isDeclaration() ||
	    function->getFunctionType() != llvm::FunctionType::get(result, parameters, false))
	{
		return nullptr;
	}
	return function;
}

// Moves the shared builder to the end of the new block, which has no terminator until the caller
// emits its return. Call it only after Declared has succeeded, and finish with CreateRet on every
// path, or the module is invalid.
PrecisionIRBuilder &TextureState::StartBody(llvm::Function *function)
{
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	builder.SetInsertPoint(llvm::BasicBlock::Create(context, BODY_BLOCK_NAME, function));
	return builder;
}

// Compares the function's first argument, which is the sampler id in every query, and emits the
// compare at the builder's current position.
llvm::Value *TextureState::IdEquals(llvm::Function *function, uint32_t id)
{
	return lowering.GetBuilder(module).CreateICmpEQ(function->getArg(0), llvm::ConstantInt::get(i32, id));
}

/* ---- The sampling-call rewrite ---- */

bool TextureState::ConstantApplies()
{
	for (uint32_t i = 0; i < ConstantCount(); i++)
	{
		uint32_t id = 0;
		const char *name = settings.psConstantTextures[i].pszSamplerName;
		if (name == nullptr || strnlen(name, MAX_SAMPLER_NAME + 1) > MAX_SAMPLER_NAME ||
		    FindSymbolByName(lowering.symbolTable, name, &id, false) == nullptr)
		{
			return false;
		}
		if (!IsArray(id))
		{
			return true;
		}
	}
	return false;
}

// The condition and value must already be computed before the call, as the select goes directly
// after it. Successive rewrites of one call nest: after a constant and then a mapping rewrite, the
// users read select(constant, c, select(mapping, m, call)), because the second replacement also
// changes the first select's fallback operand. The rewrite applied first is thus the outermost and
// takes precedence.
void TextureState::ReplaceAfter(llvm::CallInst *call, llvm::Value *condition, llvm::Value *value)
{
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	builder.SetInsertPoint(call->getNextNode());
	llvm::Value *chosen = builder.CreateSelect(condition, value, call);
	// The new select must keep the call as its fallback operand. Replacing that use too would make
	// the select refer to itself.
	call->replaceUsesWithIf(chosen, [chosen](llvm::Use &use) { return use.getUser() != chosen; });
}

/* Word i of the data as a value of the type: integers sign-extended or
 * truncated, floats through an integer of their width. */
static llvm::Value *WordAs(PrecisionIRBuilder &builder, llvm::Value *word, llvm::Type *type)
{
	if (type->isIntegerTy())
	{
		return builder.CreateSExtOrTrunc(word, type);
	}
	const unsigned bits = type->getPrimitiveSizeInBits();
	// The cast needs equal widths, so the word is first brought to the float's size. A 32-bit
	// float takes the word's bits unchanged, while a 16-bit one takes the low half as its bit
	// pattern, not a converted number.
	return builder.CreateBitCast(builder.CreateSExtOrTrunc(word, builder.getIntNTy(bits)), type);
}

/* The first lanes of a four-lane value, shaped like the result type: the
 * whole vector, fewer lanes, or lane 0 for a scalar. */
static llvm::Value *FirstLanes(PrecisionIRBuilder &builder, llvm::Value *vector, llvm::Type *resultType)
{
	auto *result = llvm::dyn_cast<llvm::FixedVectorType>(resultType);
	if (result == nullptr)
	{
		return builder.CreateExtractElement(vector, uint64_t(0));
	}
	if (result->getNumElements() == 4)
	{
		return vector;
	}
	llvm::SmallVector<int, 4> lanes;
	for (unsigned i = 0; i < result->getNumElements(); i++)
	{
		// A three-lane result picks lanes 0, 1, 2. A result wider than four would repeat lane 3,
		// as the value loop in LowerConstantSample does, so that condition and value stay matched
		// lane by lane.
		lanes.push_back(static_cast<int>(i < 4 ? i : 3));
	}
	return builder.CreateShuffleVector(vector, llvm::UndefValue::get(vector->getType()), lanes);
}

// Emits the queries before the call and blends their answer with the sampled result. Each early
// return comes before ReplaceAfter, so a call whose shape does not fit keeps its users and its
// sampled value; queries emitted by then are simply left without users.
void TextureState::LowerConstantSample(llvm::CallInst *call)
{
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	builder.SetInsertPoint(call);
	llvm::Value *id = GetSamplerId(lowering, module, builder, call->getArgOperand(0));
	if (id == nullptr)
	{
		return;
	}
	const bool gather = call->getCalledFunction()->getName().contains(GATHER_MARK);
	// The plain queries take a component argument too, to share one signature with the gather
	// form, but their bodies never read it. Undefined is therefore enough for a call that is not a
	// gather.
	llvm::Value *component = llvm::UndefValue::get(i32);
	if (gather)
	{
		if (call->arg_size() <= GATHER_COMPONENT_OPERAND ||
		    !call->getArgOperand(GATHER_COMPONENT_OPERAND)->getType()->isIntegerTy(32))
		{
			return;
		}
		component = call->getArgOperand(GATHER_COMPONENT_OPERAND);
	}
	bool multisample = false, arrayed = false, isSigned = false, isInteger = false, shadow = false, buffer = false;
	DecodeSamplerTypeFlags(call->getArgOperand(0)->getType(), multisample, arrayed, isSigned, isInteger, shadow,
	                       buffer);
	if (gather && shadow)
	{
		return;
	}
	llvm::Type *resultType = call->getType();
	llvm::Type *elementType = resultType->getScalarType();
	const char *suffix = gather ? GATHER_SUFFIX : "";
	llvm::Value *has = CallZULIntrinsic(builder, ZUL_ID_HasConstantTexData, i1, {id, component}, suffix, false);
	llvm::Value *data = CallZULIntrinsic(builder, ZUL_ID_GetConstantTexData, words, {id, component}, suffix, false);
	if (has == nullptr || data == nullptr)
	{
		return;
	}
	llvm::Value *condition = nullptr;
	llvm::Value *value = nullptr;
	if (shadow)
	{
		llvm::Value *coordinate = call->getArgOperand(1);
		llvm::Value *reference = coordinate;
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType()))
		{
			reference = builder.CreateExtractElement(coordinate, uint64_t(vector->getNumElements() - 1));
		}
		if (!reference->getType()->isFloatTy() || !elementType->isFloatingPointTy())
		{
			return;
		}
		llvm::Value *passes = CallZULIntrinsic(builder, ZUL_ID_TexDataDepthComp, i1, {id, reference}, "", false);
		// The comparison gives one bit, turned into 1.0 or 0.0 in each lane of the result. The
		// scalar condition then replaces the whole result, since BuildDepthCompare accepts only
		// entries with a fully constant texel.
		value = builder.CreateSelect(passes, llvm::ConstantFP::get(resultType, 1.0),
		                             llvm::ConstantFP::get(resultType, 0.0));
		condition = has;
	}
	else
	{
		if (!elementType->isIntegerTy() && !elementType->isFloatingPointTy())
		{
			return;
		}
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(resultType);
		if (vector != nullptr && vector->getNumElements() == 4)
		{
			// Integer results convert each lane by width, and float results reinterpret the bits.
			// Nothing is numerically converted from integer to float, so the table's words must
			// already hold the float patterns.
			value = elementType->isIntegerTy() ? builder.CreateSExtOrTrunc(data, resultType)
			                                   : builder.CreateBitCast(data, resultType);
			if (value->getType() != resultType)
			{
				return;
			}
		}
		else if (vector != nullptr)
		{
			value = llvm::UndefValue::get(resultType);
			for (unsigned i = 0; i < vector->getNumElements(); i++)
			{
				llvm::Value *word = builder.CreateExtractElement(data, uint64_t(i < 4 ? i : 3));
				value = builder.CreateInsertElement(value, WordAs(builder, word, elementType), uint64_t(i));
			}
		}
		else
		{
			value = WordAs(builder, builder.CreateExtractElement(data, uint64_t(0)), resultType);
		}
		llvm::Value *lanes = nullptr;
		if (gather)
		{
			// All four lanes of a gather come from the same texel component, so a single answer
			// for that component decides every lane.
			lanes = builder.CreateVectorSplat(4, has);
		}
		else
		{
			llvm::Value *constantMask = CallZULIntrinsic(builder, ZUL_ID_GetConstantTexMask, mask, {id}, "", false);
			if (constantMask == nullptr)
			{
				return;
			}
			// The mask body returns an undefined value for a sampler without an entry. Selecting
			// all-false in that case keeps the undefined bits out of the final condition.
			lanes = builder.CreateSelect(has, constantMask, llvm::Constant::getNullValue(mask));
		}
		/* A constant component takes the constant; the others keep the
		 * sampled value. */
		condition = FirstLanes(builder, lanes, resultType);
	}
	ReplaceAfter(call, condition, value);
}

// Unlike the constant path, this one reinterprets the unpacked words as a whole instead of
// converting them one by one. A result of four 16-bit floats is 64 bits and so takes words 0 and 1
// together, and three 32-bit floats take words 0 to 2.
void TextureState::MapSample(llvm::CallInst *call)
{
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	builder.SetInsertPoint(call);
	llvm::Type *resultType = call->getType();
	const llvm::DataLayout &layout = module.getDataLayout();
	const uint64_t bits = layout.getTypeSizeInBits(resultType);
	// Only whole words up to the four available can be cast. Three 16-bit floats make 48 bits and
	// are left to ordinary sampling, as are structure results.
	if (bits == 0 || bits % 32 != 0 || bits > 128 || !resultType->isSingleValueType())
	{
		return;
	}
	llvm::Value *id = GetSamplerId(lowering, module, builder, call->getArgOperand(0));
	if (id == nullptr)
	{
		return;
	}
	llvm::Value *has = CallZULIntrinsic(builder, ZUL_ID_HasAutoPLSMapping, i1, {id}, "", false);
	llvm::Value *data = CallZULIntrinsic(builder, ZUL_ID_GetAutoPLSMapping, words, {id}, "", false);
	if (has == nullptr || data == nullptr)
	{
		return;
	}
	const unsigned count = static_cast<unsigned>(bits / 32);
	llvm::Value *adapted = nullptr;
	if (count == 4)
	{
		adapted = builder.CreateBitCast(data, resultType);
	}
	else if (count < 2)
	{
		adapted = builder.CreateBitCast(builder.CreateExtractElement(data, uint64_t(0)), resultType);
	}
	else
	{
		llvm::SmallVector<int, 4> lanes;
		for (unsigned i = 0; i < count; i++)
		{
			lanes.push_back(static_cast<int>(i));
		}
		adapted =
			builder.CreateBitCast(builder.CreateShuffleVector(data, llvm::UndefValue::get(words), lanes), resultType);
	}
	ReplaceAfter(call, has, adapted);
}

// Emits a second sample at the fragment's own coordinate beside the original and lets the query
// choose between them. Both exist in the module until simplification folds the query's answer.
void TextureState::ScreenSpaceSample(llvm::CallInst *call)
{
	if (call->arg_size() <= LEVEL_OPERAND)
	{
		return;
	}
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	builder.SetInsertPoint(call);
	llvm::Value *operand = call->getArgOperand(1);
	llvm::CallInst *coordinate =
		CallZULIntrinsic(builder, ZUL_ID_GetSampleFragCoord, operand->getType(), {}, "", false);
	llvm::Value *id = GetSamplerId(lowering, module, builder, call->getArgOperand(0));
	if (coordinate == nullptr || id == nullptr)
	{
		return;
	}
	// The new coordinate takes over the precision of the operand it stands in for, so the second
	// sample is computed under the same precision as the original.
	SetFPMathAndPrecision(GetFPMathAndPrecision(operand), coordinate);
	llvm::CallInst *sample = EmitNearestLodSample(call, coordinate);
	llvm::Value *has = CallZULIntrinsic(builder, ZUL_ID_HasScreenSpaceCoords, i1, {id}, "", false);
	if (has == nullptr)
	{
		return;
	}
	ReplaceAfter(call, has, sample);
}

// Applies up to three rewrites to each sampling call. Their order sets the precedence through the
// nesting in ReplaceAfter: constant data outermost, then the pixel-local mapping, then the
// screen-space sample, with the original call innermost. The has-bodies express the same
// precedence.
void TextureState::RewriteSamples()
{
	llvm::SmallVector<llvm::User *, 16> users;
	// The calls are gathered before any change because ScreenSpaceSample adds sampling calls of
	// its own. Walking a fixed list keeps those from being rewritten in turn.
	CollectSampleIntrinsicCalls(module, users);
	const bool constant = ConstantCount() != 0 && ConstantApplies();
	for (llvm::User *user : users)
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(user);
		// The rewrites read operands 0 and 1 without checking further, and each needs a direct
		// callee and a result to replace.
		if (call == nullptr || call->getCalledFunction() == nullptr || call->arg_size() < 2 ||
		    call->getType()->isVoidTy())
		{
			continue;
		}
		if (constant)
		{
			LowerConstantSample(call);
		}
		if (MappingCount() != 0)
		{
			MapSample(call);
		}
		if (ScreenSpaceCount() != 0)
		{
			ScreenSpaceSample(call);
		}
	}
}

/* ---- The query bodies ---- */

template <typename NameOf>
llvm::Value *TextureState::AnyOf(llvm::Function *function, uint32_t count, NameOf nameOf)
{
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	llvm::Value *running = llvm::ConstantInt::getFalse(context);
	for (uint32_t i = 0; i < count; i++)
	{
		const uint32_t id = Resolve(nameOf(i));
		if (id == 0)
		{
			return llvm::UndefValue::get(i1);
		}
		running = builder.CreateOr(running, IdEquals(function, id));
	}
	return running;
}

template <typename Visit>
void TextureState::ForEachConstant(Visit visit)
{
	for (uint32_t i = 0; i < ConstantCount(); i++)
	{
		const GLSLConstantTextureEntry &entry = settings.psConstantTextures[i];
		if (const uint32_t id = Resolve(entry.pszSamplerName))
		{
			visit(entry, id);
		}
	}
}

// Array samplers are left out here and only here among the constant bodies. That suffices, because
// the data and mask are used only where this query answers true.
bool TextureState::BuildHasConstant(bool gather)
{
	llvm::Function *function = Declared(ZUL_ID_HasConstantTexData, gather ? GATHER_SUFFIX : "", i1, {i32, i32});
	if (function == nullptr)
	{
		return false;
	}
	PrecisionIRBuilder &builder = StartBody(function);
	llvm::Value *running = llvm::ConstantInt::getFalse(context);
	ForEachConstant(
		[&](const GLSLConstantTextureEntry &entry, uint32_t id)
		{
			if (IsArray(id))
			{
				return;
			}
			llvm::Value *term = IdEquals(function, id);
			if (gather)
			{
				// Tests the requested component's bit in the entry's mask. With mask 0x5,
				// component 2 gives 5 & 4 = 4 and the constant applies; component 1 gives 5 & 2 =
				// 0 and the gather keeps its sampled value.
				llvm::Value *bit = builder.CreateShl(llvm::ConstantInt::get(i32, 1), function->getArg(1));
				llvm::Value *constant =
					builder.CreateICmpNE(builder.CreateAnd(llvm::ConstantInt::get(i32, entry.ui8ComponentMask), bit),
			                             llvm::ConstantInt::get(i32, 0));
				term = builder.CreateAnd(term, constant);
			}
			running = builder.CreateOr(running, term);
		});
	builder.CreateRet(running);
	return true;
}

// Builds a chain of selects in which each new entry wraps the previous ones, so the last of two
// entries for one sampler wins. An id that matches no entry yields an undefined vector, which is
// acceptable because callers choose this data only under the matching has-query.
bool TextureState::BuildGetConstant(bool gather)
{
	llvm::Function *function = Declared(ZUL_ID_GetConstantTexData, gather ? GATHER_SUFFIX : "", words, {i32, i32});
	if (function == nullptr)
	{
		return false;
	}
	PrecisionIRBuilder &builder = StartBody(function);
	llvm::Value *running = llvm::UndefValue::get(words);
	ForEachConstant(
		[&](const GLSLConstantTextureEntry &entry, uint32_t id)
		{
			llvm::Value *value = llvm::ConstantDataVector::get(context, llvm::makeArrayRef(entry.aui32Texel));
			if (gather)
			{
				// A gather returns one component from four texels, and with a constant texture
				// those are equal: component 2 of {a, b, c, d} becomes {c, c, c, c}.
				value = builder.CreateVectorSplat(4, builder.CreateExtractElement(value, function->getArg(1)));
			}
			running = builder.CreateSelect(IdEquals(function, id), value, running);
		});
	builder.CreateRet(running);
	return true;
}

bool TextureState::BuildConstantMask()
{
	llvm::Function *function = Declared(ZUL_ID_GetConstantTexMask, "", mask, {i32});
	if (function == nullptr)
	{
		return false;
	}
	PrecisionIRBuilder &builder = StartBody(function);
	llvm::Value *running = llvm::UndefValue::get(mask);
	ForEachConstant(
		[&](const GLSLConstantTextureEntry &entry, uint32_t id)
		{
			llvm::Constant *bits[4];
			for (unsigned lane = 0; lane < 4; lane++)
			{
				// Lane i takes bit i of the mask, so 0x9 makes lanes 0 and 3 constant and leaves
				// lanes 1 and 2 sampled.
				bits[lane] = llvm::ConstantInt::get(i1, (entry.ui8ComponentMask >> lane) & 1);
			}
			running = builder.CreateSelect(IdEquals(function, id), llvm::ConstantVector::get(bits), running);
		});
	builder.CreateRet(running);
	return true;
}

/* Each compare function's predicate (reference against texel) and, for a
 * clamped reference, the texel at which the answer is known: 1.0 or 0.0
 * (either sign). */
struct DepthCompareRow
{
	llvm::CmpInst::Predicate predicate;
	// Folding at 1.0 relies on the reference being at most 1: "greater" is then false and "less or
	// equal" is true.
	bool foldsAtOne;
	// Folding at 0.0 relies on the reference being at least 0: "less" is then false and "greater
	// or equal" is true.
	bool foldsAtZero;
	// The known answer when one of the two folds applies. It is not read for rows where both are
	// false.
	bool folded;
};
/* Rows in the order of the compare-function numbers. */
static_assert(GLSL_DEPTH_COMPARE_NONE == 0 && GLSL_DEPTH_COMPARE_GREATER == 1 && GLSL_DEPTH_COMPARE_EQUAL == 2 &&
                  GLSL_DEPTH_COMPARE_GREATER_EQUAL == 3 && GLSL_DEPTH_COMPARE_LESS == 4 &&
                  GLSL_DEPTH_COMPARE_NOT_EQUAL == 5 && GLSL_DEPTH_COMPARE_LESS_EQUAL == 6 &&
                  GLSL_DEPTH_COMPARE_NEVER == 7 && GLSL_DEPTH_COMPARE_ALWAYS == 8,
              "depth compare functions out of row order");
// Every predicate here is ordered, so an unclamped NaN reference fails each real comparison,
// including NOT_EQUAL. The row count also serves as the upper bound that BuildDepthCompare checks
// before indexing.
const DepthCompareRow DEPTH_COMPARES[] = {
	/* NONE */ {llvm::CmpInst::FCMP_FALSE, false, false, false},
	/* GREATER */ {llvm::CmpInst::FCMP_OGT, true, false, false},
	/* EQUAL */ {llvm::CmpInst::FCMP_OEQ, false, false, false},
	/* GREATER_EQUAL */ {llvm::CmpInst::FCMP_OGE, false, true, true},
	/* LESS */ {llvm::CmpInst::FCMP_OLT, false, true, false},
	/* NOT_EQUAL */ {llvm::CmpInst::FCMP_ONE, false, false, false},
	/* LESS_EQUAL */ {llvm::CmpInst::FCMP_OLE, true, false, true},
	/* NEVER */ {llvm::CmpInst::FCMP_FALSE, false, false, false},
	/* ALWAYS */ {llvm::CmpInst::FCMP_TRUE, false, false, false},
};

/* The comparison of one entry: the reference against the texel as the
 * compare function says, folded where the clamped reference decides it. */
static llvm::Value *DepthComparison(PrecisionIRBuilder &builder, const GLSLConstantTextureEntry &entry,
                                    llvm::Value *reference)
{
	float texel = 0.0f;
	static_assert(sizeof(texel) == sizeof(entry.aui32Texel[0]), "a texel word holds a float");
	// The depth value is the first texel word, and its bits are copied to read them as a float
	// without a numeric conversion.
	memcpy(&texel, &entry.aui32Texel[0], sizeof(texel));
	const DepthCompareRow &row = DEPTH_COMPARES[entry.ui32DepthCompare];
	if (row.predicate == llvm::CmpInst::FCMP_FALSE || row.predicate == llvm::CmpInst::FCMP_TRUE)
	{
		return builder.getInt1(row.predicate == llvm::CmpInst::FCMP_TRUE);
	}
	// Applies only to clamped references, because an unclamped 1.5 is greater than a texel of 1.0.
	// The equality with 0.0f accepts negative zero as well.
	if (entry.ui8ClampReference != 0 && ((row.foldsAtOne && texel == 1.0f) || (row.foldsAtZero && texel == 0.0f)))
	{
		return builder.getInt1(row.folded);
	}
	/* The comparison holds for the exact reference: none of the builder's
	 * fast-math assumptions. */
	llvm::IRBuilderBase::FastMathFlagGuard guard(builder);
	builder.clearFastMathFlags();
	llvm::Type *type = reference->getType();
	if (entry.ui8ClampReference != 0)
	{
		// The maximum comes first, and maxnum returns its other operand for a NaN, so a NaN
		// reference is clamped to 0.0. That agrees with the folded answers above, which assume a
		// reference between 0 and 1.
		reference = builder.CreateMinNum(builder.CreateMaxNum(reference, llvm::ConstantFP::get(type, 0.0)),
		                                 llvm::ConstantFP::get(type, 1.0));
	}
	llvm::Value *comparison = builder.CreateFCmp(row.predicate, reference, llvm::ConstantFP::get(type, texel));
	for (llvm::Value *value : {reference, comparison})
	{
		// An unclamped reference is the function's argument, not an instruction, and carries no
		// flags to clear.
		if (auto *instruction = llvm::dyn_cast<llvm::Instruction>(value))
		{
			instruction->copyFastMathFlags(llvm::FastMathFlags());
		}
	}
	return comparison;
}

// Answers with the comparison of the matching entry, the last one winning on duplicates. Entries
// without a compare function are passed over silently, whatever their mask.
bool TextureState::BuildDepthCompare()
{
	llvm::Function *function = Declared(ZUL_ID_TexDataDepthComp, "", i1, {i32, llvm::Type::getFloatTy(context)});
	if (function == nullptr)
	{
		return false;
	}
	PrecisionIRBuilder &builder = StartBody(function);
	llvm::Value *running = llvm::UndefValue::get(i1);
	for (uint32_t i = 0; i < ConstantCount(); i++)
	{
		const GLSLConstantTextureEntry &entry = settings.psConstantTextures[i];
		if (entry.ui32DepthCompare == GLSL_DEPTH_COMPARE_NONE)
		{
			continue;
		}
		/* A comparison needs the whole texel constant; a compare function
		 * the table does not define is the caller's error too. */
		if (entry.ui8ComponentMask != ALL_COMPONENTS || entry.ui32DepthCompare >= std::size(DEPTH_COMPARES))
		{
			Report();
			continue;
		}
		const uint32_t id = Resolve(entry.pszSamplerName);
		if (id == 0)
		{
			continue;
		}
		llvm::Value *comparison = DepthComparison(builder, entry, function->getArg(1));
		running = builder.CreateSelect(IdEquals(function, id), comparison, running);
	}
	builder.CreateRet(running);
	return true;
}

// Written only when the module also has the data query, as BuildGetMapping in turn requires this
// one, since neither answer is of use alone.
bool TextureState::BuildHasMapping()
{
	llvm::Function *function = Declared(ZUL_ID_HasAutoPLSMapping, "", i1, {i32});
	if (function == nullptr || module.getFunction(GetZULIntrinsicName(context, ZUL_ID_GetAutoPLSMapping)) == nullptr)
	{
		return false;
	}
	PrecisionIRBuilder &builder = StartBody(function);
	llvm::Value *running =
		AnyOf(function, MappingCount(), [this](uint32_t i) { return settings.psAutoPixelLocal[i].pszSamplerName; });
	/* Constant data wins over the mapping. */
	if (llvm::Function *constant = module.getFunction(GetZULIntrinsicName(context, ZUL_ID_HasConstantTexData)))
	{
		// The call is built only for the expected signature, as a mismatched one would give
		// invalid IR. Component 0 is a filler that the plain query's body ignores.
		if (constant->getFunctionType() == llvm::FunctionType::get(i1, {i32, i32}, false))
		{
			llvm::Value *has = builder.CreateCall(constant, {function->getArg(0), llvm::ConstantInt::get(i32, 0)});
			running = builder.CreateSelect(running, builder.CreateNot(has), builder.getFalse());
		}
	}
	builder.CreateRet(running);
	return true;
}

// Finds the module global whose resource record carries the sampler's id and derives the mode from
// its component type and record flags. Float gives 0 or 1, signed integers 4 or 6, and other
// integers 5 or 7, the first of each pair being for direct reads. With no matching global the
// answer is 1, the same as for a float that is not read directly.
uint32_t TextureState::UnpackMode(uint32_t id)
{
	for (llvm::GlobalVariable &global : module.globals())
	{
		const GLSLResourceRecord *record =
			FindResourceRecord(*lowering.resourceTable, StripInternalNamePrefix(global.getName()));
		if (record == nullptr || record->symbolId != id)
		{
			continue;
		}
		/* The sampler's global holds the pair the suffix names; a suffix
		 * the map does not know is taken as a float texture. */
		const SamplerSuffixInfo *suffix = LookupSamplerSuffixInfo(global.getValueType());
		const uint32_t component = suffix != nullptr ? suffix->componentType : SAMPLER_COMPONENT_FLOAT;
		const bool isInteger = component != SAMPLER_COMPONENT_FLOAT;
		const bool isSigned = component == SAMPLER_COMPONENT_INT;
		// The whole flags word must equal the constant. A record with further bits set does not
		// count as direct.
		const bool direct = record->flags == DIRECT_UNPACK_FLAGS;
		if (!isInteger)
		{
			return direct ? 0 : 1;
		}
		if (isSigned)
		{
			return direct ? 4 : 6;
		}
		return direct ? 5 : 7;
	}
	return 1;
}

// Emits one unpack per entry and selects among the results by id, so each unpack stands in the
// body until folding removes those not chosen. On duplicates the last entry wins.
bool TextureState::BuildGetMapping()
{
	llvm::Function *function = Declared(ZUL_ID_GetAutoPLSMapping, "", words, {i32});
	if (function == nullptr || module.getFunction(GetZULIntrinsicName(context, ZUL_ID_HasAutoPLSMapping)) == nullptr)
	{
		return false;
	}
	PrecisionIRBuilder &builder = StartBody(function);
	llvm::Value *running = llvm::UndefValue::get(words);
	for (uint32_t i = 0; i < MappingCount(); i++)
	{
		const GLSLAutoPixelLocalMapping &entry = settings.psAutoPixelLocal[i];
		const uint32_t id = Resolve(entry.pszSamplerName);
		if (id == 0)
		{
			// Discards what earlier entries built, matching BuildHasMapping, whose AnyOf also
			// turns undefined on a name that fails. The return below is still emitted, so the
			// function stays complete.
			running = llvm::UndefValue::get(words);
			break;
		}
		const UnpackFormat &format =
			UNPACK_FORMATS[entry.ui32StorageFormat < std::size(UNPACK_FORMATS) ? entry.ui32StorageFormat : 0];
		llvm::Value *value = CallZULIntrinsic(
			builder, ZUL_ID_PixelUnpack, words,
			{llvm::ConstantInt::get(i32, entry.ui32StorageWord), llvm::ConstantInt::get(i32, UnpackMode(id)),
		     llvm::ConstantInt::get(i32, format.formatClass), llvm::ConstantInt::get(i32, format.isSigned)},
			"", false);
		if (value == nullptr)
		{
			// Without an unpack call the chain ends here, and the entries handled so far keep
			// their values.
			break;
		}
		running = builder.CreateSelect(IdEquals(function, id), value, running);
	}
	builder.CreateRet(running);
	return true;
}

// True for a listed sampler that has neither constant data nor a mapping. Each of the two
// exclusions is added only if its query function is present with the expected type, so a module
// without them still gets a valid body.
bool TextureState::BuildScreenSpace()
{
	llvm::Function *function = Declared(ZUL_ID_HasScreenSpaceCoords, "", i1, {i32});
	if (function == nullptr)
	{
		return false;
	}
	PrecisionIRBuilder &builder = StartBody(function);
	llvm::Value *running =
		AnyOf(function, ScreenSpaceCount(), [this](uint32_t i) { return settings.ppszScreenSpaceSamplers[i]; });
	llvm::Value *samplerId = function->getArg(0);
	/* Constant data and a pixel-local mapping both win over the position. */
	if (llvm::Function *constant = module.getFunction(GetZULIntrinsicName(context, ZUL_ID_HasConstantTexData)))
	{
		if (constant->getFunctionType() == llvm::FunctionType::get(i1, {i32, i32}, false))
		{
			running = builder.CreateAnd(
				running, builder.CreateNot(builder.CreateCall(constant, {samplerId, llvm::ConstantInt::get(i32, 0)})));
		}
	}
	if (llvm::Function *mapping = module.getFunction(GetZULIntrinsicName(context, ZUL_ID_HasAutoPLSMapping)))
	{
		if (mapping->getFunctionType() == llvm::FunctionType::get(i1, {i32}, false))
		{
			running = builder.CreateAnd(running, builder.CreateNot(builder.CreateCall(mapping, {samplerId})));
		}
	}
	builder.CreateRet(running);
	return true;
}

// Returns whether any body was written, which tells the caller that the module changed. A table
// whose array is absent counts as empty, so its group is skipped while the other groups are still
// built.
bool TextureState::BuildBodies()
{
	/* Reported here, once: the bodies are built whenever the
	 * specialisation is on, the rewrite only without index propagation. */
	if ((settings.ui32ConstantTextureCount != 0 && settings.psConstantTextures == nullptr) ||
	    (settings.ui32AutoPixelLocalCount != 0 && settings.psAutoPixelLocal == nullptr) ||
	    (settings.ui32ScreenSpaceSamplerCount != 0 && settings.ppszScreenSpaceSamplers == nullptr))
	{
		Report();
	}
	bool built = false;
	if (ConstantCount() != 0)
	{
		// The compound assignment evaluates its right side even when the flag is already true, so
		// every builder runs. A short-circuit OR would stop at the first success and leave the
		// other queries as bare declarations.
		built |= BuildHasConstant(false);
		built |= BuildHasConstant(true);
		built |= BuildGetConstant(false);
		built |= BuildGetConstant(true);
		built |= BuildConstantMask();
		built |= BuildDepthCompare();
	}
	if (MappingCount() != 0)
	{
		built |= BuildHasMapping();
		built |= BuildGetMapping();
	}
	if (ScreenSpaceCount() != 0)
	{
		built |= BuildScreenSpace();
	}
	return built;
}

} // namespace

// Run this before BuildTextureStateBodies, because the bodies are written only for queries the
// module already declares. It reports no table errors itself.
void SpecialiseTextureSamples(ShaderStageLowering &lowering, llvm::Module &module)
{
	TextureState state(lowering, module);
	state.RewriteSamples();
}

// Completes the queries from the tables in the lowering's settings. On a second run, functions
// that already have bodies are left alone, though errors in the tables can be counted again.
bool BuildTextureStateBodies(ShaderStageLowering &lowering, llvm::Module &module)
{
	TextureState state(lowering, module);
	return state.BuildBodies();
}
