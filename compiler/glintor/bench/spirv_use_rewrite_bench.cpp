/*
 * Cost of the SPIR-V model's hot paths as a module grows: building a module
 * of N instructions (node creation, use registration, type and constant
 * lookups) and rewriting every use of one value with ReplaceAllUsesWith.
 * Both should grow linearly: the time per instruction should stay flat.
 */
#include <chrono>
#include <cstdio>

#include "bil_constants.h"
#include "bil_function.h"
#include "bil_module.h"
#include "bil_types.h"

namespace
{

double Seconds(std::chrono::steady_clock::time_point from)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void Run(uint32_t count)
{
	auto start = std::chrono::steady_clock::now();
	BILModule *module = new BILModule();
	BILType *intType = module->GetIntType(32, 1);
	BILFunction *function = module->GetOrCreateFunction("main", module->GetVoidType()->GetFunctionType({}), 0, 0);
	BILBlock *block = new BILBlock();
	module->AddNode(block, 0);
	function->AppendBlock(block);
	BILConstant *used = intType->GetIntConstant(1);
	BILNode *previous = used;
	for (uint32_t i = 0; i < count; i++)
	{
		/* Each instruction looks its type and a constant up again, as passes do. */
		BILType *type = module->GetIntType(32, 1);
		BILConstant *step = type->GetIntConstant(i & 1023);
		BILOperandList operands;
		operands.PushBack(BILOperand::Node(used));
		operands.PushBack(BILOperand::Node(i % 2 == 0 ? previous : step));
		BILInstruction *instruction = module->CreateInstruction(BILOpIAdd, type, operands);
		block->AppendInstruction(instruction);
		previous = instruction;
	}
	double build = Seconds(start);

	start = std::chrono::steady_clock::now();
	BILConstant *replacement = intType->GetIntConstant(-1);
	used->ReplaceAllUsesWith(replacement);
	double rewrite = Seconds(start);

	start = std::chrono::steady_clock::now();
	delete module;
	double teardown = Seconds(start);

	std::printf(
		"%9u instructions: build %7.3f s (%6.1f ns each), rewrite %7.4f s (%5.1f ns per use), teardown %7.3f s\n",
		count, build, build * 1e9 / count, rewrite, rewrite * 1e9 / count, teardown);
}

} // namespace

int main()
{
	for (uint32_t count = 125000; count <= 1000000; count *= 2)
	{
		Run(count);
	}
	return 0;
}
