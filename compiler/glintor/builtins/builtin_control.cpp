/*
 * Structured control flow of the built-in writer: If/Else/EndIf, counted
 * and while loops. Each construct becomes blocks and branches when it is
 * called; open constructs sit on the writer's control stack, so they nest
 * freely. Values that cross a branch live in locals; no phi is built.
 */
#include "builtins/builtin_writer.h"

#include <llvm/IR/Function.h>

#include "passes/compile_failure.h"

// Places the block before the continuation, or at the end of the function when beforeContinuation
// is false.
llvm::BasicBlock *BuiltinWriter::CreateBlock(const llvm::Twine &name, bool beforeContinuation)
{
	return llvm::BasicBlock::Create(builder.getContext(), name, function, beforeContinuation ? continuation : nullptr);
}

// Leaves the insertion point in the taken branch. The exit block is created here but moved into
// place by EndIf, after whatever blocks the branches add.
void BuiltinWriter::If(const BuiltinCondition &condition)
{
	llvm::BasicBlock *current = builder.GetInsertBlock();
	llvm::BasicBlock *then = CreateBlock("IfBranch", true);
	llvm::BasicBlock *otherwise = CreateBlock("ElseBranch", true);
	then->moveAfter(current);
	otherwise->moveAfter(then);
	builder.CreateCondBr(condition.Value(), then, otherwise);
	builder.SetInsertPoint(then);
	llvm::BasicBlock *exit = CreateBlock("IfExit", false);
	// The first entry holds the else block until Else claims it. Both later calls read it to tell
	// whether an Else has been seen.
	controlStack.push_back({otherwise, exit, false});
}

void BuiltinWriter::Else()
{
	if (controlStack.empty() || controlStack.back().first == nullptr)
	{
		ReportCompileFailure("internal error: a built-in handler called Else outside an If");
		return;
	}
	ControlFrame &frame = controlStack.back();
	llvm::BasicBlock *otherwise = frame.first;
	frame.first = nullptr;
	llvm::BasicBlock *current = builder.GetInsertBlock();
	otherwise->moveAfter(current);
	// A branch that already ended, for instance in a return, must not get a second terminator.
	if (current->getTerminator() == nullptr)
	{
		builder.CreateBr(frame.second);
	}
	builder.SetInsertPoint(otherwise);
}

void BuiltinWriter::EndIf()
{
	if (controlStack.empty())
	{
		ReportCompileFailure("internal error: a built-in handler called EndIf outside an If");
		return;
	}
	const ControlFrame frame = controlStack.pop_back_val();
	llvm::BasicBlock *current = builder.GetInsertBlock();
	frame.second->moveAfter(current);
	if (current->getTerminator() == nullptr)
	{
		if (current->empty())
		{
			// An empty block is dropped and its predecessors sent straight to the exit. This is
			// common after a nested EndIf, which leaves the builder in a fresh exit block. The
			// uses must be redirected before the block is erased.
			current->replaceAllUsesWith(frame.second);
			current->eraseFromParent();
		}
		else
		{
			builder.CreateBr(frame.second);
		}
	}
	builder.SetInsertPoint(frame.second);
	if (frame.first != nullptr)
	{
		// No Else came, so the else block was never filled; the false edge of the condition now
		// leads to the exit.
		frame.first->replaceAllUsesWith(frame.second);
		frame.first->eraseFromParent();
	}
}

// The test comes before the body, so a counter that starts at or past the limit runs it zero
// times; from 0 with limit 4 and step 1 it runs four times. The caller sets the counter beforehand
// and gets the increment and exit blocks back as targets for early branches.
std::pair<llvm::BasicBlock *, llvm::BasicBlock *> BuiltinWriter::ForLoop(BuiltinVariable &counter,
                                                                         const BuiltinValue &limit,
                                                                         const BuiltinValue &step, llvm::StringRef name)
{
	llvm::BasicBlock *current = builder.GetInsertBlock();
	llvm::BasicBlock *entry = CreateBlock(name + "Entry", false);
	llvm::BasicBlock *body = CreateBlock(name + "Body", false);
	llvm::BasicBlock *increment = CreateBlock(name + "Increment", false);
	llvm::BasicBlock *exit = CreateBlock(name + "Exit", true);
	entry->moveAfter(current);
	body->moveAfter(entry);
	increment->moveAfter(body);
	builder.CreateBr(entry);

	builder.SetInsertPoint(entry);
	const BuiltinCondition condition = counter < limit;
	builder.CreateCondBr(condition.Value(), body, exit);

	// The increment is written now, while the counter and step are at hand, so EndLoop need only
	// branch to it.
	builder.SetInsertPoint(increment);
	counter += step;
	builder.CreateBr(entry);

	builder.SetInsertPoint(body);
	controlStack.push_back({increment, exit, true});
	return {increment, exit};
}

// The condition is a callback so that its instructions are emitted in the head block and run again
// on each pass. A value computed by the caller would be tested unchanged every time.
void BuiltinWriter::While(const std::function<BuiltinCondition()> &condition, llvm::StringRef name)
{
	llvm::BasicBlock *current = builder.GetInsertBlock();
	llvm::BasicBlock *head = CreateBlock(name + "Head", true);
	llvm::BasicBlock *body = CreateBlock(name + "Body", true);
	llvm::BasicBlock *exit = CreateBlock(name + "Exit", true);
	head->moveAfter(current);
	body->moveAfter(head);
	exit->moveAfter(body);
	builder.CreateBr(head);
	builder.SetInsertPoint(head);
	const BuiltinCondition test = condition();
	builder.CreateCondBr(test.Value(), body, exit);
	builder.SetInsertPoint(body);
	controlStack.push_back({head, exit, true});
}

void BuiltinWriter::EndLoop()
{
	if (controlStack.empty() || !controlStack.back().isLoop)
	{
		ReportCompileFailure("internal error: a built-in handler called EndLoop outside a loop");
		return;
	}
	const ControlFrame frame = controlStack.back();
	llvm::BasicBlock *current = builder.GetInsertBlock();
	// An empty last block is removed and its predecessors go directly to the increment or head. A
	// loop with an empty body thus branches from its test straight to the increment.
	if (current->empty())
	{
		current->replaceAllUsesWith(frame.first);
		current->eraseFromParent();
	}
	else if (current->getTerminator() == nullptr)
	{
		builder.CreateBr(frame.first);
	}
	builder.SetInsertPoint(frame.second);
	controlStack.pop_back();
}
