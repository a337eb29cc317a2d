/*
 * Control flow, phi copies and calls of the module's own functions. Every
 * LLVM block stays one Uniflex block; terminators end it with jumps to
 * labels, either directly or inside structured arms, and every edge into a
 * block with phis first copies the phis' incoming values. A called function
 * gets its own instruction list, opened by its label, and arguments and
 * results travel in registers.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "target/writer/glintor_writer.h"

namespace
{

// Lowers LLVM terminators and calls of defined functions into records appended to the current
// instruction list. Branches and switches reach their targets through EmitJumpAlongEdge, which
// writes the phi copies and then the jump; a conditional branch whose targets both lack phis
// becomes a single UFOP_BRANCH instead. GetFunctionInstructionList builds a function's list on
// first request and fixes its label, private base and return register. TranslateReturnWithValue
// writes that return register and TranslateUserCall reads it after the call, so both sides must
// use the same list object.
bool SameRegister(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
{
	return a->regType == b->regType && a->format == b->format && a->componentCount == b->componentCount &&
	       a->regNumber == b->regNumber && a->addressClass == b->addressClass && a->swizzle == b->swizzle &&
	       a->arrayTag == b->arrayTag && a->indexRegister == b->indexRegister && a->indexStride == b->indexStride;
}

// LLVM keeps phis at the head of a block, so the first instruction settles the question. The
// emptiness test has to come first, because front() needs an instruction to return.
bool BeginsWithPhi(const llvm::BasicBlock *block)
{
	return !block->empty() && llvm::isa<llvm::PHINode>(block->front());
}

} // namespace

// Works in two passes: the first reads the incoming values into fresh temporaries, the second
// writes the phis. With a = phi(b) and b = phi(a) on a loop's back edge, direct moves would write
// a first and then hand b its own old value back.
void GlintorWriter::EmitPhiCopies(llvm::BasicBlock &block, llvm::BasicBlock &predecessor)
{
	/* Through temporaries, so that phis reading each other's values all
	 * see the values from before the edge. */
	llvm::SmallVector<std::pair<const UniflexRegisterDesc *, const UniflexRegisterDesc *>, 8> pending;
	for (llvm::PHINode &phi : block.phis())
	{
		// A predecessor may be listed more than once, as when two switch cases share a target.
		// LLVM requires equal values for such entries, so the first index will do.
		int position = phi.getBasicBlockIndex(&predecessor);
		if (position < 0)
		{
			/* No value for this edge: not a program. */
			ClearEmitFlag();
			return;
		}
		const UniflexRegisterDesc *target = GetValueRegister(&phi);
		const UniflexRegisterDesc *incoming = GetValueRegister(phi.getIncomingValue((unsigned)position));
		// The incoming value is viewed in the phi's format before the comparison, since
		// SameRegister also compares formats and a mere difference of view would force a needless
		// copy.
		incoming = GetRegisterWithFormat(incoming, target->format);
		if (SameRegister(incoming, target))
		{
			continue;
		}
		const UniflexRegisterDesc *temporary = NewTempRegister(target->format, target->componentCount, nullptr);
		AddMov(incoming)->dest = temporary;
		pending.emplace_back(target, temporary);
	}
	for (auto copy = pending.rbegin(); copy != pending.rend(); ++copy)
	{
		// The sources here are the temporaries filled above, so writing one phi cannot disturb the
		// value another is about to receive.
		AddMov(copy->second)->dest = copy->first;
	}
}

void GlintorWriter::EmitJumpAlongEdge(llvm::BasicBlock &successor, llvm::BasicBlock &predecessor)
{
	// The copies belong to this edge alone and must come before the jump; records placed after it
	// would not run on the way to the successor.
	EmitPhiCopies(successor, predecessor);
	AddJump(GetValueRegister(&successor));
}

void GlintorWriter::TranslateBranch(llvm::Instruction &instruction)
{
	auto &branch = llvm::cast<llvm::BranchInst>(instruction);
	llvm::BasicBlock &from = *branch.getParent();
	if (branch.isUnconditional())
	{
		EmitJumpAlongEdge(*branch.getSuccessor(0), from);
		return;
	}
	llvm::BasicBlock *whenTrue = branch.getSuccessor(0);
	llvm::BasicBlock *whenFalse = branch.getSuccessor(1);
	llvm::Value *condition = branch.getCondition();
	const UniflexRegisterDesc *c = nullptr;
	// A compare feeding the branch is looked through, so that a test against zero can use the
	// compared operand and other compares can be read in the operand's format.
	if (auto *compare = llvm::dyn_cast<llvm::CmpInst>(condition))
	{
		llvm::Value *left = compare->getOperand(0);
		const UniflexRegisterDesc *first = GetValueRegister(left);
		const UniflexRegisterDesc *second = GetValueRegister(compare->getOperand(1));
		bool againstZero = second->regType == UFREG_TYPE_IMMEDIATE && second->regNumber == 0 &&
		                   left->getType()->getScalarSizeInBits() <= 32;
		llvm::CmpInst::Predicate predicate = compare->getPredicate();
		if (againstZero && (predicate == llvm::CmpInst::ICMP_NE || predicate == llvm::CmpInst::ICMP_EQ))
		{
			/* The operand itself is the condition. */
			c = first;
			if (predicate == llvm::CmpInst::ICMP_EQ)
			{
				// The operand is nonzero exactly when "x == 0" is false, so the targets trade
				// places. With x = 5 the record's true side is taken, which is now the branch's
				// original false target.
				std::swap(whenTrue, whenFalse);
			}
		}
		else
		{
			c = GetRegisterWithFormat(GetValueRegister(compare), first->format);
			if (left->getType()->isIntOrIntVectorTy() && left->getType()->getScalarSizeInBits() < 32)
			{
				// Results of compares on integers narrower than 32 bits are widened into a U32
				// temporary, through an unsigned view, before they serve as the condition.
				const UniflexRegisterDesc *wide = NewTempRegister(UF_REGFORMAT_U32, first->componentCount, nullptr);
				EmitMove(GetRegisterWithSignedness(c, false), 0, 0)->dest = wide;
				c = wide;
			}
		}
	}
	else
	{
		c = GetValueRegister(condition);
	}
	// UFOP_BRANCH names both labels in one record and leaves no place for copies that belong to
	// one edge only. A phi in either target therefore selects the if-else form below.
	if (!BeginsWithPhi(whenTrue) && !BeginsWithPhi(whenFalse))
	{
		AppendInstruction(UFOP_BRANCH, {c, GetValueRegister(whenTrue), GetValueRegister(whenFalse)});
		return;
	}
	AddIfNZBit(c);
	EmitJumpAlongEdge(*whenTrue, from);
	currentList->AddWithoutOperands(UFOP_ELSE);
	EmitJumpAlongEdge(*whenFalse, from);
	currentList->AddWithoutOperands(UFOP_ENDIF);
}

void GlintorWriter::TranslateSwitch(llvm::Instruction &instruction)
{
	auto &switchInst = llvm::cast<llvm::SwitchInst>(instruction);
	llvm::BasicBlock &from = *switchInst.getParent();
	if (switchInst.getCondition()->getType()->getIntegerBitWidth() > 32)
	{
		/* Case labels hold 32 bits: a 64-bit selector whose cases differ
		 * only in their high words would give repeated labels, or take a
		 * case whose low word alone matches. Its cases are tested one after
		 * another instead, each with the 64-bit comparison, in an if-else
		 * chain that ends with the default. */
		const UniflexRegisterDesc *c =
			GetValueRegister(switchInst.getCondition(), UF_REGFORMAT_UNTYPED, SIGNEDNESS_UNSIGNED);
		uint32_t opened = 0;
		for (auto &arm : switchInst.cases())
		{
			const UniflexRegisterDesc *v = GetValueRegister(arm.getCaseValue(), c->format);
			const UniflexRegisterDesc *same = NewTempRegister(c->format, 1, nullptr);
			// The operands are the selector's low and high words followed by the case value's, so
			// both halves must match for the arm to be taken.
			AppendInstruction(UFOP_SETBEQ64, {GetScalarComponent(c, 0), GetScalarComponent(c, 1),
			                                  GetScalarComponent(v, 0), GetScalarComponent(v, 1)})
				->dest = same;
			AddIfNZBit(same);
			EmitJumpAlongEdge(*arm.getCaseSuccessor(), from);
			// The next case is tested inside this else, so the ifs nest and stay open until the
			// end. The default's jump lands in the innermost else, reached when no case matched.
			currentList->AddWithoutOperands(UFOP_ELSE);
			++opened;
		}
		if (llvm::BasicBlock *otherwise = switchInst.getDefaultDest())
		{
			EmitJumpAlongEdge(*otherwise, from);
		}
		// Closes one if per case: three cases leave three open, and a switch without cases has
		// only the default's jump and nothing to close.
		for (uint32_t i = 0; i < opened; ++i)
		{
			currentList->AddWithoutOperands(UFOP_ENDIF);
		}
		return;
	}
	AppendInstruction(UFOP_SWITCH, {GetValueRegister(switchInst.getCondition())});
	for (auto &arm : switchInst.cases())
	{
		// Selectors wider than 32 bits have returned above, so the low 32 bits are the whole case
		// value.
		uint32_t low = (uint32_t)arm.getCaseValue()->getValue().getLoBits(32).getZExtValue();
		AppendInstruction(UFOP_CASE, {GetImmediateRegister(low, UF_REGFORMAT_U32)});
		// Cases that share a successor still get an arm each, with their own phi copies.
		EmitJumpAlongEdge(*arm.getCaseSuccessor(), from);
		currentList->AddWithoutOperands(UFOP_BREAK);
	}
	if (llvm::BasicBlock *otherwise = switchInst.getDefaultDest())
	{
		currentList->AddWithoutOperands(UFOP_DEFAULT);
		EmitJumpAlongEdge(*otherwise, from);
		currentList->AddWithoutOperands(UFOP_BREAK);
	}
	currentList->AddWithoutOperands(UFOP_ENDSWITCH);
}

void GlintorWriter::TranslateReturnWithValue(llvm::Instruction &instruction)
{
	llvm::Value *value = llvm::cast<llvm::ReturnInst>(instruction).getReturnValue();
	const UniflexRegisterDesc *result = currentList->returnRegister;
	if (value != nullptr && !value->getType()->isVoidTy() && !instruction.getFunction()->getReturnType()->isVoidTy() &&
	    result != nullptr)
	{
		// The value is read in the return register's format and must be in place before UFOP_RET,
		// since the caller picks it up from that register.
		AddMov(GetValueRegister(value, result->format))->dest = result;
	}
	currentList->AddWithoutOperands(UFOP_RET);
}

UniflexInstructionList *GlintorWriter::GetFunctionInstructionList(llvm::Function &function)
{
	auto found = functionLists.find(&function);
	if (found != functionLists.end())
	{
		return found->second;
	}
	if (function.isDeclaration())
	{
		// A declaration has no body to hold records; callers must be ready for null, as
		// TranslateUserCall is.
		return nullptr;
	}
	lists.push_back(std::make_unique<UniflexInstructionList>(*this));
	// The vector of unique pointers owns the list, while functionLists and callers keep plain
	// pointers to it.
	UniflexInstructionList *list = lists.back().get();
	if (entryNeedsPrivateMemory && &function != coefficientUpdateTask)
	{
		list->privateBase = NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
	}
	const UniflexRegisterDesc *label = GetValueRegister(&function);
	// The label has to stay the first record with itself as first source: TranslateUserCall takes
	// its call target from there.
	list->Add(UFOP_LABEL, &label, 1, false, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
	llvm::Type *result = function.getReturnType();
	bool shaderEntry =
		&function == currentFunction && (settings.apiKind == API_KIND_GLSL || settings.apiKind == API_KIND_SPIRV);
	if (!result->isVoidTy() && shaderEntry)
	{
		/* A shader's result goes to its outputs; the type's name says which. */
		UniflexRegisterDesc output;
		llvm::StringRef typeName =
			result->isStructTy() && llvm::cast<llvm::StructType>(result)->hasName() ? result->getStructName() : "";
		output.regType = typeName.endswith("_lo")   ? (uint32_t)UFREG_TYPE_LINK_OUT
		                 : typeName.endswith("_vo") ? (uint32_t)UFREG_TYPE_OUTPUT
		                                            : (uint32_t)UFREG_TYPE_PSOUTPUT;
		output.format = UF_REGFORMAT_F32;
		output.componentCount = std::max(spaceInfo.GetTypeSizeInDwords(result), 1u);
		output.regNumber = 0;
		output.swizzle = SWIZZLE_XYZW;
		list->returnRegister = NewDescriptor(output);
	}
	else if (!result->isVoidTy())
	{
		// Functions other than such entries return through a temporary of at least one component,
		// which is shared by all their call sites.
		list->returnRegister = NewTempRegister(GetRegisterFormatForType(result, 0, false, false),
		                                       std::max(spaceInfo.GetTypeSizeInDwords(result), 1u), nullptr);
	}
	functionLists.emplace(&function, list);
	return list;
}

void GlintorWriter::TranslateUserCall(llvm::CallInst &call)
{
	llvm::Function &callee = *call.getCalledFunction();
	// Each callee is noted once, however many calls reach it, and before the list is asked for, so
	// declarations are noted too.
	if (std::find(calledFunctions.begin(), calledFunctions.end(), &callee) == calledFunctions.end())
	{
		calledFunctions.push_back(&callee);
	}
	UniflexInstructionList *list = GetFunctionInstructionList(callee);
	if (list == nullptr)
	{
		return;
	}
	// Stopping at the shorter of the two counts keeps both index lookups in range when a call and
	// its callee disagree on the number of arguments.
	for (unsigned i = 0; i < callee.arg_size() && i < call.arg_size(); ++i)
	{
		const UniflexRegisterDesc *formal = GetValueRegister(callee.getArg(i));
		AddMov(GetValueRegister(call.getArgOperand(i), formal->format))->dest = formal;
	}
	if (list->privateBase != nullptr && currentList->privateBase != nullptr)
	{
		/* The callee's private allocations continue where the caller's stand. */
		AddMov(currentList->privateBase)->dest = list->privateBase;
	}
	AppendInstruction(UFOP_CALL, {list->Records().front()->sources[0]});
	if (!call.getType()->isVoidTy() && !call.use_empty() && list->returnRegister != nullptr)
	{
		// The result is copied out right after the call, because a later call of the same function
		// writes the same return register. Unused results are not copied.
		const UniflexRegisterDesc *result = GetValueRegister(&call);
		AddMov(GetRegisterWithFormat(list->returnRegister, result->format))->dest = result;
	}
}
