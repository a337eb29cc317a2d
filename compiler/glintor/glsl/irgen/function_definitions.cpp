/*
 * Function definition translation. Definitions arrive callee first, main
 * last, so a call always finds its callee's LLVM function in nodeValues.
 * A user function receives, besides its GLSL parameters, a pointer to each
 * variable that lives in an alloca of the entry function, and a hidden
 * sampler container per parameter with opaque members.
 */
#include "glsl/irgen/function_definitions.h"

#include <string>
#include <vector>

#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_node.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "passes/sampler_image.h"

// Joins the GLSL parameter's index and the function's name in the name of a hidden container
// argument: parameter 1 of "shade" gives "1_smpc_shade".
const char *const GLSL_SAMPLER_CONTAINER_PARAMETER_TAG = "_smpc_";

namespace
{

// IsAnchorCall recognises the call by this callee name alone, and OrderEntryBlock depends on it to
// place the other prologue instructions.
constexpr const char kAnchorPointerName[] = "ZUL::AnchorPtr";
/* Arrays up to this many elements are cheap enough to pass by value. */
constexpr uint64_t kByValueArrayElements = 10;

/* One LLVM parameter of a user function, in the order of the list. */
struct ParameterSlot
{
	// The finished list holds the groups in this order, and a slot's position is its LLVM argument
	// number, so a call has to pass its arguments in the same order.
	enum Group
	{
		GLSL_PARAMETER,   /* a GLSL parameter; id is its symbol */
		ENTRY_VARIABLE,   /* a variable of main's allocas; id is its symbol */
		SAMPLER_CONTAINER /* id is the index of the GLSL parameter it serves */
	} group;
	uint32_t id;
	llvm::Type *type;
};

// Multiplies all dimensions, counting an unsized one as 1; a type without dimensions also gives 1.
// For example, [4][3] gives 12, which is over the by-value limit although neither dimension is.
uint64_t ArrayElementCount(const GLSLFullySpecifiedType &type)
{
	uint64_t count = 1;
	for (uint32_t i = 0; i < type.ui32ArrayDimensionCount; i++)
	{
		count *= type.pi32ArraySizes[i] > 0 ? static_cast<uint64_t>(type.pi32ArraySizes[i]) : 1u;
	}
	return count;
}

/* The LLVM type of one GLSL parameter; *container gets the hidden
 * container type of a parameter with opaque members. Null after a
 * failure. */
llvm::Type *ConvertParameterType(AST_Translator &translator, uint32_t id, GLSLVariableSymbol &parameter,
                                 bool &forcesInlining, llvm::Type *&container)
{
	GLSLFullySpecifiedType &glslType = parameter.sType;
	const uint32_t specifier = glslType.eTypeSpecifier;
	// Returns before the direction and array rules below, so a counter is a plain pointer to a
	// 32-bit integer in buffer space whatever its qualifiers.
	if (specifier == GLSL_TYPE_ATOMIC_UINT)
	{
		forcesInlining = true;
		return llvm::Type::getInt32PtrTy(translator.context, GLSL_AS_BUFFER);
	}
	bool opaque = false;
	llvm::Type *type = translator.typeConverter->ConvertVariableType(glslType, 0, &opaque);
	if (type == nullptr)
	{
		return nullptr;
	}
	// A lone sampler or image is passed as a pointer into uniform space. Such a pointer has to be
	// traced to its declaration, which is why the function is marked for inlining.
	const uint32_t kind = ClassifySamplerImageType(type);
	if (kind == SAMPLER_IMAGE_CLASS_SAMPLER || kind == SAMPLER_IMAGE_CLASS_IMAGE)
	{
		type = type->getPointerTo(GLSL_AS_UNIFORM);
		forcesInlining = true;
	}
	else if (opaque && specifier == GLSL_TYPE_STRUCT)
	{
		/* A struct with sampler or image members: the opaque members travel
		 * in a hidden container, the rest in the struct. */
		if (translator.addressSpaceInfo.GetTypeSizeInDwords(type) == 0)
		{
			type = llvm::Type::getInt32Ty(translator.context);
		}
		container = DeclareSamplerContainer(translator, id, &parameter);
		if (container == nullptr)
		{
			return nullptr;
		}
		forcesInlining = true;
	}
	// Classified again because the branches above may have replaced the type. A pair passes its
	// specifier in the sampler or the image position and 0 in the other.
	if (ClassifySamplerImageType(type) == SAMPLER_IMAGE_CLASS_PAIR)
	{
		const bool sampler = specifier >= GLSL_TYPE_FIRST_SAMPLER && specifier <= GLSL_TYPE_LAST_SAMPLER;
		const bool image = specifier >= GLSL_TYPE_FIRST_IMAGE && specifier <= GLSL_TYPE_LAST_IMAGE;
		type = translator.typeConverter->GetSamplerImagePairLocalType(sampler ? specifier : 0, image ? specifier : 0,
		                                                              ExtendedPairType(translator, specifier));
	}
	const uint32_t direction = glslType.eParameterDirection;
	// Structs, written parameters and large arrays go by pointer to private memory. An array of 10
	// elements still goes by value, one of 11 does not.
	if (specifier == GLSL_TYPE_STRUCT || direction == GLSL_PARAMETER_OUT || direction == GLSL_PARAMETER_INOUT ||
	    (glslType.ui32ArrayDimensionCount != 0 && ArrayElementCount(glslType) > kByValueArrayElements))
	{
		type = type->getPointerTo(GLSL_AS_PRIVATE);
	}
	return type;
}

/* The parameter list of a user function, with the inlining it forces and
 * its size in words; false after a failure. */
bool BuildParameterList(AST_Translator &translator, const GLSLFunctionSymbol &function,
                        std::vector<ParameterSlot> &slots, uint32_t &inlining, uint32_t &words)
{
	// Kept apart while the parameters are walked, so that the containers can follow the entry
	// variables at the end of the list.
	std::vector<ParameterSlot> containers;
	for (uint32_t i = 0; i < function.ui32ParameterCount; i++)
	{
		const uint32_t id = function.pui32ParameterIds[i];
		auto *parameter = static_cast<GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(id));
		if (parameter == nullptr || parameter->eKind != GLSL_SYMBOL_VARIABLE)
		{
			return false;
		}
		bool forces = false;
		llvm::Type *container = nullptr;
		llvm::Type *type = ConvertParameterType(translator, id, *parameter, forces, container);
		if (type == nullptr)
		{
			return false;
		}
		if (forces)
		{
			// One such parameter is enough, and no later one lowers the setting again. It also
			// overrides a pipeline mode that forbids inlining.
			inlining = GLSL_INLINING_ALWAYS;
		}
		// Counts the type as passed, so a large array sent by pointer costs only the pointer.
		// Entry variables and containers are not counted.
		words += translator.addressSpaceInfo.GetTypeSizeInDwords(type);
		slots.push_back({ParameterSlot::GLSL_PARAMETER, id, type});
		if (container != nullptr)
		{
			/* Named from its own parameter, so two parameters of one
			 * struct type keep two containers apart. */
			containers.push_back({ParameterSlot::SAMPLER_CONTAINER, i, container->getPointerTo(GLSL_AS_PRIVATE)});
		}
	}
	// Every user function gets a pointer to each of these variables, whether its body uses it or
	// not. The map's iteration order fixes the argument order, so the map must not gain entries
	// between a definition and its calls.
	for (const auto &[id, value] : translator.symbolValues)
	{
		auto *variable = static_cast<GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(id));
		if (variable == nullptr || variable->eKind != GLSL_SYMBOL_VARIABLE)
		{
			return false;
		}
		llvm::Type *type = translator.typeConverter->ConvertVariableType(variable->sType, variable->i32OuterArraySize);
		if (type == nullptr)
		{
			return false;
		}
		slots.push_back({ParameterSlot::ENTRY_VARIABLE, id, type->getPointerTo(GLSL_AS_PRIVATE)});
	}
	slots.insert(slots.end(), containers.begin(), containers.end());
	return true;
}

/* Creates the LLVM function of a user function and binds its parameters;
 * null after a failure. */
llvm::Function *CreateUserFunction(AST_Translator &translator, const GLSLFunctionSymbol &function, uint32_t &inlining)
{
	// Builds the parameter list, settles the inlining, creates the function and leaves the builder
	// in its new entry block. The inlining value is only ever raised to "always" here; the caller
	// turns it into an attribute.
	if (translator.stage == GLSL_SHADER_TESSELLATION_CONTROL || translator.stage == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		inlining = GLSL_INLINING_ALWAYS;
	}
	std::vector<ParameterSlot> slots;
	uint32_t words = 0;
	if (!BuildParameterList(translator, function, slots, inlining, words))
	{
		return nullptr;
	}
	GLSLFullySpecifiedType returnType = function.sReturnType;
	llvm::Type *result = translator.typeConverter->ConvertVariableType(returnType, 0);
	if (result == nullptr)
	{
		return nullptr;
	}
	if (result->isArrayTy())
	{
		inlining = GLSL_INLINING_ALWAYS;
	}
	else if (inlining == GLSL_INLINING_DEFAULT && words > translator.privateState->sPipeline.ui32ParameterSizeLimit)
	{
		// Size matters only in the default mode. With a limit of 16 words, 16 words remain a call
		// and 17 force inlining.
		inlining = GLSL_INLINING_ALWAYS;
	}

	std::vector<llvm::Type *> types;
	for (const ParameterSlot &slot : slots)
	{
		types.push_back(slot.type);
	}
	const std::string name = function.pszName != nullptr ? function.pszName : "";
	// LLVM renames a function whose name is already taken in the module, so calls must find it
	// through nodeValues and not by its GLSL name.
	llvm::Function *created =
		llvm::Function::Create(llvm::FunctionType::get(result, types, false), llvm::GlobalValue::PrivateLinkage,
	                           translator.module.getDataLayout().getProgramAddressSpace(), name, &translator.module);
	PrecisionIRBuilder &builder = translator.builder;
	for (size_t i = 0; i < slots.size(); i++)
	{
		llvm::Argument *argument = created->getArg(static_cast<unsigned>(i));
		ValueInfo &info = builder.GetOrCreateValueInfo(argument);
		// Clears whatever was recorded for this argument before giving it the builder's current
		// fast-math flags and precision.
		info = ValueInfo();
		info.fastMath = builder.getFastMathFlags();
		info.lowPrecision = builder.LowPrecision();
		const ParameterSlot &slot = slots[i];
		switch (slot.group)
		{
		case ParameterSlot::GLSL_PARAMETER:
			translator.nodeValues[slot.id] = argument;
			break;
		case ParameterSlot::ENTRY_VARIABLE:
			// While this body is translated, the variable's symbol leads to the argument instead
			// of main's alloca. TranslateFunctionDefinition undoes this once the body is finished.
			translator.nodeValues[slot.id] = argument;
			argument->setName(translator.symbolValues[slot.id]->getName());
			break;
		case ParameterSlot::SAMPLER_CONTAINER:
			// The container is not entered in nodeValues; its name is what ties it to the GLSL
			// parameter.
			argument->setName(std::to_string(slot.id) + GLSL_SAMPLER_CONTAINER_PARAMETER_TAG + name);
			break;
		}
	}
	builder.SetInsertPoint(builder.CreateBlock(created));
	return created;
}

// Ends the block the builder stands in, which must still be open. Control that runs off the end of
// a non-void function returns an undefined value.
void CloseFunction(AST_Translator &translator, llvm::Function &function)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Type *result = function.getReturnType();
	if (!result->isVoidTy())
	{
		builder.CreateRet(llvm::UndefValue::get(result));
		return;
	}
	llvm::ReturnInst *ret = builder.CreateRetVoid();
	if (translator.translatingMain)
	{
		// Main's closing return joins the recorded returns before the entry function's epilogue is
		// built.
		translator.mainReturns.push_back(ret);
	}
}

// An indirect call has no known callee and does not count.
bool IsAnchorCall(const llvm::Instruction &instruction)
{
	const auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
	const llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	return callee != nullptr && callee->getName() == kAnchorPointerName;
}

/* The pointee of a volatile-buffer access that must be split, or null. */
llvm::Type *SplitPointee(const llvm::Value *pointer)
{
	// Only vectors, arrays and structs in volatile-buffer space qualify. A scalar access gives
	// null and is left whole.
	llvm::Type *type = pointer->getType()->getScalarType();
	auto *pointerType = llvm::dyn_cast<llvm::PointerType>(type);
	if (pointerType == nullptr || pointerType->getAddressSpace() != GLSL_AS_VOLATILE_BUFFER)
	{
		return nullptr;
	}
	llvm::Type *pointee = pointerType->getPointerElementType();
	return pointee->isArrayTy() || pointee->isStructTy() || pointee->isVectorTy() ? pointee : nullptr;
}

// Expects a type that SplitPointee accepted: what is neither vector nor array is taken to be a
// struct, and a struct of a vec4 and a float counts 2.
uint32_t ElementCount(llvm::Type *type)
{
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		return vector->getNumElements();
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		return static_cast<uint32_t>(array->getNumElements());
	}
	return type->getStructNumElements();
}

} // namespace

// Finds or creates the LLVM function, translates the body, closes it, and then reorders and splits
// the finished code. User functions borrow main's variable bindings for the time of their body.
void TranslateFunctionDefinition(AST_Translator &translator, GLSLSyntaxNode *node)
{
	const uint32_t mode = translator.privateState->sPipeline.ui32InliningMode;
	translator.translatingMain = false;
	auto *symbol = static_cast<const GLSLFunctionSymbol *>(
		LookupSymbol(translator.privateState, translator.symbolTable, node->ui32SymbolId, true, GLSL_SYMBOL_FUNCTION));
	translator.currentFunctionSymbol = symbol;
	if (symbol == nullptr)
	{
		/* The lookup counted the error; nothing of the definition can be
		 * built without its symbol. */
		translator.failed = true;
		return;
	}
	// A function with no visits gets no LLVM function and no entry in nodeValues.
	if (symbol->ui32VisitCount == 0)
	{
		return;
	}
	PrecisionIRBuilder &builder = translator.builder;
	uint32_t inlining = mode;
	llvm::Function *function;
	if (node == translator.parseContext->psEntryPoint)
	{
		translator.translatingMain = true;
		// Main's LLVM function must already exist under the configured name and have an entry
		// block; its code is appended to that block.
		function = translator.module.getFunction(translator.options->entryFunction);
		builder.SetInsertPoint(&function->getEntryBlock());
	}
	else
	{
		function = CreateUserFunction(translator, *symbol, inlining);
		if (function == nullptr)
		{
			translator.Fail();
			return;
		}
	}
	builder.currentFunction = function;
	translator.nodeValues[node->ui32SymbolId] = function;
	if (translator.translatingMain)
	{
		translator.EnterMain();
	}
	// Stops at the first failure, but the steps after the loop still run, so they have to cope
	// with a partly translated body.
	for (uint32_t i = 0; i < node->ui32ChildCount && !translator.failed; i++)
	{
		if (node->ppsChildren[i] != nullptr)
		{
			TranslateStatement(translator, node->ppsChildren[i]);
		}
	}
	translator.FinishFunctionBody();
	CloseFunction(translator, *function);
	if (translator.translatingMain && !translator.failed)
	{
		BuildEntryFunctionEpilogue(translator);
	}
	else
	{
		/* The function's hidden parameters stood for main's variables; from
		 * here on the variables are main's own storage again (a null entry
		 * would make main read and write them as nothing). */
		for (const auto &entry : translator.symbolValues)
		{
			translator.nodeValues[entry.first] = entry.second;
		}
		// Tested first, so inlining forced by a parameter, the stage or the result type wins over
		// a mode that forbids it. The default mode adds no attribute and leaves the choice to
		// LLVM.
		if (inlining == GLSL_INLINING_ALWAYS)
		{
			function->addFnAttr(llvm::Attribute::AlwaysInline);
		}
		else if (inlining == GLSL_INLINING_NEVER || mode == GLSL_INLINING_NEVER)
		{
			function->addFnAttr(llvm::Attribute::NoInline);
		}
	}
	// Both passes need the complete body: translation can add allocas and prologue code late, and
	// the split must also see accesses made by the epilogue.
	OrderEntryBlock(*function);
	SplitAddressSpace11Accesses(translator, *function);
	builder.currentFunction = nullptr;
}

// Moves allocas to the top of the entry block, then the prologue, then everything else in its old
// order. For example, "x, alloca, p, anchor, q, ret" becomes "alloca, p, q, anchor, x, ret" when p
// and q are prologue instructions.
void OrderEntryBlock(llvm::Function &function)
{
	if (function.empty())
	{
		return;
	}
	llvm::BasicBlock &entry = function.getEntryBlock();
	// Instructions are collected first and moved later, since moving them during the walk would
	// disturb the iteration.
	std::vector<llvm::Instruction *> allocas;
	std::vector<llvm::Instruction *> prologue;
	llvm::Instruction *split = nullptr;
	for (llvm::Instruction &instruction : entry)
	{
		if (llvm::isa<llvm::AllocaInst>(instruction))
		{
			allocas.push_back(&instruction);
		}
		else if (IsPrologue(instruction))
		{
			prologue.push_back(&instruction);
		}
		else if (split == nullptr)
		{
			// The first instruction that is neither alloca nor prologue is the fixed point. It
			// stays in place, and the others are moved in front of it.
			split = &instruction;
		}
	}
	if (split == nullptr)
	{
		/* A block without a terminator: there is nothing to order against. */
		return;
	}
	for (llvm::Instruction *alloca : allocas)
	{
		alloca->moveBefore(split);
	}
	llvm::Instruction *cursor = split;
	for (llvm::Instruction *instruction : prologue)
	{
		instruction->moveBefore(cursor);
		if (IsAnchorCall(*instruction))
		{
			// Prologue instructions that came after the anchor call now go above it, so they must
			// not use its result.
			cursor = instruction;
		}
	}
}

// Replaces each load or store of a whole vector, array or struct in volatile-buffer space by one
// access per element, keeping volatility and atomic ordering.
void SplitAddressSpace11Accesses(AST_Translator &translator, llvm::Function &function)
{
	// Gathered before any rewriting, because the rewrite erases the original instructions from the
	// blocks walked here.
	std::vector<llvm::LoadInst *> loads;
	std::vector<llvm::StoreInst *> stores;
	for (llvm::BasicBlock &block : function)
	{
		for (llvm::Instruction &instruction : block)
		{
			if (auto *load = llvm::dyn_cast<llvm::LoadInst>(&instruction))
			{
				if (SplitPointee(load->getPointerOperand()) != nullptr)
				{
					loads.push_back(load);
				}
			}
			else if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
			{
				if (SplitPointee(store->getPointerOperand()) != nullptr)
				{
					stores.push_back(store);
				}
			}
		}
	}
	if (loads.empty() && stores.empty())
	{
		return;
	}
	PrecisionIRBuilder &builder = translator.builder;
	// Puts the builder back at its former position when the function returns.
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	const llvm::DataLayout &layout = translator.module.getDataLayout();
	for (llvm::LoadInst *load : loads)
	{
		llvm::Value *pointer = load->getPointerOperand();
		llvm::Type *type = SplitPointee(pointer);
		builder.SetInsertPoint(load);
		llvm::Value *value = llvm::UndefValue::get(type);
		for (uint32_t i = 0; i < ElementCount(type); i++)
		{
			// The first index steps through the pointer to the aggregate itself, the second
			// selects element i. The same form serves vectors, arrays and structs.
			llvm::Value *element = builder.CreateGEP(type, pointer, {builder.getInt32(0), builder.getInt32(i)});
			builder.CopyValueInfo(pointer, element);
			llvm::LoadInst *part = builder.LoadValue(element, load->isVolatile());
			part->setAtomic(load->getOrdering(), load->getSyncScopeID());
			// Each part is aligned for its own type, since the alignment of the whole access need
			// not hold for an element further in.
			part->setAlignment(layout.getABITypeAlign(part->getType()));
			// LLVM has separate instructions for vectors and for aggregates, so the type decides
			// how the parts are put together again.
			value = type->isVectorTy() ? builder.CreateInsertElement(value, part, builder.getInt32(i))
			                           : builder.CreateInsertValue(value, part, i);
		}
		// Users have to take the rebuilt value first; LLVM does not allow erasing an instruction
		// that still has uses.
		load->replaceAllUsesWith(value);
		load->eraseFromParent();
	}
	for (llvm::StoreInst *store : stores)
	{
		llvm::Value *pointer = store->getPointerOperand();
		// Read only now, after the loads are rewritten: a store that copies a split load finds the
		// rebuilt value here and not the erased load.
		llvm::Value *value = store->getValueOperand();
		llvm::Type *type = SplitPointee(pointer);
		builder.SetInsertPoint(store);
		for (uint32_t i = 0; i < ElementCount(type); i++)
		{
			llvm::Value *element = builder.CreateGEP(type, pointer, {builder.getInt32(0), builder.getInt32(i)});
			builder.CopyValueInfo(pointer, element);
			llvm::Value *part = type->isVectorTy() ? builder.CreateExtractElement(value, builder.getInt32(i))
			                                       : builder.CreateExtractValue(value, i);
			llvm::StoreInst *partStore = builder.StoreValue(part, element, store->isVolatile());
			partStore->setAtomic(store->getOrdering(), store->getSyncScopeID());
			partStore->setAlignment(layout.getABITypeAlign(part->getType()));
		}
		// A store has no result, so it can go once its parts are written. With zero elements it
		// simply disappears, just as such a load becomes undefined.
		store->eraseFromParent();
	}
}
