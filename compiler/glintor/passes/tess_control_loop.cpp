/*
 * The body of TessControlLoopPass. A tessellation-control entry point is
 * written for one output control point with barriers between its phases;
 * the program the back end receives runs once per patch. So the function
 * is cut at its barriers into partitions, each partition becomes a loop
 * over the invocations with the counter "ZUL::LocalInvocationId" standing
 * in for the invocation id, values that depend on the invocation id and
 * cross a barrier travel through per-invocation slots, and private
 * variables get one copy per invocation.
 *
 * The lowering is sound only for a known, positive output patch size and
 * for partitions with one entry and one exit (barriers outside loops and
 * other unstructured places). Anything else leaves the function as it was
 * and fails the compile, naming the cause: a guessed size or a guessed
 * entry would give wrong code or write past the per-invocation arrays.
 */
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/IteratedDominanceFrontier.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/api_info.h"
#include "passes/api_lookups.h"
#include "passes/compile_failure.h"
#include "passes/pass_wrappers.h"

using namespace llvm;

namespace
{

const char BARRIER_NAME[] = "ZUL::TessBarrier";
const char COUNTER_NAME[] = "ZUL::LocalInvocationId";
const char INVOCATION_ID_NAME[] = "ZUL::InvocationId";
const char OUTPUT_PATCH_SIZE[] = "SPV.API.output_patch_size";
/* The built-in slot number of the invocation-id variable. */
const uint32_t INVOCATION_ID_SLOT = 128;
const uint32_t UNASSIGNED = 0xFFFFFFFF;
const uint32_t ABSENT_OUTPUT_VERTICES = 0xFFFFFFFF;

struct TessPartition
{
	SmallVector<BasicBlock *, 16> blocks;
	/* Values whose uses here read their slot at the start of each
	 * iteration; kept in the order met so the output is stable. */
	SmallSetVector<Value *, 8> restore;
	/* (slot key, value) stored at the end of each iteration. */
	SmallVector<std::pair<Value *, Value *>, 8> save;
	BasicBlock *entry = nullptr;
	BasicBlock *exit = nullptr;
};

/* The output patch size, or 0 when it is missing, not a 32-bit decimal
 * number, or the SPIR-V translator's mark of an absent OutputVertices
 * (-1 as an unsigned word). */
uint32_t ReadOutputPatchSize(const Module &module)
{
	const NamedMDNode *named = module.getNamedMetadata(OUTPUT_PATCH_SIZE);
	if (named == nullptr || named->getNumOperands() == 0 || named->getOperand(0)->getNumOperands() == 0)
		return 0;
	auto *text = dyn_cast_or_null<MDString>(named->getOperand(0)->getOperand(0).get());
	uint32_t size = 0;
	if (text == nullptr || text->getString().getAsInteger(10, size) || size == ABSENT_OUTPUT_VERTICES)
		return 0;
	return size;
}

/* Predecessors through the uses of the block by terminators, in use-list
 * order; a block reached by two edges is listed twice. */
SmallVector<BasicBlock *, 4> Predecessors(BasicBlock *block)
{
	SmallVector<BasicBlock *, 4> result;
	for (User *user : block->users())
		if (auto *terminator = dyn_cast<Instruction>(user))
			if (terminator->isTerminator())
				result.push_back(terminator->getParent());
	return result;
}

class TessControlLoopBuilder
{
  public:
	TessControlLoopBuilder(Function &function, const APIInfo &api, PostDominatorTree &tree)
		: function(function), module(*function.getParent()), api(api), tree(tree)
	{
	}

	/* Returns whether the function was lowered. */
	bool Run();

  private:
	void AssignPartitions();
	/* Fills the records; false when a partition is not single-entry,
	 * single-exit. */
	bool BuildPartitionRecords();
	uint32_t NumberOf(BasicBlock *block) const
	{
		auto found = blockPartition.find(block);
		return found == blockPartition.end() || found->second == UNASSIGNED ? 0 : found->second;
	}
	bool HasNumber(BasicBlock *block) const
	{
		auto found = blockPartition.find(block);
		return found != blockPartition.end() && found->second != UNASSIGNED;
	}
	GlobalVariable *FindInvocationIdVariable();
	void CollectInvocationDependentValues();
	void CollectCrossingValues();
	void LowerPartition(uint32_t index);
	void MakePrivateVariablesPerInvocation(InstructionEraseQueue &erased);
	Value *CounterElement(IRBuilder<> &builder, Value *slot);

	Function &function;
	Module &module;
	const APIInfo &api;
	PostDominatorTree &tree;
	SmallVector<CallInst *, 4> barriers;
	SmallPtrSet<BasicBlock *, 4> barrierBlocks;
	SmallVector<BasicBlock *, 16> joinBlocks;
	SmallVector<AllocaInst *, 8> privateVariables;
	DenseMap<BasicBlock *, uint32_t> blockPartition;
	uint32_t partitionCount = 0;
	std::vector<TessPartition> partitions;
	GlobalVariable *invocationId = nullptr;
	GlobalVariable *counter = nullptr;
	SmallVector<Value *, 32> invocationDependent;
	uint32_t invocationCount = 0;
	DenseMap<Value *, AllocaInst *> slots;
};

void TessControlLoopBuilder::AssignPartitions()
{
	SmallPtrSet<BasicBlock *, 16> joins(joinBlocks.begin(), joinBlocks.end());
	auto isJoin = [&joins](BasicBlock *block) { return joins.count(block) != 0; };
	SmallVector<BasicBlock *, 16> stack{&function.getEntryBlock()};
	for (;;)
	{
		while (!stack.empty())
		{
			BasicBlock *block = stack.pop_back_val();
			if (blockPartition.count(block) != 0)
				continue;
			blockPartition[block] = UNASSIGNED;
			uint32_t candidate = UNASSIGNED;
			bool opens = false;
			for (BasicBlock *predecessor : Predecessors(block))
			{
				if (barrierBlocks.count(predecessor) != 0 || isJoin(predecessor))
				{
					opens = true;
					break;
				}
				auto found = blockPartition.find(predecessor);
				if (found == blockPartition.end())
					continue;
				if (candidate == UNASSIGNED)
					candidate = found->second;
				else if (found->second != candidate)
				{
					opens = true;
					break;
				}
			}
			blockPartition[block] = opens || candidate == UNASSIGNED ? partitionCount++ : candidate;
			for (BasicBlock *successor : successors(block))
			{
				auto predecessors = Predecessors(successor);
				if (all_of(predecessors, [this](BasicBlock *p) { return blockPartition.count(p) != 0; }))
					stack.push_back(successor);
			}
		}
		BasicBlock *next = nullptr;
		for (BasicBlock &block : function)
		{
			if (blockPartition.count(&block) != 0)
				continue;
			auto predecessors = Predecessors(&block);
			if (any_of(predecessors, [this](BasicBlock *p) { return blockPartition.count(p) != 0; }))
			{
				next = &block;
				break;
			}
		}
		if (next == nullptr)
			return;
		stack.push_back(next);
	}
}

bool TessControlLoopBuilder::BuildPartitionRecords()
{
	partitions.assign(partitionCount, TessPartition());
	std::vector<unsigned> entries(partitionCount, 0), exits(partitionCount, 0);
	bool structured = true;
	for (BasicBlock &block : function)
	{
		if (!HasNumber(&block))
			continue;
		const uint32_t number = NumberOf(&block);
		TessPartition &partition = partitions[number];
		partition.blocks.push_back(&block);
		auto predecessors = Predecessors(&block);
		const bool fromOutside = any_of(predecessors, [&](BasicBlock *p) { return NumberOf(p) != number; });
		const bool fromInside = any_of(predecessors, [&](BasicBlock *p) { return NumberOf(p) == number; });
		if (&block == &function.getEntryBlock() || fromOutside)
		{
			partition.entry = &block;
			++entries[number];
			/* The loop header follows the entry: an edge back into the
			 * entry would reset the counter. */
			structured &= !fromInside;
		}
		Instruction *terminator = block.getTerminator();
		const bool toOutside = any_of(successors(&block), [&](BasicBlock *s) { return NumberOf(s) != number; });
		const bool toInside = any_of(successors(&block), [&](BasicBlock *s) { return NumberOf(s) == number; });
		if (isa<ReturnInst>(terminator) || toOutside)
		{
			partition.exit = &block;
			++exits[number];
			/* The exit's own branch runs after the last iteration: it may
			 * not lead back into the partition. */
			structured &= !toInside;
		}
	}
	for (uint32_t i = 0; i < partitionCount; ++i)
		structured &= entries[i] == 1 && exits[i] == 1;
	return structured;
}

GlobalVariable *TessControlLoopBuilder::FindInvocationIdVariable()
{
	for (GlobalVariable &global : module.globals())
		if (global.getName().contains(INVOCATION_ID_NAME))
			return &global;
	return GetBuiltinSlotVariable(api, function, INVOCATION_ID_SLOT);
}

void TessControlLoopBuilder::CollectInvocationDependentValues()
{
	/* Private variables get one copy per invocation, so an address into
	 * one depends on the invocation too: the walk starts from them as well,
	 * or a pointer made before a barrier would address the last
	 * invocation's copy after it. The variable itself is taken last. */
	SmallVector<Value *, 32> stack(privateVariables.rbegin(), privateVariables.rend());
	if (invocationId != nullptr)
		stack.push_back(invocationId);
	SmallPtrSet<Value *, 32> visited;
	while (!stack.empty())
	{
		Value *value = stack.pop_back_val();
		if (!visited.insert(value).second)
			continue;
		invocationDependent.push_back(value);
		if (auto *terminator = dyn_cast<Instruction>(value))
			if (terminator->isTerminator())
				for (BasicBlock *successor : successors(terminator))
					for (Instruction &instruction : *successor)
						stack.push_back(&instruction);
		for (User *user : value->users())
			stack.push_back(user);
	}
}

void TessControlLoopBuilder::CollectCrossingValues()
{
	for (Value *value : invocationDependent)
	{
		auto *instruction = dyn_cast<Instruction>(value);
		if (instruction == nullptr)
			continue;
		const uint32_t defined = NumberOf(instruction->getParent());
		bool saved = false;
		for (User *user : instruction->users())
		{
			auto *userInstruction = dyn_cast<Instruction>(user);
			if (userInstruction == nullptr)
				continue;
			const uint32_t used = NumberOf(userInstruction->getParent());
			if (used == defined)
				continue;
			if (isa<PHINode>(userInstruction))
			{
				partitions[used].restore.insert(userInstruction);
				partitions[defined].save.emplace_back(userInstruction, instruction);
			}
			else
			{
				partitions[used].restore.insert(instruction);
				saved = true;
			}
		}
		if (saved)
			partitions[defined].save.emplace_back(instruction, instruction);
	}
}

Value *TessControlLoopBuilder::CounterElement(IRBuilder<> &builder, Value *slot)
{
	const DataLayout &layout = module.getDataLayout();
	Type *counterType = counter->getValueType();
	Value *id = builder.CreateAlignedLoad(counterType, counter, layout.getABITypeAlign(counterType));
	Type *slotType = cast<AllocaInst>(slot)->getAllocatedType();
	return builder.CreateGEP(slotType, slot, {builder.getInt32(0), id});
}

void TessControlLoopBuilder::LowerPartition(uint32_t index)
{
	TessPartition &partition = partitions[index];
	const DataLayout &layout = module.getDataLayout();
	BasicBlock *entry = partition.entry;
	BasicBlock *header = entry->splitBasicBlock(entry->getFirstInsertionPt(), "BarrierPartitionHeader");
	partition.blocks.push_back(header);
	if (partition.exit == entry)
		partition.exit = header;

	if (entry == &function.getEntryBlock())
	{
		IRBuilder<> builder(&*entry->getFirstInsertionPt());
		/* The counter takes the invocation id's integer type, so every
		 * load of the id reads a whole counter. */
		Type *counterType = builder.getInt32Ty();
		if (invocationId != nullptr && invocationId->getValueType()->isIntegerTy() &&
		    invocationId->getValueType()->getIntegerBitWidth() > 32)
			counterType = invocationId->getValueType();
		counter = new GlobalVariable(module, counterType, false, GlobalValue::PrivateLinkage,
		                             UndefValue::get(counterType), COUNTER_NAME);
		if (invocationId != nullptr)
		{
			invocationId->replaceAllUsesWith(
				ConstantExpr::getPointerBitCastOrAddrSpaceCast(counter, invocationId->getType()));
		}
		for (TessPartition &each : partitions)
		{
			for (auto &[key, value] : each.save)
			{
				if (slots.count(key) != 0)
					continue;
				Type *element = key->getType();
				if (element->isIntOrIntVectorTy(1))
					element = element->getWithNewBitWidth(32);
				Type *array = ArrayType::get(element, invocationCount);
				AllocaInst *slot = builder.CreateAlloca(array, layout.getAllocaAddrSpace(), nullptr);
				slot->setAlignment(layout.getPrefTypeAlign(array));
				slots[key] = slot;
			}
		}
	}

	{
		IRBuilder<> builder(&*entry->getFirstInsertionPt());
		Type *counterType = counter->getValueType();
		builder.CreateAlignedStore(ConstantInt::get(counterType, 0), counter, layout.getABITypeAlign(counterType));
	}

	IRBuilder<> restore(&*header->getFirstInsertionPt());
	SmallPtrSet<BasicBlock *, 16> blocks(partition.blocks.begin(), partition.blocks.end());
	for (Value *value : partition.restore)
	{
		AllocaInst *slot = slots.lookup(value);
		if (slot == nullptr)
			continue;
		Value *element = CounterElement(restore, slot);
		Type *slotElement = cast<ArrayType>(slot->getAllocatedType())->getElementType();
		Instruction *reloaded = restore.CreateAlignedLoad(slotElement, element, layout.getABITypeAlign(slotElement));
		Value *replacement = reloaded;
		SmallVector<Use *, 8> uses;
		for (Use &use : value->uses())
		{
			auto *user = dyn_cast<Instruction>(use.getUser());
			if (user == nullptr || blocks.count(user->getParent()) == 0)
				continue;
			/* A PHI node that keys a slot of its own reads that slot and
			 * goes; its incoming value stays as it is. */
			if (isa<PHINode>(user) && slots.count(user) != 0)
				continue;
			uses.push_back(&use);
			if (use->getType() != replacement->getType() && replacement == reloaded)
				replacement = restore.CreateTrunc(reloaded, use->getType());
		}
		for (Use *use : uses)
			use->set(replacement);
	}

	BasicBlock *exit = partition.exit;
	BasicBlock *after = exit->splitBasicBlock(exit->getTerminator(), "BarrierPartitionExit");
	exit->getTerminator()->eraseFromParent();
	IRBuilder<> builder(exit);
	Type *counterType = counter->getValueType();
	Value *id = builder.CreateAlignedLoad(counterType, counter, layout.getABITypeAlign(counterType));
	for (auto &[key, value] : partition.save)
	{
		AllocaInst *slot = slots.lookup(key);
		Type *slotElement = cast<ArrayType>(slot->getAllocatedType())->getElementType();
		Value *element = builder.CreateGEP(slot->getAllocatedType(), slot, {builder.getInt32(0), id});
		Value *stored = value;
		if (stored->getType() != slotElement)
			stored = builder.CreateZExt(stored, slotElement);
		builder.CreateAlignedStore(stored, element, layout.getABITypeAlign(slotElement));
	}
	Value *next = builder.CreateAdd(id, ConstantInt::get(counterType, 1));
	builder.CreateAlignedStore(next, counter, layout.getABITypeAlign(counterType));
	Value *more = builder.CreateICmpULT(next, ConstantInt::get(counterType, invocationCount));
	builder.CreateCondBr(more, header, after);
}

void TessControlLoopBuilder::MakePrivateVariablesPerInvocation(InstructionEraseQueue &erased)
{
	const DataLayout &layout = module.getDataLayout();
	IRBuilder<> builder(&*function.getEntryBlock().getFirstInsertionPt());
	Type *counterType = counter->getValueType();
	for (AllocaInst *variable : privateVariables)
	{
		Type *array = ArrayType::get(variable->getAllocatedType(), invocationCount);
		AllocaInst *copies = builder.CreateAlloca(array, variable->getAddressSpace(), nullptr);
		copies->setAlignment(layout.getPrefTypeAlign(array));
		SmallVector<Use *, 8> uses;
		for (Use &use : variable->uses())
			uses.push_back(&use);
		for (Use *use : uses)
		{
			auto *user = cast<Instruction>(use->getUser());
			/* Before a PHI node's incoming edge, not among the PHI nodes. */
			Instruction *before = user;
			if (auto *phi = dyn_cast<PHINode>(user))
				before = phi->getIncomingBlock(*use)->getTerminator();
			IRBuilder<> access(before);
			access.SetCurrentDebugLocation(user->getDebugLoc());
			Value *id = access.CreateAlignedLoad(counterType, counter, layout.getABITypeAlign(counterType));
			use->set(access.CreateGEP(array, copies, {access.getInt32(0), id}));
		}
		erased.Add(variable);
	}
}

bool TessControlLoopBuilder::Run()
{
	if (function.isDeclaration())
		return false;
	invocationCount = ReadOutputPatchSize(module);
	if (invocationCount == 0)
	{
		ReportCompileFailure("tessellation control: the output patch size (" + std::string(OUTPUT_PATCH_SIZE) +
		                     ") is missing or not a positive number");
		return false;
	}
	if (Function *barrier = module.getFunction(BARRIER_NAME))
		for (User *user : barrier->users())
			if (auto *call = dyn_cast<CallInst>(user))
				if (call->getFunction() == &function)
					barriers.push_back(call);
	for (CallInst *call : barriers)
		barrierBlocks.insert(call->getParent());
	{
		ReverseIDFCalculator frontier(tree);
		SmallPtrSet<BasicBlock *, 16> live;
		for (BasicBlock &block : function)
			live.insert(&block);
		frontier.setDefiningBlocks(barrierBlocks);
		frontier.setLiveInBlocks(live);
		frontier.calculate(joinBlocks);
	}
	/* Split from the last barrier back, so each split moves only the code
	 * up to the next barrier, and a join block still ends up as the block
	 * that holds its original terminator. */
	SmallPtrSet<CallInst *, 4> isBarrier(barriers.begin(), barriers.end());
	SmallVector<CallInst *, 4> inProgramOrder;
	for (Instruction &instruction : instructions(function))
		if (auto *call = dyn_cast<CallInst>(&instruction))
			if (isBarrier.count(call) != 0)
				inProgramOrder.push_back(call);
	SmallVector<BasicBlock *, 4> splits;
	for (CallInst *call : reverse(inProgramOrder))
	{
		BasicBlock *block = call->getParent();
		BasicBlock *after = block->splitBasicBlock(call->getNextNode(), "afterBarrier");
		splits.push_back(after);
		for (BasicBlock *&join : joinBlocks)
			if (join == block)
				join = after;
	}
	/* Two barriers of one block now sit in two blocks. */
	barrierBlocks.clear();
	for (CallInst *call : barriers)
		barrierBlocks.insert(call->getParent());

	AssignPartitions();
	if (!BuildPartitionRecords())
	{
		for (auto at = splits.rbegin(); at != splits.rend(); ++at)
			MergeBlockIntoPredecessor(*at);
		ReportCompileFailure("tessellation control: a barrier inside a loop or another unstructured place leaves "
		                     "a part between barriers with several entries or exits");
		return false;
	}
	invocationId = FindInvocationIdVariable();
	for (Instruction &instruction : instructions(function))
		if (auto *alloca = dyn_cast<AllocaInst>(&instruction))
			privateVariables.push_back(alloca);
	CollectInvocationDependentValues();
	CollectCrossingValues();
	for (uint32_t i = 0; i < partitionCount; ++i)
		LowerPartition(i);
	InstructionEraseQueue erased;
	MakePrivateVariablesPerInvocation(erased);
	for (CallInst *call : barriers)
		erased.Add(call);
	for (TessPartition &partition : partitions)
		for (auto &[key, value] : partition.save)
			if (key != value)
				erased.Add(key);
	EraseQueuedInstructions(erased);
	return true;
}

} // namespace

bool RunTessControlLoop(Function &entry, const APIInfo &info, PostDominatorTree &tree)
{
	return TessControlLoopBuilder(entry, info, tree).Run();
}
