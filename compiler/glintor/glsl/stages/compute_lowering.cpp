/*
 * The compute stage lowering. A compute shader that never observes its
 * work-group (no local or group ids, no shared memory, no barrier) may run
 * in another shape than it declares:
 *
 *  - the work-item loop: each hardware invocation runs main over up to 256
 *    consecutive work-items along x; additive atomics whose results are
 *    unused are summed privately in the loop and issued once after it;
 *  - the 8 by 8 retiling: the dispatch becomes 8x8x1 work-groups and the
 *    global id is rebuilt from the new group and local ids.
 *
 * At most one is applied, and the request word tells the caller exactly
 * which, because it changes the dispatch the caller must issue. The final
 * work-group size then folds into the size queries and the module's
 * "GLSL.API.work_group_size".
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/module_finalisation.h"
#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/compute_stage.h"
#include "glsl/stages/stage_lowering_classes.h"
#include "target/qlu_intrinsics.h"
#include "target/zul_intrinsics.h"

namespace
{

/* Usage bits of a built-in that observe it: read, written, or passed on. */
const uint32_t kObservingUsage = 0x1 | 0x2 | 0x8;
/* Work-items one invocation of the loop covers, and the invocations of a
 * hardware group along x. */
const uint32_t kLoopWorkItems = 256;
const uint32_t kLoopGroupWidth = 32;
const uint32_t kTile = 8;
/* The dispatch split in 32-invocation rows gains nothing from a rewrite. */
const uint32_t kRowInvocations = 32;

// Follow-up passes requested with a rewrite, which leaves new stack slots, their loads and stores,
// and index arithmetic in the entry function.
const uint32_t kLoopFollowUp =
	GLSL_FOLLOW_UP_SROA | GLSL_FOLLOW_UP_INST_SIMPLIFY | GLSL_FOLLOW_UP_BREAK_CONST_EXPR | GLSL_FOLLOW_UP_DCE;
const uint32_t kRetileFollowUp = kLoopFollowUp | GLSL_FOLLOW_UP_UNIFY_EXITS;

// Matches element 1 extracted from a load of the global id's slot, the form y has while the id
// still lives in memory. Arithmetic on y, such as y + 1, does not match, and LoopCheck then
// refuses the loop.
bool IsLoadOfGlobalIdY(llvm::Value *index, llvm::Value *globalId)
{
	auto *extract = llvm::dyn_cast<llvm::ExtractElementInst>(index);
	if (extract == nullptr)
	{
		return false;
	}
	auto *load = llvm::dyn_cast<llvm::LoadInst>(extract->getVectorOperand());
	auto *element = llvm::dyn_cast<llvm::ConstantInt>(extract->getIndexOperand());
	return load != nullptr && load->getPointerOperand() == globalId && element != nullptr && element->equalsInt(1);
}

// State of one lowering of one module. Run finds the entry function and the anchor, Analyse
// decides which rewrites the shader permits, at most one of them changes the entry function, and
// Epilogue publishes the size. LoopCheck leaves its findings in `returns` and `atomics`, and
// WorkItemLoop relies on them without checking again, so it may run only after LoopCheck returned
// true.
class ComputeLowering
{
  public:
	ComputeLowering(ComputeStageLowering &lowering, llvm::Module &module)
		: lowering(lowering), module(module), builder(lowering.GetBuilder(module)),
		  stages(lowering.privateState->sStages), size(ComputeWorkGroupSize(lowering.privateState->sLayout))
	{
	}

	void Run();

  private:
	uint32_t Analyse();
	bool LoopCheck();
	void WorkItemLoop();
	bool Retile();
	void Epilogue();
	llvm::CallInst *WorkItemQuery(QluIntrinsic intrinsic, uint32_t component)
	{
		llvm::Function *query = GetQluIntrinsicDeclaration(module, intrinsic, {});
		return builder.CreateCall(query, {builder.getInt32(component)});
	}

	ComputeStageLowering &lowering;
	llvm::Module &module;
	PrecisionIRBuilder &builder;
	GLSLStageSettings &stages;
	// The declared size until Retile sets it to 8, 8, 1; Epilogue folds whatever stands here, so
	// it must run last.
	std::array<uint32_t, 3> size;
	llvm::Function *entry = nullptr;
	llvm::CallInst *anchor = nullptr; /* ties the dispatch size to the global id */
	llvm::Value *globalId = nullptr;  /* the anchor's second argument */
	// The entry function's returns, gathered before WorkItemLoop adds the new exit with a return
	// of its own.
	std::vector<llvm::ReturnInst *> returns;
	std::vector<llvm::AtomicRMWInst *> atomics;
};

// Tells whether main may become a loop along x, and collects what that rewrite edits. It asks for
// at least one atomic, and for each to be an add or subtract in the entry function with an unused
// result and an address indexed by constants and the global id's y. Such indices do not change
// along x, so 256 additions of 1 can become one addition of 256.
bool ComputeLowering::LoopCheck()
{
	for (llvm::Function &function : module)
	{
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			if (auto *ret = llvm::dyn_cast<llvm::ReturnInst>(&instruction))
			{
				if (&function == entry)
				{
					returns.push_back(ret);
				}
			}
			else if (llvm::isa<llvm::AtomicCmpXchgInst>(instruction))
			{
				// A compare-exchange depends on the value it finds, so several cannot be merged
				// into one sum.
				return false;
			}
			else if (auto *atomic = llvm::dyn_cast<llvm::AtomicRMWInst>(&instruction))
			{
				// An atomic in a helper function is refused as well: the private sums are slots of
				// the entry function, and only its instructions are rewritten.
				const llvm::AtomicRMWInst::BinOp op = atomic->getOperation();
				if ((op != llvm::AtomicRMWInst::Add && op != llvm::AtomicRMWInst::Sub &&
				     op != llvm::AtomicRMWInst::FAdd && op != llvm::AtomicRMWInst::FSub) ||
				    &function != entry)
				{
					return false;
				}
				atomics.push_back(atomic);
			}
		}
	}
	if (atomics.empty())
	{
		return false;
	}
	for (llvm::AtomicRMWInst *atomic : atomics)
	{
		auto *address = llvm::dyn_cast<llvm::GetElementPtrInst>(atomic->getPointerOperand());
		// A used result would need the memory value each single work-item saw, which one atomic
		// after the loop cannot give.
		if (!atomic->use_empty() || address == nullptr || address->getNumIndices() == 0)
		{
			return false;
		}
		bool byRow = false;
		for (llvm::Value *index : address->indices())
		{
			if (IsLoadOfGlobalIdY(index, globalId))
			{
				byRow = true;
			}
			else if (!llvm::isa<llvm::Constant>(index))
			{
				return false;
			}
		}
		// An address made of constants alone is refused too: at least one index has to be y.
		if (!byRow)
		{
			return false;
		}
	}
	return true;
}

/* The rewrites this shader allows, as request bits. */
uint32_t ComputeLowering::Analyse()
{
	const GLSLResourceTable &table = *lowering.resourceTable;
	// A rewrite changes these three ids. With a declared width of 10, the work-item at global x 9
	// has local x 9 in group 0; after the retiling it has local x 1 in group 1. A record alone
	// does no harm; the usage bits decide.
	for (uint32_t builtin : {GLSL_BUILTIN_VAR_LOCAL_INVOCATION_ID, GLSL_BUILTIN_VAR_LOCAL_INVOCATION_INDEX,
	                         GLSL_BUILTIN_VAR_WORK_GROUP_ID})
	{
		GLSLVariableSymbol *symbol = nullptr;
		if (LookupBuiltinRecord(table, builtin, &symbol) != nullptr && symbol != nullptr &&
		    (symbol->ui32UsageFlags & kObservingUsage) != 0)
		{
			return 0;
		}
	}
	for (llvm::GlobalVariable &global : module.globals())
	{
		// Shared memory belongs to one work-group, and a rewrite changes which work-items make up
		// a group.
		if (global.getAddressSpace() == GLSL_AS_SHARED && !global.use_empty())
		{
			return 0;
		}
	}
	// Depth is left out because Run comes here only with a z size of 1. For example, 4x2 is a
	// small group, 16x4 is 64 and splits into rows, and 10x10 is neither and may be retiled. A
	// product of 0 counts as rows, so it allows no rewrite.
	const uint32_t invocations = size[0] * size[1];
	const bool smallGroup = invocations == 4 || invocations == 8 || invocations == 16;
	const bool byRows = invocations % kRowInvocations == 0;
	const bool atomicsCalled = (lowering.options->featureFlags & GLSL_FEATURE_ATOMIC_OPERATION) != 0;
	uint32_t found = 0;
	if (!smallGroup && !byRows)
	{
		found |= GLSL_COMPUTE_REWRITE_RETILE_8X8;
	}
	// LoopCheck stands last: it needs the global id, which is null without an anchor, and it walks
	// the whole module. A group of a single invocation gets no loop.
	if (!byRows && anchor != nullptr && atomicsCalled && (smallGroup || invocations != 1) && LoopCheck())
	{
		found |= GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP;
	}
	return found;
}

// Turns the entry function into prologue, condition, body and exit. The prologue computes the
// range: start is (group x * 32 + local x) * 256 and end is start + 256, cut at the total. Group 1
// with local id 2 starts at 34 * 256 = 8704 and ends before 8960. With a total of 9000, local id 3
// covers 8960 to 8999, and local id 4 starts at 9216, past its end, so it runs no work-item and
// its sums stay 0.
void ComputeLowering::WorkItemLoop()
{
	lowering.Request(kLoopFollowUp);
	llvm::LLVMContext &context = module.getContext();
	// The function's only way out after the rewrite; the gathered atomics are issued in this
	// block, before its return.
	llvm::BasicBlock *exit = llvm::BasicBlock::Create(context, "new-exit", entry);
	llvm::ReturnInst *exitReturn = llvm::ReturnInst::Create(context, exit);

	// The old id's stores have to go before the loop makes its own to the same slot, which would
	// otherwise be erased with them.
	EraseStoresTo(globalId);
	// The anchor divides the function: what is inserted before it runs once, and what follows it
	// becomes the loop body.
	builder.SetInsertPoint(anchor);
	llvm::AllocaInst *index = builder.CreateEntryAlloca(builder.getInt32Ty(), false, "gidxID");
	llvm::Value *group[3];
	for (uint32_t c = 0; c < 3; c++)
	{
		group[c] = WorkItemQuery(QluIntrinsic::ugetgroupid, c);
	}
	llvm::Value *localX = WorkItemQuery(QluIntrinsic::ugetlocalid, 0);
	llvm::Value *totalSize = anchor->getArgOperand(0);
	llvm::Value *total = builder.CreateExtractElement(builder.LoadValue(totalSize, false), builder.getInt32(0));
	llvm::Value *start =
		builder.CreateMul(builder.CreateAdd(builder.CreateMul(group[0], builder.getInt32(kLoopGroupWidth)), localX),
	                      builder.getInt32(kLoopWorkItems));
	/* An unsigned integer minimum: the last invocation stops at the total. */
	llvm::Type *i32 = builder.getInt32Ty();
	llvm::Function *minimum = GetQluIntrinsicDeclaration(module, QluIntrinsic::umin, {i32});
	llvm::Value *end = builder.CreateCall(minimum, {builder.CreateAdd(start, builder.getInt32(kLoopWorkItems)), total});
	builder.CreateStore(start, index);
	llvm::Type *idType = globalId->getType()->getPointerElementType();
	// x stays undefined here because the body sets it for each work-item. y and z are the bare
	// group ids, which is right for hardware groups one work-item high and deep.
	llvm::Value *rows = llvm::UndefValue::get(idType);
	rows = builder.CreateInsertElement(rows, group[1], builder.getInt32(1));
	rows = builder.CreateInsertElement(rows, group[2], builder.getInt32(2));
	builder.CreateStore(rows, globalId);

	// The first split moves the anchor and all after it out of the prologue. The second moves them
	// on into the body, leaving the condition block with only a branch, which is removed to make
	// room for the conditional one.
	llvm::BasicBlock *condition = anchor->getParent()->splitBasicBlock(anchor, "main-loop-cond");
	llvm::BasicBlock *body = condition->splitBasicBlock(anchor, "main-loop-body");
	condition->getTerminator()->eraseFromParent();
	builder.SetInsertPoint(condition);
	// Tested before the first pass, and unsigned, so a start at or past the end goes straight to
	// the exit.
	llvm::Value *done = builder.CreateICmpUGE(builder.CreateLoad(i32, index), end);
	builder.CreateCondBr(done, exit, body);

	// A return of main now ends one work-item, not the invocation: it steps the index and goes
	// back to the condition. This holds for early returns too.
	for (llvm::ReturnInst *ret : returns)
	{
		builder.SetInsertPoint(ret);
		builder.CreateStore(builder.CreateAdd(builder.CreateLoad(i32, index), builder.getInt32(1)), index);
		builder.CreateBr(condition);
		ret->eraseFromParent();
	}

	// The anchor is now the first instruction of the body, so each pass stores its x before main's
	// code reads the id; y and z are kept.
	builder.SetInsertPoint(anchor);
	llvm::Value *id = builder.CreateLoad(idType, globalId);
	builder.CreateStore(builder.CreateInsertElement(id, builder.CreateLoad(i32, index), builder.getInt32(0)), globalId);

	llvm::BasicBlock &first = entry->getEntryBlock();
	for (llvm::AtomicRMWInst *atomic : atomics)
	{
		llvm::Type *type = atomic->getValOperand()->getType();
		// Slot and zero store go to the top of the entry block, outside the loop; in the body they
		// would reset the sum for each work-item.
		builder.SetInsertPoint(&first, first.getFirstInsertionPt());
		/* The interface name the later passes know the slot by. */
		llvm::AllocaInst *sum = builder.CreateAlloca(type, nullptr, "accumlation");
		builder.CreateStore(llvm::Constant::getNullValue(type), sum);

		builder.SetInsertPoint(atomic);
		llvm::Value *partial = builder.CreateLoad(type, sum);
		// Operands of a subtraction are added up as well, since the atomic that is kept subtracts
		// their sum: v - 2 - 3 equals v - (2 + 3).
		const bool floating = type->isFloatingPointTy();
		builder.CreateStore(floating ? builder.CreateFAdd(partial, atomic->getValOperand())
		                             : builder.CreateAdd(partial, atomic->getValOperand()),
		                    sum);

		/* Each atomic keeps its own address: its row is that of the last
		 * work-item, which the whole loop shares. */
		auto *address = llvm::cast<llvm::GetElementPtrInst>(atomic->getPointerOperand());
		// Unlinked, not erased: the same instruction goes into the exit block, keeping its
		// operation, ordering and scope, with a new address and operand.
		atomic->removeFromParent();
		builder.SetInsertPoint(exitReturn);
		auto *copy = llvm::cast<llvm::GetElementPtrInst>(address->clone());
		for (llvm::Use &operand : copy->indices())
		{
			if (!llvm::isa<llvm::Constant>(operand.get()))
			{
				// y is loaded afresh because the old index was computed in the body, which does
				// not dominate the exit.
				llvm::Value *row =
					builder.CreateExtractElement(builder.CreateLoad(idType, globalId), builder.getInt32(1));
				operand.set(row);
				break;
			}
		}
		// Inserted only now, so that the load its index depends on stands before it.
		builder.Insert(copy);
		atomic->setOperand(atomic->getPointerOperandIndex(), copy);
		atomic->setOperand(1, builder.CreateLoad(type, sum));
		atomic->insertBefore(exitReturn);
		// Two atomics may share one address, so it goes only with its last user. The atomic must
		// have its new operand by this point, or it would still count as one.
		if (address->use_empty())
		{
			address->eraseFromParent();
		}
	}
}

/* The 8x8 retiling; false when the shader gives it nothing to rebuild. */
bool ComputeLowering::Retile()
{
	// The anchor itself is one use, so fewer than two means nothing else touches the global id.
	// All these tests come before the first change: on false the module is untouched and Run
	// reports no rewrite.
	if (anchor == nullptr || globalId == nullptr || globalId->getNumUses() < 2 ||
	    !llvm::isa<llvm::AllocaInst>(globalId))
	{
		return false;
	}
	lowering.Request(kRetileFollowUp);
	size = {kTile, kTile, 1};
	llvm::CallInst *local[2] = {};
	llvm::CallInst *group[2] = {};
	for (llvm::Instruction &instruction : llvm::instructions(*entry))
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
		llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
		llvm::Optional<QluIntrinsic> intrinsic = callee != nullptr ? LookupQluIntrinsic(*callee) : llvm::None;
		auto *component = intrinsic ? llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(0)) : nullptr;
		if (component == nullptr || component->getZExtValue() > 1)
		{
			continue;
		}
		if (*intrinsic == QluIntrinsic::ugetlocalid)
		{
			local[component->getZExtValue()] = call;
		}
		else if (*intrinsic == QluIntrinsic::ugetgroupid)
		{
			group[component->getZExtValue()] = call;
		}
	}
	for (uint32_t c = 0; c < 2; c++)
	{
		// A query can be absent: the translator writes a constant 0 for the local y of a group of
		// height 1. Making it here lets the steps below treat both dimensions alike.
		if (local[c] == nullptr)
		{
			builder.SetInsertPoint(anchor);
			local[c] = WorkItemQuery(QluIntrinsic::ugetlocalid, c);
		}
	}
	for (uint32_t c = 0; c < 2; c++)
	{
		if (group[c] == nullptr)
		{
			builder.SetInsertPoint(local[0]);
			group[c] = WorkItemQuery(QluIntrinsic::ugetgroupid, c);
		}
		// The group ids must stay in the block before the split, where the new global id is
		// computed from them. The queries take only a constant, so they can be moved freely.
		group[c]->moveBefore(local[0]);
	}
	/* Both old local ids go behind the split, where the new ones dominate. */
	local[1]->moveAfter(local[0]);
	llvm::BasicBlock *first = local[0]->getParent();
	first->splitBasicBlock(local[0], "continue");
	builder.SetInsertPoint(first->getTerminator());
	llvm::Value *newLocalX = WorkItemQuery(QluIntrinsic::ugetlocalid, 0);
	llvm::Value *newLocalY = WorkItemQuery(QluIntrinsic::ugetlocalid, 1);
	// Group id times 8 plus new local id: global x 21 is local x 5 of group 2, as 2 * 8 + 5 = 21.
	llvm::Value *x = builder.CreateAdd(builder.CreateMul(group[0], builder.getInt32(kTile)), newLocalX);
	llvm::Value *y = builder.CreateAdd(builder.CreateMul(group[1], builder.getInt32(kTile)), newLocalY);
	llvm::Type *idType = globalId->getType()->getPointerElementType();
	llvm::Value *rebuilt = llvm::UndefValue::get(idType);
	rebuilt = builder.CreateInsertElement(rebuilt, x, builder.getInt32(0));
	rebuilt = builder.CreateInsertElement(rebuilt, y, builder.getInt32(1));
	rebuilt = builder.CreateInsertElement(rebuilt, builder.getInt32(0), builder.getInt32(2));
	local[0]->replaceAllUsesWith(newLocalX);
	local[1]->replaceAllUsesWith(newLocalY);
	for (llvm::CallInst *old : local)
	{
		old->eraseFromParent();
	}

	// Stores to the old slot are erased before its uses move to the new one; done later, this
	// would take the rebuilt id's store too.
	EraseStoresTo(globalId);
	auto *oldSlot = llvm::cast<llvm::AllocaInst>(globalId);
	// Created at the old slot's place, so it dominates what the old one did. The anchor's argument
	// moves over with the other uses.
	auto *slot = new llvm::AllocaInst(idType, oldSlot->getAddressSpace(), "", oldSlot);
	builder.CreateStore(rebuilt, slot);
	oldSlot->replaceAllUsesWith(slot);
	slot->takeName(oldSlot);
	oldSlot->eraseFromParent();
	// The old slot is gone, so the member must not keep pointing at it.
	globalId = slot;
	return true;
}

// Runs with or without a rewrite. The anchor is looked up again rather than taken from the member,
// so one that Run rejected is erased as well.
void ComputeLowering::Epilogue()
{
	EraseAnchorCall(FindBuiltinGlobal(module, *lowering.resourceTable, GLSL_BUILTIN_VAR_WORKITEMS_TOTAL_SIZE));
	llvm::LLVMContext &context = module.getContext();
	if (llvm::Function *query = module.getFunction(GetZULIntrinsicName(context, ZUL_ID_GetLocalWorkgroupSize)))
	{
		ValueReplacementList replacements;
		// The calls are collected first and replaced after the walk, as replacing them would
		// change the user list being walked. After the retiling, component 0 becomes 8 and
		// component 2 becomes 1. A call with a variable or larger component stays, and then so
		// does the declaration.
		for (llvm::User *user : query->users())
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(user);
			auto *component = call != nullptr ? llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(0)) : nullptr;
			if (component != nullptr && component->getZExtValue() < 3)
			{
				replacements.Add(call, builder.getInt32(size[component->getZExtValue()]));
			}
		}
		ApplyValueReplacements(replacements);
		if (query->use_empty())
		{
			query->eraseFromParent();
		}
	}
	llvm::Metadata *texts[3];
	for (uint32_t c = 0; c < 3; c++)
	{
		texts[c] = llvm::MDString::get(context, std::to_string(size[c]));
	}
	llvm::NamedMDNode *node = module.getOrInsertNamedMetadata(GLSL_WORK_GROUP_SIZE_METADATA);
	llvm::MDTuple *tuple = llvm::MDTuple::get(context, texts);
	// The node keeps its size in operand 0: a tuple already there is replaced, not joined by a
	// second.
	if (node->getNumOperands() == 0)
	{
		node->addOperand(tuple);
	}
	else
	{
		node->setOperand(0, tuple);
	}
}

// The request word works both ways: on entry it holds the rewrites the caller allows, on return
// the one applied. It is cleared first, so a path that changes nothing reports 0.
void ComputeLowering::Run()
{
	const uint32_t allowed = stages.ui32ComputeRewriteRequest;
	stages.ui32ComputeRewriteRequest = 0;
	entry = module.getFunction(lowering.options->entryFunction);
	anchor = FindAnchorCall(FindBuiltinGlobal(module, *lowering.resourceTable, GLSL_BUILTIN_VAR_WORKITEMS_TOTAL_SIZE));
	// Only the two-argument anchor in the entry function links the dispatch size to the global id;
	// without it neither rewrite can be applied.
	if (anchor != nullptr && (anchor->arg_size() != 2 || anchor->getFunction() != entry))
	{
		anchor = nullptr;
	}
	globalId = anchor != nullptr ? anchor->getArgOperand(1) : nullptr;
	// A barrier synchronises the declared work-group, so a shader with one keeps its shape; both
	// rewrites also assume a depth of 1.
	if (entry != nullptr && !entry->empty() && size[2] == 1 && lowering.result->barrierCount == 0)
	{
		const uint32_t found = Analyse();
		stages.ui32ComputeRewriteCapability |= found;
		/* Only what this shader allows: the capability word gathers what
		 * earlier compiles found as well. */
		const uint32_t wanted = allowed & found;
		// The loop wins when both are wanted. Its conditions are already proven by Analyse, while
		// Retile can still decline, and then the request stays 0.
		if ((wanted & GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP) != 0)
		{
			WorkItemLoop();
			stages.ui32ComputeRewriteRequest = GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP;
		}
		else if ((wanted & GLSL_COMPUTE_REWRITE_RETILE_8X8) != 0 && Retile())
		{
			stages.ui32ComputeRewriteRequest = GLSL_COMPUTE_REWRITE_RETILE_8X8;
		}
	}
	Epilogue();
}

} // namespace

void ComputeStageLowering::LowerStage(llvm::Module &module)
{
	// A new object for each module, so the lists LoopCheck appends to start empty.
	ComputeLowering(*this, module).Run();
}

void ComputeStageLowering::Finalize(llvm::Module &module)
{
	if (textureStateSpecialisation)
	{
		BuildSamplerIDFunction(module);
	}
}
