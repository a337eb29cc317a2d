/*
 * Calls of user functions and subroutines: GLSL passes parameters by copy.
 * An in argument goes by value, or as a pointer to a fresh copy when it is
 * a struct or a large array; out and inout arguments go as pointers to
 * locals of the caller that are written back after the call. Whatever else
 * the callee takes travels in hidden trailing parameters: the variables of
 * main's allocas by name, and the sampler container of each struct
 * argument with opaque members. A subroutine call goes through one
 * generated dispatch function per subroutine type.
 */
#include <cctype>
#include <list>
#include <map>
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/calls.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/function_definitions.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/irgen/variable_storage.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"

namespace
{

/* Arrays above this many elements are passed by reference. */
constexpr uint64_t kByValueArrayElements = 10;
// The text is carried in the metadata node that MarkUnpredictable attaches.
// TranslateUserFunctionCall tests for the presence of the metadata and does not compare this
// string.
constexpr const char kUnpredictableMark[] = "enabled";

// Null when the node is null or the index is past its last child, so callers can test one result
// instead of checking the count first.
GLSLSyntaxNode *Child(GLSLSyntaxNode *node, uint32_t i)
{
	return node != nullptr && i < node->ui32ChildCount ? node->ppsChildren[i] : nullptr;
}

// Multiplies the sizes of all dimensions; a size of zero or below counts as 1, and a type with no
// dimensions gives 1. A [2][5] array gives 10, which is not above kByValueArrayElements and stays
// by value, while [3][4] gives 12 and may go by reference.
uint64_t ArrayElementCount(const GLSLFullySpecifiedType &type)
{
	uint64_t count = 1;
	for (uint32_t i = 0; i < type.ui32ArrayDimensionCount && type.pi32ArraySizes != nullptr; i++)
	{
		count *= type.pi32ArraySizes[i] > 0 ? static_cast<uint64_t>(type.pi32ArraySizes[i]) : 1u;
	}
	return count;
}

// The named type id of the node's symbol, or 0 when there is no node or no type.
// ConvertValueToType takes it as the source struct's id, next to the parameter's own.
uint32_t StructIdOf(AST_Translator &translator, GLSLSyntaxNode *node)
{
	const GLSLFullySpecifiedType *type = node != nullptr ? GetSymbolType(translator, node->ui32SymbolId) : nullptr;
	return type != nullptr ? type->ui32NamedTypeId : 0;
}

/* The arguments of one call in the callee's order, with the locals that
 * out and inout arguments are written back from. */
class CallArguments
{
  public:
	// The holder is the node whose children are the arguments. The calls have a fixed order:
	// BuildDeclared, then BuildHidden, then the LLVM call with `values`, then WriteBack.
	// BuildHidden continues from the length of `values` and needs the selections recorded by
	// BuildDeclared, and WriteBack reads the locals it made.
	CallArguments(AST_Translator &translator, const GLSLFunctionSymbol &function, GLSLSyntaxNode *holder)
		: translator(translator), builder(translator.builder), function(function), holder(holder)
	{
	}

	/* The GLSL arguments; parameterType gives the LLVM type of parameter
	 * i. False after a failure. */
	template <typename ParameterType>
	bool BuildDeclared(ParameterType parameterType)
	{
		// Appends one value per argument in parameter order, so the position in `values` equals
		// the LLVM parameter index. A failure leaves `values` partly filled, and the caller must
		// then not emit the call.
		for (uint32_t i = 0; i < function.ui32ParameterCount && i < holder->ui32ChildCount; i++)
		{
			const GLSLFullySpecifiedType &parameter = function.psParameterTypes[i];
			GLSLSyntaxNode *argument = Child(holder, i);
			llvm::Type *type = parameterType(i);
			if (argument == nullptr || type == nullptr)
			{
				return false;
			}
			llvm::Value *value = nullptr;
			if (parameter.eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT)
			{
				// An atomic counter is handed over as the address of the argument itself, whatever
				// its direction. No local is made for it, so WriteBack does not touch it.
				value = GetLValueAddress(translator, argument);
			}
			else if (parameter.eParameterDirection == GLSL_PARAMETER_OUT)
			{
				// An out parameter starts as a local with nothing stored in it, because the callee
				// is the one to write it. The argument expression is not evaluated until
				// WriteBack.
				value = Local(i, type);
			}
			else
			{
				// The size and kind only propose a reference; the callee's LLVM parameter must
				// also be a pointer. If it is not, the value takes the by-value branch below.
				const bool byReference = parameter.eParameterDirection == GLSL_PARAMETER_INOUT ||
				                         parameter.eTypeSpecifier == GLSL_TYPE_STRUCT ||
				                         ArrayElementCount(parameter) > kByValueArrayElements;
				value = ArgumentValue(i, argument, parameter);
				if (value != nullptr && byReference && type->isPointerTy())
				{
					llvm::AllocaInst *local = Local(i, type);
					llvm::Type *pointee = type->getPointerElementType();
					// One GLSL struct can have several LLVM forms, for example with padding
					// members when it was read from a block and without them as a plain local. The
					// store needs the exact pointee type, so the value is converted to the
					// callee's form first.
					if (local != nullptr && value->getType() != pointee)
					{
						value = ConvertValueToType(translator, pointee, value, parameter.ui32NamedTypeId,
						                           StructIdOf(translator, argument));
					}
					if (local != nullptr)
					{
						builder.StoreValue(value, local);
					}
					value = local;
				}
				else if (value != nullptr && value->getType() != type)
				{
					// The by-value counterpart of the conversion above: the LLVM call requires the
					// argument type to equal the parameter type exactly.
					value = ConvertValueToType(translator, type, value, parameter.ui32NamedTypeId,
					                           StructIdOf(translator, argument));
				}
			}
			if (value == nullptr)
			{
				return false;
			}
			values.push_back(value);
		}
		return !translator.failed;
	}

	/* The callee's parameters beyond the GLSL ones. */
	bool BuildHidden(llvm::Function &callee)
	{
		// Starts after the declared arguments: with two of them and a callee of four LLVM
		// parameters, this fills parameters 2 and 3. Each is looked up as a variable by its LLVM
		// name first and then read as a numbered sampler container name, so renaming the callee's
		// parameters breaks the match.
		for (size_t i = values.size(); i < callee.arg_size(); i++)
		{
			llvm::Argument *parameter = callee.getArg(static_cast<unsigned>(i));
			llvm::Value *value = FindVariableByName(translator, parameter->getName().str());
			if (value == nullptr)
			{
				value = ContainerArgument(*parameter);
			}
			if (value == nullptr || value->getType() != parameter->getType())
			{
				return false;
			}
			values.push_back(value);
		}
		return true;
	}

	/* Stores each out and inout local back into its argument expression. */
	void WriteBack(bool lookThroughConstructors)
	{
		// The map is ordered by parameter index, so the stores run from the first parameter to the
		// last. If one variable is passed to two out parameters, the later parameter's value is
		// the one that remains.
		for (const auto &[i, local] : locals)
		{
			const GLSLFullySpecifiedType &parameter = function.psParameterTypes[i];
			// Locals are also made for in structs and large in arrays passed by pointer. Those are
			// private copies, and writing them back would let the callee change the caller's
			// variable.
			if (parameter.eParameterDirection != GLSL_PARAMETER_OUT &&
			    parameter.eParameterDirection != GLSL_PARAMETER_INOUT)
			{
				continue;
			}
			GLSLSyntaxNode *target = Child(holder, i);
			if (lookThroughConstructors)
			{
				target = ThroughIdentityConstructor(target);
			}
			llvm::Value *address = GetLValueAddress(translator, target);
			if (address == nullptr)
			{
				translator.Fail();
				return;
			}
			StoreToLValue(translator, target, address, builder.LoadValue(local, false), parameter.ui32NamedTypeId);
		}
	}

	llvm::SmallVector<llvm::Value *, 8> values;

  private:
	// Makes a local of the pointee type and records it under the parameter index for WriteBack.
	// Null for a parameter type that is not a pointer, which BuildDeclared turns into a failure
	// for an out parameter.
	llvm::AllocaInst *Local(uint32_t i, llvm::Type *pointer)
	{
		if (!pointer->isPointerTy())
		{
			return nullptr;
		}
		llvm::AllocaInst *local = builder.CreateEntryAlloca(pointer->getPointerElementType(), true);
		if (local != nullptr)
		{
			locals[i] = local;
		}
		return local;
	}

	/* The argument's value. A selected struct keeps the access steps of
	 * its selection: its part of the sampler container is selected with the
	 * same index values, for an index may have side effects. */
	llvm::Value *ArgumentValue(uint32_t i, GLSLSyntaxNode *argument, const GLSLFullySpecifiedType &parameter)
	{
		// Only a struct that is not a plain symbol needs its access steps kept. For a symbol,
		// ContainerStorage finds the container from the symbol id alone.
		GLSLSyntaxNode *last = LastOfSequence(argument);
		if (parameter.eTypeSpecifier != GLSL_TYPE_STRUCT || last == nullptr || last->eKind == GLSL_NODE_SYMBOL)
		{
			return GetRValue(translator, argument, false);
		}
		/* An index may itself hold a call whose arguments keep their own. */
		const GLSLSyntaxNode *outerNode = translator.keptAccessNode;
		std::list<PendingAccessStep> outerSteps;
		// The steps of an enclosing argument are moved aside so that this selection starts with an
		// empty list; they and the enclosing node are put back below.
		outerSteps.swap(translator.keptAccess);
		translator.keptAccessNode = last;
		llvm::Value *value = GetRValue(translator, argument, false);
		translator.keptAccessNode = outerNode;
		// The order of the two swaps matters: the first moves the new steps into this argument's
		// entry, and the second then returns the enclosing argument's steps. Reversed, the entry
		// would receive the outer selection.
		selections[i].swap(translator.keptAccess);
		translator.keptAccess.swap(outerSteps);
		return value;
	}

	/* An argument list element stands as a sequence whose value is its last
	 * expression. */
	static GLSLSyntaxNode *LastOfSequence(GLSLSyntaxNode *argument)
	{
		// Follows last children down through nested sequences: (a, (b, c)) gives c. A sequence
		// without children is returned as it stands.
		while (argument != nullptr && argument->eKind == GLSL_NODE_COMMA && argument->ui32ChildCount != 0)
		{
			argument = argument->ppsChildren[argument->ui32ChildCount - 1];
		}
		return argument;
	}

	/* vec3(v) handed to an out vec3 is v itself. */
	GLSLSyntaxNode *ThroughIdentityConstructor(GLSLSyntaxNode *node)
	{
		// Looks through a single-argument constructor whose operand has the same type specifier
		// and number of array dimensions as the result. A constructor that changes the type, such
		// as vec3 of an ivec3, is returned unchanged, as is any other node.
		if (node == nullptr || node->eKind != GLSL_NODE_CALL || node->ui32ChildCount != 1)
		{
			return node;
		}
		auto *call = static_cast<const GLSLCallResultSymbol *>(translator.LookupSymbolUnchecked(node->ui32SymbolId));
		auto *called =
			call != nullptr && call->eKind == GLSL_SYMBOL_CALL_RESULT
				? static_cast<const GLSLFunctionSymbol *>(translator.LookupSymbolUnchecked(call->ui32FunctionId))
				: nullptr;
		const GLSLFullySpecifiedType *inner = GetSymbolType(translator, Child(node, 0)->ui32SymbolId);
		if (called == nullptr || called->eKind != GLSL_SYMBOL_FUNCTION || called->eClass != GLSL_FUNCTION_CONSTRUCTOR ||
		    inner == nullptr || inner->eTypeSpecifier != call->sType.eTypeSpecifier ||
		    inner->ui32ArrayDimensionCount != call->sType.ui32ArrayDimensionCount)
		{
			return node;
		}
		return Child(node, 0);
	}

	/* The hidden container of the struct argument that the parameter's
	 * name numbers: a local copy of the argument's sampler container. */
	llvm::Value *ContainerArgument(llvm::Argument &parameter)
	{
		// The name is read as decimal digits, then the container tag, then a remainder that is not
		// checked. Digits "12" before the tag select argument 12, counted from zero among the GLSL
		// arguments. A name without digits or without the tag gives null, and BuildHidden fails.
		const std::string name = parameter.getName().str();
		size_t digits = 0;
		while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits])) != 0)
		{
			digits++;
		}
		const llvm::StringRef tag(GLSL_SAMPLER_CONTAINER_PARAMETER_TAG);
		if (digits == 0 || !llvm::StringRef(name).substr(digits).startswith(tag))
		{
			return nullptr;
		}
		const auto k = static_cast<uint32_t>(std::stoul(name.substr(0, digits)));
		GLSLSyntaxNode *argument = Child(holder, k);
		llvm::Value *storage = ContainerStorage(k, argument);
		if (storage == nullptr || !parameter.getType()->isPointerTy())
		{
			return nullptr;
		}
		llvm::Type *target = parameter.getType()->getPointerElementType();
		llvm::AllocaInst *local = builder.CreateEntryAlloca(target, true);
		if (local == nullptr)
		{
			return nullptr;
		}
		// The argument's container struct can differ in type from the one the callee expects, so
		// the copy is made for the target type. This local is not entered in `locals`, so it is
		// not written back.
		llvm::Value *copy = CopyContainerStruct(translator, builder.LoadValue(storage, false), target);
		builder.StoreValue(copy, local);
		return local;
	}

	/* Where the argument's opaque members live: the module's sampler
	 * container for a struct variable, the caller's own hidden container
	 * for a struct parameter passed on whole. */
	llvm::Value *ContainerStorage(uint32_t k, GLSLSyntaxNode *argument)
	{
		// The cases are tried in order: a selected member or element uses its recorded steps, a
		// parameter of the calling function uses that function's hidden container, and other
		// symbols use the module's container.
		argument = LastOfSequence(argument);
		if (argument == nullptr)
		{
			return nullptr;
		}
		if (argument->eKind != GLSL_NODE_SYMBOL)
		{
			return SelectedContainer(k);
		}
		const uint32_t symbolId = argument->ui32SymbolId;
		if (llvm::Value *own = CallerContainer(symbolId))
		{
			return own;
		}
		llvm::GlobalVariable *container =
			translator.module.getNamedGlobal(MakeInternalName(MakeResourceName(0, false, true)));
		if (container == nullptr)
		{
			return nullptr;
		}
		auto found = translator.samplerContainers.find(symbolId);
		// A symbol with no entry yet is entered with index 0, so the address below selects the
		// container's first member for it.
		if (found == translator.samplerContainers.end())
		{
			found = translator.samplerContainers.emplace(symbolId, std::make_pair(0u, nullptr)).first;
		}
		llvm::Value *storage = builder.CreateGEPWithInfo(container, 0, found->second.first);
		builder.CopyValueInfo(container, storage);
		// The address above refers to the container, not to the struct variable. This call gives
		// the variable's own global a use at this point as well, when there is one.
		if (llvm::GlobalVariable *variable = translator.module.getNamedGlobal(MakeInternalVariableName(symbolId)))
		{
			builder.CallAnchorIntrinsic({variable->getType()}, {variable}, false);
		}
		return storage;
	}

	/* A member or element of a struct holding opaque members: its part of
	 * the container its root struct's opaque members live in, selected by
	 * the steps its value was selected by. */
	llvm::Value *SelectedContainer(uint32_t k)
	{
		// Depends on ArgumentValue having recorded steps for argument k. No entry, or an empty
		// one, gives null, and the call then fails instead of using a container from the wrong
		// place.
		const auto found = selections.find(k);
		if (found == selections.end() || found->second.empty() || translator.failed)
		{
			return nullptr;
		}
		std::list<PendingAccessStep> saved;
		// BuildContainerAccessChain takes its steps from the translator's pending list, so the
		// caller's list is set aside and restored afterwards. The recorded steps are copied in,
		// which leaves the selection intact.
		saved.swap(translator.pendingAccess);
		translator.pendingAccess = found->second;
		llvm::Value *storage = BuildContainerAccessChain(translator);
		translator.pendingAccess = std::move(saved);
		return storage;
	}

	/* The calling function's hidden container for its own parameter. */
	llvm::Value *CallerContainer(uint32_t symbolId)
	{
		// Null means that the symbol is not a parameter of the current function or has no
		// container there; ContainerStorage then goes on to the module's container. Main is
		// excluded at once.
		auto *caller = static_cast<const GLSLFunctionSymbol *>(translator.currentFunctionSymbol);
		llvm::Function *current = builder.currentFunction;
		if (caller == nullptr || current == nullptr || translator.translatingMain)
		{
			return nullptr;
		}
		for (uint32_t j = 0; j < caller->ui32ParameterCount; j++)
		{
			if (caller->pui32ParameterIds[j] != symbolId)
			{
				continue;
			}
			// Must be built the same way as the names of the hidden parameters: parameter index,
			// tag, function name. ContainerArgument reads the leading index of such a name back on
			// the calling side.
			const std::string name =
				std::to_string(j) + GLSL_SAMPLER_CONTAINER_PARAMETER_TAG + current->getName().str();
			for (llvm::Argument &argument : current->args())
			{
				if (argument.getName() == name)
				{
					return &argument;
				}
			}
		}
		return nullptr;
	}

	AST_Translator &translator;
	PrecisionIRBuilder &builder;
	const GLSLFunctionSymbol &function;
	GLSLSyntaxNode *holder;
	std::map<uint32_t, llvm::AllocaInst *> locals;
	/* The access steps of the selected struct arguments, by argument. */
	std::map<uint32_t, std::list<PendingAccessStep>> selections;
};

// Attaches the mark to the function itself. Setting metadata of a kind that is already there
// replaces it, so marking a function twice does no harm.
void MarkUnpredictable(llvm::Function &function)
{
	llvm::LLVMContext &context = function.getContext();
	function.setMetadata(llvm::LLVMContext::MD_unpredictable,
	                     llvm::MDNode::get(context, llvm::MDString::get(context, kUnpredictableMark)));
}

/* The body of a subroutine type's dispatch: a switch over the function
 * ids the selector (the last parameter) can hold. */
bool BuildDispatchBody(AST_Translator &translator, const GLSLFunctionSymbol &type, llvm::Function &dispatch)
{
	llvm::LLVMContext &context = translator.context;
	// A builder of its own, so the translator's builder keeps its insertion point in the function
	// that is being translated.
	llvm::IRBuilder<> builder(context);
	llvm::BasicBlock *entry = llvm::BasicBlock::Create(context, "entry", &dispatch);
	llvm::BasicBlock *fallback = llvm::BasicBlock::Create(context, "default", &dispatch);
	llvm::Type *result = dispatch.getReturnType();
	// Reached when the selector equals none of the listed function ids. The block still needs a
	// terminator, and with no function to call, the result is undefined for a type that is not
	// void.
	builder.SetInsertPoint(fallback);
	if (result->isVoidTy())
	{
		builder.CreateRetVoid();
	}
	else
	{
		builder.CreateRet(llvm::UndefValue::get(result));
	}
	builder.SetInsertPoint(entry);
	llvm::Argument *selector = dispatch.getArg(dispatch.arg_size() - 1);
	llvm::SwitchInst *choice = builder.CreateSwitch(selector, fallback, type.ui32FunctionIdCount);
	llvm::SmallVector<llvm::Value *, 8> forwarded;
	// Stops one short of the end, since the last parameter is the selector and the candidates do
	// not take it. A dispatch with three parameters forwards 0 and 1.
	for (unsigned i = 0; i + 1 < dispatch.arg_size(); i++)
	{
		forwarded.push_back(dispatch.getArg(i));
	}
	for (uint32_t i = 0; i < type.ui32FunctionIdCount; i++)
	{
		auto found = translator.nodeValues.find(type.pui32FunctionIds[i]);
		auto *candidate =
			found != translator.nodeValues.end() ? llvm::dyn_cast_or_null<llvm::Function>(found->second) : nullptr;
		// Every candidate receives the same forwarded values, hidden ones included, so its
		// parameter count, parameter types and return type must agree with the dispatch. A
		// candidate not yet translated to an LLVM function also ends the build with false.
		if (candidate == nullptr || candidate->getFunctionType()->getNumParams() != forwarded.size() ||
		    candidate->getReturnType() != result)
		{
			return false;
		}
		for (unsigned p = 0; p < forwarded.size(); p++)
		{
			if (candidate->getArg(p)->getType() != forwarded[p]->getType())
			{
				return false;
			}
		}
		llvm::BasicBlock *block = llvm::BasicBlock::Create(context, "case" + std::to_string(i), &dispatch);
		// The case value is the function's symbol id, not its position in the list. Ids 41 and 57
		// give cases 41 and 57 in blocks "case0" and "case1". The selector must therefore be a
		// 32-bit integer that holds such an id.
		choice->addCase(builder.getInt32(type.pui32FunctionIds[i]), block);
		builder.SetInsertPoint(block);
		llvm::CallInst *call = builder.CreateCall(candidate, forwarded);
		if (result->isVoidTy())
		{
			builder.CreateRetVoid();
		}
		else
		{
			builder.CreateRet(call);
		}
	}
	return true;
}

} // namespace

// Appends the values of the arguments from `first` on and returns how many were added. A value
// that could not be made is appended as null to keep the positions, so callers must check for it.
// `outArguments` is keyed by argument index: with `first` at 1, the first value appended belongs
// to key 1.
uint32_t TranslateCallArguments(AST_Translator &translator, const GLSLFunctionSymbol &function, GLSLSyntaxNode *node,
                                llvm::SmallVectorImpl<llvm::Value *> &values, OutArgumentMap &outArguments,
                                bool withCopies, uint32_t first)
{
	PrecisionIRBuilder &builder = translator.builder;
	uint32_t count = 0;
	for (uint32_t i = first; node != nullptr && i < node->ui32ChildCount; i++)
	{
		llvm::Value *value = GetRValue(translator, Child(node, i), false);
		// Arguments beyond the declared parameters count as in arguments and get no copy.
		const uint32_t direction =
			i < function.ui32ParameterCount ? function.psParameterTypes[i].eParameterDirection : GLSL_PARAMETER_IN;
		if (value != nullptr && withCopies && (direction == GLSL_PARAMETER_OUT || direction == GLSL_PARAMETER_INOUT))
		{
			// Here the local starts with the argument's current value for out as well as inout,
			// and its address replaces the value in the list. Writing it back is left to the
			// caller, through `outArguments`.
			llvm::AllocaInst *local = builder.CreateEntryAlloca(value->getType(), true);
			if (local != nullptr)
			{
				builder.StoreValue(value, local);
				outArguments[i] = local;
			}
			value = local;
		}
		values.push_back(value);
		count++;
	}
	return count;
}

llvm::Value *TranslateUserFunctionCall(AST_Translator &translator, const GLSLFunctionSymbol &function,
                                       GLSLSyntaxNode *node)
{
	// A call has side effects, so a node whose result is already recorded must not emit it a
	// second time.
	auto recorded = translator.nodeValues.find(node->ui32SymbolId);
	if (recorded != translator.nodeValues.end() && recorded->second != nullptr)
	{
		return recorded->second;
	}
	translator.options->pipelineFlags |= GLSL_PIPELINE_ARG_COPY_PROP;
	auto *call = static_cast<const GLSLCallResultSymbol *>(translator.LookupSymbolUnchecked(node->ui32SymbolId));
	auto found = translator.nodeValues.find(call->ui32FunctionId);
	auto *callee =
		found != translator.nodeValues.end() ? llvm::dyn_cast_or_null<llvm::Function>(found->second) : nullptr;
	if (callee == nullptr)
	{
		/* Definitions come callee first; a missing one is a broken tree. */
		translator.Fail();
		return nullptr;
	}
	CallArguments arguments(translator, function, node);
	// The order is essential: BuildHidden fills whatever BuildDeclared left open. Asking for a
	// parameter the callee does not have gives a null type, which ends the build, and the final
	// comparison ensures that the counts match.
	bool built = arguments.BuildDeclared([&](uint32_t i) -> llvm::Type *
	                                     { return i < callee->arg_size() ? callee->getArg(i)->getType() : nullptr; }) &&
	             arguments.BuildHidden(*callee) && arguments.values.size() == callee->arg_size();
	for (unsigned i = 0; built && i < callee->arg_size(); i++)
	{
		/* A conversion that could not be made leaves no valid call. */
		built = arguments.values[i]->getType() == callee->getArg(i)->getType();
	}
	if (!built)
	{
		translator.Fail();
		return nullptr;
	}
	PrecisionIRBuilder &builder = translator.builder;
	llvm::CallInst *result = builder.CreateCall(callee, arguments.values);
	translator.options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
	// Must follow the call, since the locals hold the callee's results only then. Identity
	// constructors are looked through here, so an argument written as vec3(v) stores into v.
	arguments.WriteBack(true);
	if (!callee->getReturnType()->isVoidTy())
	{
		StoreToLValue(translator, node, result, result, function.sReturnType.ui32NamedTypeId);
	}
	// The mark spreads from callee to caller. As callees are defined first, it climbs whole
	// chains: if h is marked and g calls h, g is marked before f, which calls g, is translated.
	// Main does not receive it here.
	if (!translator.translatingMain && builder.currentFunction != nullptr &&
	    callee->getMetadata(llvm::LLVMContext::MD_unpredictable) != nullptr)
	{
		MarkUnpredictable(*builder.currentFunction);
	}
	return result;
}

llvm::Value *TranslateSubroutineCall(AST_Translator &translator, const GLSLFunctionSymbol &subroutineType,
                                     GLSLSyntaxNode *node)
{
	// The list must not be empty, because its first function serves below as the pattern for the
	// parameter types.
	if (subroutineType.ui32FunctionIdCount == 0 || subroutineType.pui32FunctionIds == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	auto recorded = translator.nodeValues.find(node->ui32SymbolId);
	if (recorded != translator.nodeValues.end() && recorded->second != nullptr)
	{
		return recorded->second;
	}
	// The first child plays two parts: its symbol is the subroutine uniform and its children are
	// the arguments.
	GLSLSyntaxNode *holder = Child(node, 0);
	if (holder == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	const uint32_t uniformId = holder->ui32SymbolId;
	llvm::Value *selector = nullptr;
	// With a second child, that expression gives the address the selector is loaded from.
	// Otherwise it is the uniform's own global, declared now if no value is recorded for it yet.
	if (node->ui32ChildCount == 2)
	{
		selector = translator.VisitExpression(Child(node, 1), TRANSLATE_ADDRESS);
	}
	else
	{
		auto uniform = translator.nodeValues.find(uniformId);
		selector = uniform != translator.nodeValues.end() ? uniform->second
		                                                  : DeclareGlobalVariable(translator, uniformId, false);
	}
	if (selector == nullptr || !selector->getType()->isPointerTy())
	{
		translator.Fail();
		return nullptr;
	}
	if (GLSLResourceRecord *record =
	        FindResourceRecord(*translator.resourceTable, MakeResourceName(uniformId, false, false)))
	{
		record->flags |= GLSL_RESOURCE_FLAG_SUBROUTINE_CALLED | GLSL_RESOURCE_FLAG_USED;
	}
	translator.options->pipelineFlags |= GLSL_PIPELINE_ARG_COPY_PROP;

	// The first listed function stands for all of them: its LLVM parameters set the types of the
	// arguments and name the hidden ones. BuildDispatchBody later checks the others against the
	// resulting signature.
	auto first = translator.nodeValues.find(subroutineType.pui32FunctionIds[0]);
	auto *candidate =
		first != translator.nodeValues.end() ? llvm::dyn_cast_or_null<llvm::Function>(first->second) : nullptr;
	CallArguments arguments(translator, subroutineType, holder);
	const bool built = candidate != nullptr &&
	                   arguments.BuildDeclared(
						   [&](uint32_t i) -> llvm::Type *
						   {
							   // A copy, because ConvertVariableType takes its type by non-const
							   // reference and the symbol is const.
							   GLSLFullySpecifiedType parameter = subroutineType.psParameterTypes[i];
							   llvm::Type *type = translator.typeConverter->ConvertVariableType(parameter, 0);
							   return i < candidate->arg_size() ? candidate->getArg(i)->getType() : type;
						   }) &&
	                   arguments.BuildHidden(*candidate);
	if (!built)
	{
		translator.Fail();
		return nullptr;
	}
	PrecisionIRBuilder &builder = translator.builder;
	// The selector must be added after the hidden arguments, since BuildDispatchBody takes the
	// last parameter as the selector. Two GLSL arguments and one hidden one give a dispatch of
	// four parameters, with the selector at index 3.
	arguments.values.push_back(builder.LoadValue(selector, false));
	llvm::SmallVector<llvm::Type *, 8> types;
	for (llvm::Value *value : arguments.values)
	{
		types.push_back(value->getType());
	}
	GLSLFullySpecifiedType returnType = subroutineType.sReturnType;
	llvm::Type *resultType = translator.typeConverter->ConvertVariableType(returnType, 0);
	if (resultType == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	const std::string name = subroutineType.pszName != nullptr ? subroutineType.pszName : "";
	llvm::FunctionType *dispatchType = llvm::FunctionType::get(resultType, types, false);
	// A dispatch generated by an earlier call of the same subroutine type is found by name and
	// reused. LLVM function types are unique within a context, so comparing the pointers is enough
	// to detect another signature, which is a failure.
	llvm::Function *dispatch = name.empty() ? nullptr : translator.module.getFunction(name);
	if (dispatch != nullptr && dispatch->getFunctionType() != dispatchType)
	{
		translator.Fail();
		return nullptr;
	}
	if (dispatch == nullptr)
	{
		dispatch = llvm::Function::Create(dispatchType, llvm::GlobalValue::ExternalLinkage, name, translator.module);
		if (!BuildDispatchBody(translator, subroutineType, *dispatch))
		{
			/* Leave a valid module: the dispatch returns its default. */
			dispatch->deleteBody();
			translator.Fail();
			return nullptr;
		}
	}
	llvm::CallInst *result = builder.CreateCall(dispatch, arguments.values);
	translator.options->pipelineFlags |= GLSL_PIPELINE_ARG_COPY_PROP;
	// Unlike in a direct call, constructors around an out argument are not looked through here;
	// the argument expression itself is the target of the store.
	arguments.WriteBack(false);
	if (!resultType->isVoidTy())
	{
		StoreToLValue(translator, node, result, result, returnType.ui32NamedTypeId);
	}
	return result;
}
