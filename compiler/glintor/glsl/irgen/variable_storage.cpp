/*
 * Variable storage and block-local promotion.
 */
#include "glsl/irgen/variable_storage.h"

#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/parse/parse_context.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"

namespace
{

/* Fast-math flags as the bits of LLVM's flag word. */
constexpr uint32_t FAST_MATH_REASSOC = 0x1;
constexpr uint32_t FAST_MATH_NO_NANS = 0x2;
constexpr uint32_t FAST_MATH_NO_INFS = 0x4;
constexpr uint32_t FAST_MATH_NO_SIGNED_ZEROS = 0x8;
constexpr uint32_t FAST_MATH_RECIPROCAL = 0x10;
constexpr uint32_t FAST_MATH_CONTRACT = 0x20;
constexpr uint32_t FAST_MATH_APPROX_FUNC = 0x40;
// 0xDA is 0x80 + 0x40 + 0x10 + 0x08 + 0x02. FlagsOf does not read 0x80, so that bit has no effect
// in either constant.
const uint32_t PRECISE_FLAGS = 0xDA; /* no reassociation, no contraction, no no-infs */
const uint32_t DEFAULT_FLAGS = 0xFB; /* no no-infs */

const uint32_t GLOBAL_SCOPE_LEVEL = 0;
const uint32_t STAGE_TESSELLATION_CONTROL = 4;
// Range metadata excludes its upper bound, so a range ending here covers 0 to 2147483646.
const int32_t RANGE_UNBOUNDED = 2147483647;

/* Built-ins whose values count from 0 and are never negative. */
constexpr uint32_t kCountingBuiltins[] = {104, 105, 106, 107, 112, 121, 137, 138, 139, 147, 148, 149, 157, 181};

// The inverse of FlagsOf for the seven named bits, which lets flag sets be combined with plain
// masks.
uint32_t WordOf(llvm::FastMathFlags flags)
{
	return (flags.allowReassoc() ? FAST_MATH_REASSOC : 0) | (flags.noNaNs() ? FAST_MATH_NO_NANS : 0) |
	       (flags.noInfs() ? FAST_MATH_NO_INFS : 0) | (flags.noSignedZeros() ? FAST_MATH_NO_SIGNED_ZEROS : 0) |
	       (flags.allowReciprocal() ? FAST_MATH_RECIPROCAL : 0) | (flags.allowContract() ? FAST_MATH_CONTRACT : 0) |
	       (flags.approxFunc() ? FAST_MATH_APPROX_FUNC : 0);
}

llvm::FastMathFlags FlagsOf(uint32_t word)
{
	llvm::FastMathFlags flags;
	flags.setAllowReassoc(word & FAST_MATH_REASSOC);
	flags.setNoNaNs(word & FAST_MATH_NO_NANS);
	flags.setNoInfs(word & FAST_MATH_NO_INFS);
	flags.setNoSignedZeros(word & FAST_MATH_NO_SIGNED_ZEROS);
	flags.setAllowReciprocal(word & FAST_MATH_RECIPROCAL);
	flags.setAllowContract(word & FAST_MATH_CONTRACT);
	flags.setApproxFunc(word & FAST_MATH_APPROX_FUNC);
	return flags;
}

// Gives null when there is no initialiser, or when it is not a const variable with a stored value;
// the callers then begin with an undefined value or an alloca without an initial one. The words
// are read in the member order of the initialiser's own struct.
llvm::Constant *InitialValue(AST_Translator &translator, GLSLVariableSymbol *symbol, llvm::Type *type)
{
	if (symbol->ui32InitialiserId == 0)
	{
		return nullptr;
	}
	auto *initialiser =
		static_cast<GLSLVariableSymbol *>(GetSymbolDataById(translator.symbolTable, symbol->ui32InitialiserId));
	if (initialiser == nullptr || initialiser->eKind != GLSL_SYMBOL_VARIABLE ||
	    initialiser->sType.eStorageQualifier != GLSL_STORAGE_CONST || initialiser->pvConstantValue == nullptr)
	{
		return nullptr;
	}
	const uint32_t specifier = initialiser->sType.eTypeSpecifier;
	const bool boolean = specifier >= GLSL_TYPE_BOOL && specifier <= GLSL_TYPE_BVEC4;
	return BuildConstantOfGLSLType(translator, type, initialiser->sType.ui32NamedTypeId, initialiser->pvConstantValue,
	                               initialiser->ui32DataSize, boolean);
}

// Makes a constant that holds the symbol's id in place of an address: id 42 of type float becomes
// inttoptr (i32 42 to float*). It must never be loaded from or stored to directly.
// DecodeLocalPlaceholder recovers the id, and equal ids of one type give the same constant, so
// value info attached to it is found again.
llvm::Constant *Placeholder(llvm::Type *type, uint32_t symbolId)
{
	llvm::LLVMContext &context = type->getContext();
	return llvm::ConstantExpr::getIntToPtr(llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), symbolId),
	                                       llvm::PointerType::get(type, 0));
}

} // namespace

ValueInfo CurrentValueInfo(PrecisionIRBuilder &builder)
{
	ValueInfo info;
	info.fastMath = builder.getFastMathFlags();
	info.lowPrecision = builder.LowPrecision();
	return info;
}

ValueInfo ComputeVariableValueInfo(AST_Translator &translator, uint32_t symbolId, const GLSLVariableSymbol &symbol)
{
	PrecisionIRBuilder &builder = translator.builder;
	uint32_t word = builder.preciseSymbols.count(symbolId) ? PRECISE_FLAGS : DEFAULT_FLAGS;
	if (builder.assumeNoInfs)
	{
		word |= FAST_MATH_NO_INFS;
	}
	// The no-NaNs bit is replaced by the builder's setting, not merely added to: 0xFB becomes 0xF9
	// if NaNs must be respected. The built-ins tested below get the bit back, so their test has to
	// come after this line.
	word = (word & ~FAST_MATH_NO_NANS) | (builder.assumeNoNaNs ? FAST_MATH_NO_NANS : 0);
	const uint32_t builtinId = symbol.ui32BuiltInVariableId;
	if (builtinId == GLSL_BUILTIN_VAR_FRAG_COORD || builtinId == GLSL_BUILTIN_VAR_POINT_COORD ||
	    builtinId == GLSL_BUILTIN_VAR_POS_ADJUST || builtinId == GLSL_BUILTIN_VAR_TESS_COORD ||
	    builtinId == GLSL_BUILTIN_VAR_Y_MAX)
	{
		word |= FAST_MATH_NO_NANS | FAST_MATH_NO_INFS;
	}
	const uint32_t current = WordOf(builder.getFastMathFlags());
	// Reassociation and contraction are kept only if the builder currently allows both. If either
	// is off both go, which turns 0xFB into 0xDA.
	if ((current & (FAST_MATH_REASSOC | FAST_MATH_CONTRACT)) != (FAST_MATH_REASSOC | FAST_MATH_CONTRACT))
	{
		word &= ~(FAST_MATH_REASSOC | FAST_MATH_CONTRACT);
	}
	ValueInfo info;
	info.fastMath = FlagsOf(word);

	/* The patch size limit bounds both the patch vertex count and the
	 * control-shader invocation index. */
	const int32_t patchLimit =
		translator.parseContext != nullptr && translator.parseContext->psCompilerContext != nullptr
			? static_cast<int32_t>(
				  translator.parseContext->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_PATCH_VERTICES])
			: RANGE_UNBOUNDED - 1;
	int32_t low = 0;
	int32_t high = 0;
	for (uint32_t counting : kCountingBuiltins)
	{
		if (builtinId == counting)
		{
			high = RANGE_UNBOUNDED;
		}
	}
	if (builtinId == GLSL_BUILTIN_VAR_PATCH_VERTICES_IN || builtinId == GLSL_BUILTIN_VAR_PATCH_VERTICES_IN_EVALUATION)
	{
		low = 1;
		// One is added because the upper bound is exclusive: a limit of 32 gives the range 1 to
		// 32. The fallback limit is RANGE_UNBOUNDED - 1 so that this addition cannot overflow.
		high = patchLimit + 1;
	}
	else if (builtinId == GLSL_BUILTIN_VAR_INVOCATION_ID && translator.stage == STAGE_TESSELLATION_CONTROL)
	{
		high = patchLimit + 1;
	}
	else if (builtinId == GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE)
	{
		low = 1;
		high = RANGE_UNBOUNDED;
	}
	// Built-ins that matched no case still have 0 and 0 here and get no range.
	if (high > low)
	{
		llvm::MDBuilder metadata(translator.context);
		info.range = metadata.createRange(llvm::APInt(32, static_cast<uint64_t>(low)),
		                                  llvm::APInt(32, static_cast<uint64_t>(high)));
	}
	const uint32_t specifier = symbol.sType.eTypeSpecifier;
	if ((specifier >= GLSL_TYPE_FLOAT && specifier <= GLSL_TYPE_VEC4) || IsOpaqueSpecifier(specifier))
	{
		// Anything not declared high counts as low precision, including a float without a
		// precision. Types outside this test, such as integers, keep the default.
		info.lowPrecision = symbol.sType.ePrecision != GLSL_PRECISION_HIGH;
	}
	return info;
}

// Nothing is searched inside the entry function, so a caller there falls through to its next
// source of storage.
llvm::Argument *FindArgumentByName(AST_Translator &translator, const std::string &name)
{
	llvm::Function *function = translator.builder.currentFunction;
	if (function == nullptr || function->getName() == GLSL_ENTRY_FUNCTION_NAME)
	{
		return nullptr;
	}
	for (llvm::Argument &argument : function->args())
	{
		if (argument.getName() == name)
		{
			return &argument;
		}
	}
	return nullptr;
}

// Arguments of the current function win over recorded symbols of the same name.
llvm::Value *FindVariableByName(AST_Translator &translator, const std::string &name)
{
	if (llvm::Argument *argument = FindArgumentByName(translator, name))
	{
		return argument;
	}
	for (const auto &[id, value] : translator.symbolValues)
	{
		if (value != nullptr && value->getName() == name)
		{
			return value;
		}
	}
	return nullptr;
}

// Chooses one of several forms of storage and records it in nodeValues. The order of the tests
// matters: no current function comes first, then an explicit global, then shared storage, then
// promotion, and a plain alloca takes the rest. A type that cannot be converted gives null and
// records nothing.
llvm::Value *DeclareVariableStorage(AST_Translator &translator, uint32_t symbolId, GLSLVariableSymbol *symbol,
                                    uint32_t builtinId, bool makeGlobal)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Type *type = translator.typeConverter->ConvertVariableType(symbol->sType, symbol->i32OuterArraySize);
	if (type == nullptr)
	{
		return nullptr;
	}
	llvm::Constant *initial = InitialValue(translator, symbol, type);
	// Starts at a non-global level, so a scope that cannot be found is not taken for the global
	// one.
	uint32_t level = 1;
	const bool globalScope =
		GetSymbolScopeLevelById(translator.symbolTable, symbolId, &level) && level == GLOBAL_SCOPE_LEVEL;
	const bool shared = (translator.versionGate && builtinId != 0) || globalScope;
	const std::string name = MakeInternalVariableName(symbolId);
	llvm::Value *storage = nullptr;
	if (builder.currentFunction == nullptr)
	{
		storage = builder.CreateEntryAlloca(type, false, name, initial);
		translator.symbolValues[symbolId] = storage;
		translator.nodeValues[symbolId] = storage;
		return storage;
	}
	const bool promotionOff = translator.parseContext != nullptr && (translator.parseContext->ui32CompileOptions &
	                                                                 GLSL_COMPILE_OPTION_NO_LOCAL_PROMOTION) != 0;
	if (makeGlobal)
	{
		// An LLVM global without an initialiser is only a declaration, which internal linkage does
		// not allow, so an undefined value stands in.
		auto *global = new llvm::GlobalVariable(translator.module, type, false, llvm::GlobalValue::InternalLinkage,
		                                        initial != nullptr ? initial : llvm::UndefValue::get(type), name);
		builder.GetOrCreateValueInfo(global) = ComputeVariableValueInfo(translator, symbolId, *symbol);
		storage = global;
	}
	else if (shared)
	{
		// Shared storage is made once and found again by its name. The initial value is applied
		// only when it is made, so a later declaration does not reset it.
		storage = FindVariableByName(translator, name);
		if (storage == nullptr)
		{
			storage = builder.CreateEntryAlloca(type, false, name, initial);
			translator.symbolValues[symbolId] = storage;
		}
	}
	else if (builtinId == 0 && !promotionOff && translator.stage != STAGE_TESSELLATION_CONTROL && !type->isStructTy() &&
	         !type->isArrayTy())
	{
		// A promoted scalar or vector gets no memory yet. Its current value and the block where
		// that value holds are kept in pendingLocals, and MaterialiseLocal creates an alloca once
		// another block needs it.
		llvm::Value *current = initial != nullptr ? static_cast<llvm::Value *>(initial) : llvm::UndefValue::get(type);
		builder.pendingLocals[symbolId] = {builder.GetInsertBlock(), current};
		storage = Placeholder(type, symbolId);
		builder.GetOrCreateValueInfo(storage) = CurrentValueInfo(builder);
	}
	else
	{
		storage = builder.CreateEntryAlloca(type, true, name, initial);
	}
	translator.nodeValues[symbolId] = storage;
	return storage;
}

LocalPlaceholderState DecodeLocalPlaceholder(AST_Translator &translator, llvm::Value *pointer)
{
	LocalPlaceholderState state;
	auto *pointerType = llvm::dyn_cast<llvm::PointerType>(pointer->getType());
	auto *expression = llvm::dyn_cast<llvm::ConstantExpr>(pointer);
	if (pointerType == nullptr || pointerType->getAddressSpace() != 0 || expression == nullptr ||
	    expression->getOpcode() != llvm::Instruction::IntToPtr)
	{
		return state;
	}
	auto *id = llvm::dyn_cast<llvm::ConstantInt>(expression->getOperand(0));
	if (id == nullptr)
	{
		return state;
	}
	// getZExtValue needs a number that fits in 64 bits, so a wider one is mapped to an all-ones
	// id.
	state.symbolId =
		id->getValue().getActiveBits() <= 64 ? static_cast<uint32_t>(id->getZExtValue()) : static_cast<uint32_t>(-1);
	auto materialised = translator.builder.materialisedLocals.find(state.symbolId);
	if (materialised != translator.builder.materialisedLocals.end())
	{
		state.alloca = materialised->second;
	}
	else
	{
		// This says only that no alloca is known for the id. An unrelated inttoptr of a number
		// gets here too, so users must still look the id up in pendingLocals.
		state.pending = true;
	}
	return state;
}

llvm::AllocaInst *FindMaterialisedLocal(AST_Translator &translator, uint32_t symbolId)
{
	PrecisionIRBuilder &builder = translator.builder;
	auto materialised = builder.materialisedLocals.find(symbolId);
	if (materialised != builder.materialisedLocals.end())
	{
		return materialised->second;
	}
	// The caller wants memory, so a local that is still pending is given its alloca now. An id in
	// neither map gives null.
	return builder.pendingLocals.count(symbolId) ? MaterialiseLocal(translator, symbolId, nullptr) : nullptr;
}

llvm::Value *LoadLocalPlaceholder(AST_Translator &translator, llvm::Value *pointer)
{
	PrecisionIRBuilder &builder = translator.builder;
	const LocalPlaceholderState state = DecodeLocalPlaceholder(translator, pointer);
	if (state.alloca != nullptr)
	{
		return builder.LoadValue(state.alloca, false);
	}
	if (!state.pending)
	{
		return nullptr;
	}
	auto pending = builder.pendingLocals.find(state.symbolId);
	if (pending == builder.pendingLocals.end())
	{
		return nullptr; /* an inttoptr of a number that names no local */
	}
	// The recorded value holds only within its own block, where it is returned without a load.
	// With float x = 1.0 followed by a read of x inside an if body, the read is in another block,
	// so x is first moved to memory and then loaded.
	if (pending->second.block == builder.GetInsertBlock())
	{
		llvm::Value *value = pending->second.value;
		return value != nullptr
		           ? value
		           : llvm::UndefValue::get(
						 llvm::cast<llvm::PointerType>(pointer->getType())->getNonOpaquePointerElementType());
	}
	llvm::AllocaInst *alloca = MaterialiseLocal(translator, state.symbolId, nullptr);
	return alloca != nullptr ? builder.LoadValue(alloca, false) : nullptr;
}

// Null is not always a failure: a new value for the same block only updates the pending entry, and
// no memory is needed. When an alloca is returned it holds the earlier value; newValue has not
// been written, so the caller must store it.
llvm::AllocaInst *MaterialiseLocal(AST_Translator &translator, uint32_t symbolId, llvm::Value *newValue)
{
	PrecisionIRBuilder &builder = translator.builder;
	auto pending = builder.pendingLocals.find(symbolId);
	if (pending == builder.pendingLocals.end())
	{
		auto materialised = builder.materialisedLocals.find(symbolId);
		return materialised != builder.materialisedLocals.end() ? materialised->second : nullptr;
	}
	if (newValue != nullptr && pending->second.block == builder.GetInsertBlock())
	{
		pending->second.value = newValue;
		return nullptr;
	}
	// Copied because the map entry is erased before the function ends.
	const PrecisionIRBuilder::PendingLocal entry = pending->second;
	// The insert point is moved below to place the store. The guard puts it back, so the caller's
	// next instruction lands where it expects.
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	llvm::AllocaInst *alloca = builder.CreateEntryAlloca(entry.value->getType(), true);
	if (alloca == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	builder.GetOrCreateValueInfo(alloca) = CurrentValueInfo(builder);
	/* The store goes where the value became current. */
	if (auto *instruction = llvm::dyn_cast<llvm::Instruction>(entry.value))
	{
		if (llvm::isa<llvm::PHINode>(instruction))
		{
			// Phis must stay together at the top of their block, so the store goes after the whole
			// group and not right behind this one.
			builder.SetInsertPoint(instruction->getParent(), instruction->getParent()->getFirstInsertionPt());
		}
		else
		{
			builder.SetInsertPoint(instruction->getParent(), std::next(instruction->getIterator()));
		}
	}
	else if (entry.block == alloca->getParent())
	{
		// A constant or an argument has no defining instruction to follow. In the alloca's own
		// block the store must come after the alloca, since the block's first insertion point
		// could lie before it.
		builder.SetInsertPoint(entry.block, std::next(alloca->getIterator()));
	}
	else
	{
		builder.SetInsertPoint(entry.block, entry.block->getFirstInsertionPt());
	}
	builder.StoreValue(entry.value, alloca);
	// The symbol moves from one map to the other, so from here on the same placeholder decodes to
	// this alloca.
	builder.materialisedLocals[symbolId] = alloca;
	builder.pendingLocals.erase(symbolId);
	return alloca;
}

llvm::AllocaInst *DemoteParameterToLocal(AST_Translator &translator, uint32_t parameterNumber, uint32_t symbolId)
{
	PrecisionIRBuilder &builder = translator.builder;
	auto known = translator.nodeValues.find(symbolId);
	if (known != translator.nodeValues.end())
	{
		// A second call for the same symbol finds the alloca recorded by the first and changes
		// nothing.
		if (auto *alloca = llvm::dyn_cast_or_null<llvm::AllocaInst>(known->second))
		{
			return alloca;
		}
	}
	llvm::Function *function = builder.currentFunction;
	if (function == nullptr || parameterNumber >= function->arg_size())
	{
		translator.Fail();
		return nullptr;
	}
	llvm::Argument *parameter = function->getArg(parameterNumber);
	// The uses are listed before the alloca is made. The parameter is that alloca's initial value,
	// and a use created for it must not be replaced by a load; rewriting a use also changes the
	// list being walked.
	std::vector<llvm::Use *> uses;
	for (llvm::Use &use : parameter->uses())
	{
		uses.push_back(&use);
	}
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	llvm::AllocaInst *alloca = builder.CreateEntryAlloca(parameter->getType(), true, parameter->getName(), parameter);
	if (alloca == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	for (llvm::Use *use : uses)
	{
		auto *user = llvm::dyn_cast<llvm::Instruction>(use->getUser());
		if (user == nullptr)
		{
			continue;
		}
		if (auto *phi = llvm::dyn_cast<llvm::PHINode>(user))
		{
			// Nothing may stand before a phi in its block, so the load goes to the end of the
			// predecessor this operand comes from.
			llvm::BasicBlock *incoming = phi->getIncomingBlock(*use);
			builder.SetInsertPoint(incoming->getTerminator());
			use->set(builder.LoadValue(alloca, false));
			continue;
		}
		// Each use gets its own load right before it, so that it sees stores made to the local in
		// the meantime.
		builder.SetInsertPoint(user);
		use->set(builder.LoadValue(alloca, false));
	}
	translator.nodeValues[symbolId] = alloca;
	return alloca;
}
