/*
 * Statement translation. Every statement leaves the builder in a block
 * without terminator: after a jump (break, continue, return) translation
 * goes on in a fresh block that nothing branches to, which the pass
 * pipeline removes. A statement that fails still closes the blocks it
 * opened, so every function stays well formed.
 *
 * Node kinds are the front end's: a declaration statement (and each
 * top-level declaration) is a parser sequence of declarators, in which an
 * initialised declarator is itself a sequence holding the assignment;
 * declaration lists hold what constant folding kept of a folded
 * expression for its side effects.
 */
#include "glsl/irgen/statements.h"

#include <llvm/IR/Module.h>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/function_definitions.h"
#include "glsl/irgen/sampler_container.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"

namespace
{

// Turns statement nodes of the syntax tree into LLVM basic blocks and branches. TranslateStatement
// dispatches on the node kind, the handlers recurse through TranslateChild, and expressions go to
// GetRValue or VisitExpression. The builder's insertion point is the shared state: each handler
// starts where the previous one left it and must leave it in an open block. Loops and switches put
// a scope object on translator.controlScopes while their bodies are translated, and break,
// continue and labels find their targets there. Once translator.failed is set, child statements
// are skipped but the enclosing handlers still close their blocks.
constexpr const char kDiscardName[] = "ZUL::Discard";
constexpr const char kAllHighName[] = "_Z3all_bv";
constexpr const char kAllMediumName[] = "_Z5l:all_bv";

GLSLSyntaxNode *Child(const GLSLSyntaxNode *node, uint32_t index)
{
	return index < node->ui32ChildCount ? node->ppsChildren[index] : nullptr;
}

// Does nothing for a missing child, such as an omitted for initialiser, or after a failure.
// Handlers can therefore call it without checks and go on to emit their closing branches.
void TranslateChild(AST_Translator &translator, GLSLSyntaxNode *child)
{
	if (child != nullptr && !translator.failed)
	{
		TranslateStatement(translator, child);
	}
}

// Works only while the builder stands in a block that already belongs to a function.
llvm::Function &CurrentFunction(AST_Translator &translator)
{
	return *translator.builder.GetInsertBlock()->getParent();
}

llvm::BasicBlock *NewBlock(AST_Translator &translator, llvm::BasicBlock *before = nullptr)
{
	return translator.builder.CreateBlock(&CurrentFunction(translator), before);
}

/* A block placed right after the current one, where control continues
 * after the statement. */
llvm::BasicBlock *NewExitBlock(AST_Translator &translator)
{
	llvm::BasicBlock *exit = NewBlock(translator);
	// Callers then insert their other blocks before this one, so the inner blocks sit between the
	// current block and the exit, and nested statements stay in source order.
	exit->moveAfter(translator.builder.GetInsertBlock());
	return exit;
}

/* After a jump, later statements of the list need somewhere to go. */
void ContinueInFreshBlock(AST_Translator &translator)
{
	translator.builder.SetInsertPoint(NewBlock(translator));
}

/* The i1 that decides a selection or loop; false when the condition
 * could not be translated, so the IR stays valid. */
llvm::Value *ConditionValue(AST_Translator &translator, GLSLSyntaxNode *node)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Value *value = GetRValue(translator, node, false);
	if (value == nullptr)
	{
		return builder.getFalse();
	}
	if (value->getType()->isVectorTy())
	{
		// The reduction returns an i32, not an i1, so its result still goes through the comparison
		// with zero below.
		value = ReduceVectorWithAll(translator, value,
		                            builder.LowPrecision() ? GLSL_PRECISION_CODE_MEDIUM : GLSL_PRECISION_CODE_HIGH);
	}
	if (!value->getType()->isIntegerTy(1))
	{
		value = builder.CreateICmpNE(llvm::Constant::getNullValue(value->getType()), value);
	}
	return value;
}

// The innermost loop or switch, whichever was opened last. That is what break needs, while
// continue and labels search by kind instead.
ControlScope *InnermostScope(AST_Translator &translator)
{
	return translator.controlScopes.empty() ? nullptr : static_cast<ControlScope *>(translator.controlScopes.back());
}

template <typename Scope>
Scope *InnermostScopeOf(AST_Translator &translator, ControlScope::ScopeKind kind)
{
	for (auto it = translator.controlScopes.rbegin(); it != translator.controlScopes.rend(); ++it)
	{
		// The stack holds the ControlScope pointers pushed by the constructor, so each entry is
		// read back as that type, and cast to the derived scope only once its kind matches.
		auto *scope = static_cast<ControlScope *>(*it);
		if (scope->Kind() == kind)
		{
			return static_cast<Scope *>(scope);
		}
	}
	return nullptr;
}

void TranslateIf(AST_Translator &translator, GLSLSyntaxNode *node)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::BasicBlock *exit = NewExitBlock(translator);
	llvm::BasicBlock *thenBlock = NewBlock(translator, exit);
	GLSLSyntaxNode *elseStatement = Child(node, 2);
	llvm::BasicBlock *elseBlock = elseStatement != nullptr ? NewBlock(translator, exit) : nullptr;
	// The condition is translated while the builder is still in the block that was current on
	// entry. Without an else statement the false edge goes straight to the exit.
	builder.CreateCondBr(ConditionValue(translator, Child(node, 0)), thenBlock, elseBlock ? elseBlock : exit);
	builder.SetInsertPoint(thenBlock);
	TranslateChild(translator, Child(node, 1));
	// The branch leaves from wherever the builder stands now, which need not be thenBlock: a
	// nested statement may have moved it to its own exit, and a jump to a fresh block.
	builder.CreateBr(exit);
	if (elseBlock != nullptr)
	{
		builder.SetInsertPoint(elseBlock);
		TranslateChild(translator, elseStatement);
		builder.CreateBr(exit);
	}
	builder.SetInsertPoint(exit);
}

/* The conditional branch at the top of a loop; a loop without condition
 * always enters the body. */
void BranchOnLoopCondition(AST_Translator &translator, GLSLSyntaxNode *condition, llvm::BasicBlock *body,
                           llvm::BasicBlock *exit)
{
	if (condition == nullptr)
	{
		translator.builder.CreateBr(body);
		return;
	}
	translator.builder.CreateCondBr(ConditionValue(translator, condition), body, exit);
}

// The children are initialiser, condition, step and body in that order, but the body is translated
// before the step. The blocks are laid out as condition, body, step, exit.
void TranslateFor(AST_Translator &translator, GLSLSyntaxNode *node)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::BasicBlock *exit = NewExitBlock(translator);
	llvm::BasicBlock *condition = NewBlock(translator, exit);
	llvm::BasicBlock *body = NewBlock(translator, exit);
	llvm::BasicBlock *step = NewBlock(translator, exit);
	TranslateChild(translator, Child(node, 0));
	builder.CreateBr(condition);
	builder.SetInsertPoint(condition);
	BranchOnLoopCondition(translator, Child(node, 1), body, exit);
	{
		// The scope opens after the initialiser and condition are done and closes with the braces.
		// Its continue target is the step block, so a continue still runs the step before the
		// condition is tested again.
		LoopScope scope(translator, exit, step);
		builder.SetInsertPoint(body);
		TranslateChild(translator, Child(node, 3));
		builder.CreateBr(step);
		builder.SetInsertPoint(step);
		TranslateChild(translator, Child(node, 2));
		builder.CreateBr(condition);
		builder.SetInsertPoint(exit);
		translator.options->pipelineFlags |= GLSL_PIPELINE_LOOPS;
	}
}

void TranslateWhile(AST_Translator &translator, GLSLSyntaxNode *node)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::BasicBlock *exit = NewExitBlock(translator);
	llvm::BasicBlock *condition = NewBlock(translator, exit);
	llvm::BasicBlock *body = NewBlock(translator, exit);
	builder.CreateBr(condition);
	builder.SetInsertPoint(condition);
	BranchOnLoopCondition(translator, Child(node, 0), body, exit);
	// A while loop has no step, so continue goes directly back to the condition block, where the
	// condition's instructions run again for each iteration.
	LoopScope scope(translator, exit, condition);
	builder.SetInsertPoint(body);
	TranslateChild(translator, Child(node, 1));
	builder.CreateBr(condition);
	builder.SetInsertPoint(exit);
	translator.options->pipelineFlags |= GLSL_PIPELINE_LOOPS;
}

void TranslateDoWhile(AST_Translator &translator, GLSLSyntaxNode *node)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::BasicBlock *exit = NewExitBlock(translator);
	llvm::BasicBlock *body = NewBlock(translator, exit);
	llvm::BasicBlock *condition = NewBlock(translator, exit);
	// The body is entered without a test, so it runs at least once. The condition block is filled
	// only after the body, yet must exist earlier as the target of continue.
	builder.CreateBr(body);
	LoopScope scope(translator, exit, condition);
	builder.SetInsertPoint(body);
	TranslateChild(translator, Child(node, 1));
	builder.CreateBr(condition);
	builder.SetInsertPoint(condition);
	if (Child(node, 0) == nullptr)
	{
		// Without a condition there is no back edge, so the body runs once.
		builder.CreateBr(exit);
	}
	else
	{
		builder.CreateCondBr(ConditionValue(translator, Child(node, 0)), body, exit);
	}
	builder.SetInsertPoint(exit);
	translator.options->pipelineFlags |= GLSL_PIPELINE_LOOPS;
}

void TranslateSwitch(AST_Translator &translator, GLSLSyntaxNode *node)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Value *selector = GetRValue(translator, Child(node, 0), false);
	if (selector == nullptr)
	{
		selector = builder.getInt32(0);
	}
	llvm::Function &function = CurrentFunction(translator);
	llvm::BasicBlock *exit = builder.CreateBlock(&function);
	llvm::BasicBlock *defaultBlock = builder.CreateBlock(&function, exit);
	llvm::BasicBlock *after = builder.CreateBlock(&function);
	// The switch starts with no cases; TranslateCase adds them as labels turn up in the body. The
	// default block exists from the start because the instruction needs a default destination.
	llvm::SwitchInst *switchInst = builder.Insert(llvm::SwitchInst::Create(selector, defaultBlock, 0));
	SwitchScope scope(translator, exit, switchInst);
	/* Statements before the first label land in a block nothing reaches. */
	builder.SetInsertPoint(after);
	TranslateChild(translator, Child(node, 1));
	// The last label's statements fall out of the switch here if they did not end in a jump.
	builder.CreateBr(exit);
	// With no default label, unmatched selectors still go to the default block, which must then be
	// closed with a branch to the exit.
	if (!scope.defaultSeen)
	{
		builder.SetInsertPoint(defaultBlock);
		builder.CreateBr(exit);
	}
	builder.SetInsertPoint(exit);
}

void TranslateCase(AST_Translator &translator, GLSLSyntaxNode *node)
{
	PrecisionIRBuilder &builder = translator.builder;
	auto *switchScope = InnermostScopeOf<SwitchScope>(translator, ControlScope::SWITCH);
	if (switchScope == nullptr)
	{
		/* The front end rejects labels outside a switch. */
		translator.Fail();
		return;
	}
	llvm::BasicBlock *label = NewBlock(translator);
	builder.CreateBr(label); /* fall-through from the previous label */
	// Moves the label in front of the innermost exit, so labels are laid out in the order they are
	// met. This affects block order only, not control flow.
	label->moveBefore(InnermostScope(translator)->breakTarget);
	builder.SetInsertPoint(label);
	llvm::Value *value = GetRValue(translator, Child(node, 0), false);
	if (value == nullptr)
	{
		// The label block is already open and current, so returning here leaves the builder in a
		// usable place, though no case is registered.
		return;
	}
	if (value->getType()->isVectorTy())
	{
		value = builder.CreateExtractElement(value, builder.getInt32(0));
	}
	llvm::Type *selectorType = switchScope->switchInst->getCondition()->getType();
	// A case value must have the same integer type as the switch condition, so a label of another
	// type is converted first.
	if (value->getType() != selectorType)
	{
		value = ConvertValueToType(translator, selectorType, value, 0, 0);
	}
	auto *constant = llvm::dyn_cast_or_null<llvm::ConstantInt>(value);
	if (constant == nullptr)
	{
		/* The front end folds every case label to a constant. */
		translator.Fail();
		return;
	}
	switchScope->switchInst->addCase(constant, label);
}

void TranslateDefault(AST_Translator &translator)
{
	PrecisionIRBuilder &builder = translator.builder;
	auto *switchScope = InnermostScopeOf<SwitchScope>(translator, ControlScope::SWITCH);
	if (switchScope == nullptr)
	{
		translator.Fail();
		return;
	}
	// Reuses the block made by TranslateSwitch instead of creating one, so no edge of the switch
	// has to change. The branch below is the fall-through from the label before it.
	llvm::BasicBlock *defaultBlock = switchScope->switchInst->getDefaultDest();
	builder.CreateBr(defaultBlock);
	defaultBlock->moveBefore(InnermostScope(translator)->breakTarget);
	// Tells TranslateSwitch that the block now holds the statements after the label, so it must
	// not add its own branch to the exit there.
	switchScope->defaultSeen = true;
	builder.SetInsertPoint(defaultBlock);
}

void TranslateBreak(AST_Translator &translator)
{
	ControlScope *scope = InnermostScope(translator);
	if (scope == nullptr)
	{
		translator.Fail();
		return;
	}
	translator.builder.CreateBr(scope->breakTarget);
	ContinueInFreshBlock(translator);
}

void TranslateContinue(AST_Translator &translator)
{
	// Looks past any switch scopes: in a loop that contains a switch, continue inside the switch
	// goes to the loop's target, while break would only leave the switch.
	auto *loop = InnermostScopeOf<LoopScope>(translator, ControlScope::LOOP);
	if (loop == nullptr)
	{
		translator.Fail();
		return;
	}
	translator.builder.CreateBr(loop->continueTarget);
	ContinueInFreshBlock(translator);
}

void TranslateReturn(AST_Translator &translator, GLSLSyntaxNode *node)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Type *returnType = CurrentFunction(translator).getReturnType();
	llvm::ReturnInst *ret;
	// In a void function the operand is not translated at all, so a returned expression emits no
	// code.
	if (Child(node, 0) == nullptr || returnType->isVoidTy())
	{
		ret = builder.CreateRetVoid();
	}
	else
	{
		llvm::Value *value = GetRValue(translator, Child(node, 0), false);
		if (value == nullptr)
		{
			// An undef value keeps the return well typed when the expression gave no value.
			value = llvm::UndefValue::get(returnType);
		}
		else if (value->getType() != returnType)
		{
			auto *function = static_cast<const GLSLFunctionSymbol *>(translator.currentFunctionSymbol);
			value = ConvertValueToType(translator, returnType, value,
			                           function != nullptr ? function->sReturnType.ui32NamedTypeId : 0, 0);
		}
		ret = builder.CreateRet(value);
	}
	if (translator.translatingMain)
	{
		// Returns of main are gathered in translator.mainReturns so that they can be found again
		// after the body is translated.
		translator.mainReturns.push_back(ret);
	}
	ContinueInFreshBlock(translator);
}

void TranslateDiscard(AST_Translator &translator)
{
	llvm::Function *discard = GetOrDeclareBuiltinFunction(&translator.module, kDiscardName, sizeof(kDiscardName) - 1,
	                                                      nullptr, 0, nullptr, llvm::AttributeList());
	// Discard is an ordinary call, not a terminator, so translation goes on in the same block and
	// no fresh block is needed. The flags record that the module contains a discard and a builtin
	// to expand.
	translator.builder.CreateCall(discard, {});
	translator.options->pipelineFlags |= GLSL_PIPELINE_DISCARD | GLSL_PIPELINE_EXPAND_BUILTINS;
}

bool IsDeclarationSequence(const GLSLSyntaxNode *node)
{
	return node->eKind == GLSL_NODE_PARSER_SEQUENCE || node->eKind == GLSL_NODE_DECLARATION_LIST;
}

// Walks the children twice: first the declarations, then the function bodies, with the sampler
// container built in between. Bodies are thus translated after every top-level declaration, even
// one that follows them in the source.
void TranslateTranslationUnit(AST_Translator &translator, GLSLSyntaxNode *node)
{
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		GLSLSyntaxNode *child = node->ppsChildren[i];
		if (child != nullptr && IsDeclarationSequence(child))
		{
			TranslateDeclarationList(translator, child);
		}
		else if (child != nullptr && child->eKind != GLSL_NODE_FUNCTION)
		{
			/* The front end orders only these two kinds at the top. */
			translator.Fail();
			return;
		}
	}
	BuildSamplerContainer(translator);
	const GLSLSyntaxNode *entry = translator.parseContext->psEntryPoint;
	// Without an entry point that resolves to a function symbol, no function body is translated.
	if (entry == nullptr || LookupSymbol(translator.privateState, translator.symbolTable, entry->ui32SymbolId, true,
	                                     GLSL_SYMBOL_FUNCTION) == nullptr)
	{
		translator.failed = true;
		return;
	}
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		GLSLSyntaxNode *child = node->ppsChildren[i];
		if (child != nullptr && child->eKind == GLSL_NODE_FUNCTION)
		{
			TranslateFunctionDefinition(translator, child);
		}
	}
}

bool IsDoubleType(uint32_t specifier)
{
	// Scalars and vectors form one range of type codes and matrices another, so both tests depend
	// on the order of the enumerators.
	return (specifier >= GLSL_TYPE_DOUBLE && specifier <= GLSL_TYPE_DVEC4) ||
	       (specifier >= GLSL_TYPE_FIRST_DMAT && specifier <= GLSL_TYPE_LAST_DMAT);
}

/* The symbol a declarator declares: an initialised one is an assignment
 * to it. */
uint32_t DeclaredSymbolId(const GLSLSyntaxNode *declarator)
{
	if (declarator->eKind == GLSL_NODE_ASSIGN && declarator->ui32ChildCount != 0 &&
	    declarator->ppsChildren[0] != nullptr)
	{
		return declarator->ppsChildren[0]->ui32SymbolId;
	}
	return declarator->ui32SymbolId;
}

} // namespace

ControlScope::ControlScope(AST_Translator &owner, llvm::BasicBlock *target) : breakTarget(target), translator(owner)
{
	// Registers the object by address, so a scope must stay where it was built, normally as a
	// local of the handler that opens it.
	translator.controlScopes.push_back(this);
}

ControlScope::~ControlScope()
{
	// Removes the top entry without checking that it is this object, so scopes must end in the
	// reverse order of their creation. Block-scoped locals guarantee that.
	translator.controlScopes.pop_back();
}

// The result is null for every node kind; failure is reported through translator.failed.
llvm::Value *TranslateStatement(AST_Translator &translator, GLSLSyntaxNode *node)
{
	if (node == nullptr)
	{
		return nullptr;
	}
	switch (node->eKind)
	{
	case GLSL_NODE_IF:
		TranslateIf(translator, node);
		break;
	case GLSL_NODE_FOR:
		TranslateFor(translator, node);
		break;
	case GLSL_NODE_WHILE:
		TranslateWhile(translator, node);
		break;
	case GLSL_NODE_DO_WHILE:
		TranslateDoWhile(translator, node);
		break;
	case GLSL_NODE_BREAK:
		TranslateBreak(translator);
		break;
	case GLSL_NODE_CONTINUE:
		TranslateContinue(translator);
		break;
	case GLSL_NODE_RETURN:
		TranslateReturn(translator, node);
		break;
	case GLSL_NODE_DISCARD:
		TranslateDiscard(translator);
		break;
	case GLSL_NODE_SWITCH:
		TranslateSwitch(translator, node);
		break;
	case GLSL_NODE_CASE:
		TranslateCase(translator, node);
		break;
	case GLSL_NODE_DEFAULT:
		TranslateDefault(translator);
		break;
	case GLSL_NODE_STATEMENT_LIST:
		for (uint32_t i = 0; i < node->ui32ChildCount && !translator.failed; i++)
		{
			TranslateChild(translator, node->ppsChildren[i]);
		}
		break;
	case GLSL_NODE_PARSER_SEQUENCE:
	case GLSL_NODE_DECLARATION_LIST:
		TranslateDeclarationList(translator, node);
		break;
	case GLSL_NODE_FUNCTION:
		/* The front end defines functions at the top level only. */
		translator.Fail();
		break;
	case GLSL_NODE_TRANSLATION_UNIT:
		TranslateTranslationUnit(translator, node);
		break;
	default:
		// Any other kind is taken as an expression statement, and its value is not used.
		translator.VisitExpression(node, 0);
		break;
	}
	return nullptr;
}

void TranslateDeclarationList(AST_Translator &translator, GLSLSyntaxNode *node)
{
	for (uint32_t i = 0; i < node->ui32ChildCount && !translator.failed; i++)
	{
		GLSLSyntaxNode *declarator = node->ppsChildren[i];
		if (declarator == nullptr)
		{
			continue;
		}
		if (IsDeclarationSequence(declarator))
		{
			// Handles an initialised declarator, whose assignment sits in a sequence of its own,
			// and lists nested to any depth.
			TranslateDeclarationList(translator, declarator);
			continue;
		}
		GetRValue(translator, declarator, true);
		const uint32_t id = DeclaredSymbolId(declarator);
		// The type lookup is skipped once the double flag is set, since the flag is only ever
		// added here, and for nodes that name no symbol.
		if (id != 0 && (translator.options->pipelineFlags & GLSL_PIPELINE_DOUBLE_PRECISION) == 0)
		{
			const GLSLFullySpecifiedType *type = GetSymbolType(translator, id);
			if (type != nullptr && IsDoubleType(type->eTypeSpecifier))
			{
				translator.options->pipelineFlags |= GLSL_PIPELINE_DOUBLE_PRECISION;
			}
		}
		// Resets the precision mode so that what one declarator set does not carry over to the
		// next.
		translator.builder.SetPrecisionMode(GLSL_PRECISION_CODE_NONE);
	}
}

// Builds a call to a builtin taking one i32 per lane, all ones for a nonzero lane and 0 for a zero
// one. A value that is not a fixed vector comes back unchanged, so callers must accept either its
// own type or an i32.
llvm::Value *ReduceVectorWithAll(AST_Translator &translator, llvm::Value *value, uint32_t precision)
{
	auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
	if (vectorType == nullptr)
	{
		return value;
	}
	PrecisionIRBuilder &builder = translator.builder;
	const uint32_t lanes = vectorType->getNumElements();
	llvm::Value *nonZero = builder.CreateICmpNE(llvm::Constant::getNullValue(vectorType), value);
	llvm::Type *laneMask = llvm::FixedVectorType::get(builder.getInt32Ty(), lanes);
	llvm::Value *mask = builder.CreateSelect(nonZero, llvm::Constant::getAllOnesValue(laneMask),
	                                         llvm::Constant::getNullValue(laneMask));
	// The lane count completes the mangled name: four lanes at high precision give "_Z3all_bv4",
	// and any other precision gives "_Z5l:all_bv4".
	const std::string name =
		std::string(precision == GLSL_PRECISION_CODE_HIGH ? kAllHighName : kAllMediumName) + std::to_string(lanes);
	// Looking the name up first lets all reductions of the same width and precision share one
	// declaration; creating it again would give the second one a different name.
	llvm::Function *all = translator.module.getFunction(name);
	if (all == nullptr)
	{
		all = llvm::Function::Create(
			llvm::FunctionType::get(builder.getInt32Ty(), {laneMask}, false), llvm::GlobalValue::ExternalLinkage,
			translator.module.getDataLayout().getProgramAddressSpace(), name, &translator.module);
	}
	llvm::CallInst *call = builder.CreateCall(all, {mask});
	call->setTailCall();
	// The builtin is only declared here, so the flag asks the pipeline to expand it.
	translator.options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
	return call;
}
