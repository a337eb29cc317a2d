/*
 * An intersection shader and the any-hit shader of its hit group compile
 * into one program. The any-hit entry point becomes the function
 * "ZUL::AnyHitFunc"; every OpReportIntersectionKHR becomes the test of the
 * candidate against the ray's interval, the any-hit call unless the
 * candidate is opaque, and the commit of an accepted candidate; the
 * shader's returns hand the committed hit, or none, to the hardware, and
 * a terminated ray hands over the candidate. Inside the any-hit code the
 * hit inputs read the candidate.
 */
#include <map>
#include <set>
#include <vector>

#include "spirv/bil_compile_driver.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_any_hit.h"

namespace
{

// Merges the any-hit code into the intersection program and replaces ray-tracing instructions with
// control flow and ZUL:: calls. Private variables carry the state: the candidate's distance and
// kind are written at each report, and copied to the committed set only once the candidate is
// accepted. The any-hit entry point has to become a plain function first, because later steps use
// the set of functions reachable from it to tell any-hit code from intersection code. Reports are
// lowered next, then the hit inputs are redirected, and the returns and ray terminations come
// last.
constexpr uint32_t noFunctionControl = 0;

class IntersectionLowering
{
  public:
	explicit IntersectionLowering(BILModule *module) : module(module) {}
	bool Run();

  private:
	BILModule *module;
	// Stays null when the module has no any-hit entry point; candidates inside the interval are
	// then committed without a call.
	BILFunction *anyHit = nullptr;
	std::set<BILFunction *, BILNodeBySerial> anyHitSet;
	// Replaced instructions stay in their blocks until the end of Run, because they still serve as
	// anchors for splitting and inserting.
	std::vector<BILInstruction *> erase;

	BILInstruction *Append(BILBlock *block, uint32_t opcode, BILType *type, const BILOperandList &operands)
	{
		return block->AppendInstruction(module->CreateInstruction(opcode, type, operands));
	}
	BILInstruction *AppendLoad(BILBlock *block, BILVariable *variable)
	{
		return Append(block, BILOpLoad, variable->PointeeType(), {BILOperand::Node(variable)});
	}
	void AppendStore(BILBlock *block, BILNode *pointer, BILNode *value)
	{
		Append(block, BILOpStore, nullptr, {BILOperand::Node(pointer), BILOperand::Node(value)});
	}
	void AppendBranch(BILBlock *block, BILBlock *target)
	{
		Append(block, BILOpBranch, nullptr, {BILOperand::Node(target)});
	}
	BILInstruction *AppendCall(BILBlock *block, const char *name, BILType *type,
	                           const std::vector<BILNode *> &arguments, uint32_t control)
	{
		return block->AppendInstruction(module->CreateFunctionCall(name, type, arguments, control));
	}
	BILInstruction *LoadBefore(BILInstruction *anchor, BILVariable *variable)
	{
		return anchor->CreateBefore(BILOpLoad, variable->PointeeType(), BILOperand::Node(variable));
	}
	BILVariable *Private(const char *name, BILType *type, BILNode *initializer = nullptr)
	{
		return module->CreateVariable(name, BILStoragePrivate, type, nullptr, initializer, BILDecorationMap());
	}
	BILVariable *BuiltInInput(int32_t builtIn, const char *name, BILType *type)
	{
		BILVariable *found = module->FindBuiltInVariable(builtIn);
		return found != nullptr
		           ? found
		           : module->CreateBuiltInVariable(builtIn, name, BILStorageInput, type, nullptr, BILDecorationMap());
	}
	void MakeAnyHitFunction();
};

// Moves the blocks and local variables of the first any-hit entry point into a new function and
// deletes the entry point, then follows the calls from that function to fill anyHitSet. Without
// such an entry point, anyHit stays null and the set stays empty.
void IntersectionLowering::MakeAnyHitFunction()
{
	BILEntryPoint *entry = nullptr;
	for (BILEntryPoint *candidate : module->entryPoints)
	{
		if (candidate->executionModel == BILModelAnyHitKHR)
		{
			entry = candidate;
			break;
		}
	}
	if (entry == nullptr)
	{
		return;
	}
	anyHit = module->GetOrCreateFunction("ZUL::AnyHitFunc", entry->functionType, entry->control, 0);
	for (BILBlock *block : entry->blocks)
	{
		block->function = anyHit;
		anyHit->blocks.push_back(block);
	}
	for (BILVariable *local : entry->localVariables)
	{
		local->function = anyHit;
		anyHit->localVariables.push_back(local);
	}
	// Blocks and locals now belong to anyHit, so the entry point must let go of them before it is
	// deleted.
	entry->blocks.clear();
	entry->localVariables.clear();
	delete entry;

	// Built after the blocks were moved, so calls made by the any-hit code are filed under anyHit
	// and not under the deleted entry point.
	std::map<BILFunction *, std::vector<BILFunction *>, BILNodeBySerial> callees;
	for (BILInstruction *call : module->InstructionsWithOpcode(BILOpFunctionCall))
	{
		BILNode *callee = call->operandCount > 0 ? call->OperandNode(0) : nullptr;
		if (call->block != nullptr && call->block->function != nullptr && callee != nullptr &&
		    (callee->kind == BILKindFunction || callee->kind == BILKindEntryPoint))
		{
			callees[call->block->function].push_back(static_cast<BILFunction *>(callee));
		}
	}
	std::vector<BILFunction *> work{anyHit};
	while (!work.empty())
	{
		BILFunction *function = work.back();
		work.pop_back();
		// The insertion doubles as the visited check: a function reached along several call paths,
		// or through a cycle, is expanded once.
		if (!anyHitSet.insert(function).second)
		{
			continue;
		}
		auto found = callees.find(function);
		if (found != callees.end())
		{
			work.insert(work.end(), found->second.begin(), found->second.end());
		}
	}
}

bool IntersectionLowering::Run()
{
	// This comes before the returns are collected: only entry-point functions are searched for
	// them, so a return in the any-hit function goes back to its caller and does not end the
	// traversal.
	MakeAnyHitFunction();
	BILType *boolType = module->GetBoolType();
	BILType *floatType = module->GetFloatType(32);
	BILType *uint32Type = module->GetIntType(32, 0);
	BILNode *yes = boolType->GetBoolConstant(true);
	BILNode *no = boolType->GetBoolConstant(false);
	BILNode *zero = module->GetUint32Constant(0);

	// An existing RayTmax is preferred, then HitT, and a new RayTmax input is the last resort. If
	// only HitT exists, hitT and rayTmax are two different variables, which is why both are
	// redirected further down.
	BILVariable *hitT = module->FindBuiltInVariable(BILBuiltInRayTmaxKHR);
	hitT = hitT != nullptr ? hitT : module->FindBuiltInVariable(BILBuiltInHitTKHR);
	hitT = hitT != nullptr ? hitT : BuiltInInput(BILBuiltInRayTmaxKHR, "ZUL::hitT", floatType);
	BILVariable *hitKind = BuiltInInput(BILBuiltInHitKindKHR, "ZUL::hitkind", uint32Type);
	// Starts as false, so a run that accepts no candidate takes the miss path at its return.
	BILVariable *committed = Private("ZUL::hitCommitted", boolType, no);
	BILVariable *committedT = Private("ZUL::committedHitT", hitT->PointeeType());
	BILVariable *committedKind = Private("ZUL::committedHitKind", hitKind->PointeeType());
	BILVariable *attribute = module->FindVariableByStorageClass(BILStorageHitAttributeKHR);
	BILVariable *committedAttribute = nullptr;
	if (attribute != nullptr)
	{
		committedAttribute = Private("ZUL::committedHitAttr", attribute->PointeeType());
		// The shader's attribute variable becomes private storage for the candidate. Its own type
		// and the pointers derived from it have to follow the new storage class. The commit copies
		// its value away, so attributes written for a later, rejected candidate do not replace the
		// accepted ones.
		attribute->storageClass = BILStoragePrivate;
		attribute->SetType(attribute->PointeeType()->GetPointerType(BILStoragePrivate));
		attribute->PropagatePointerStorageClass();
	}
	BILVariable *candidateT = Private("ZUL::privateHitT", committedT->PointeeType());
	BILVariable *candidateKind = Private("ZUL::privateHitKind", committedKind->PointeeType());
	BILVariable *rayTmax = BuiltInInput(BILBuiltInRayTmaxKHR, "ZUL::RayTmax", floatType);
	BILVariable *rayTmin = BuiltInInput(BILBuiltInRayTminKHR, "ZUL::RayTmin", floatType);
	BILVariable *ignored = Private("ZUL::hitIgnored", boolType);

	PropagateIgnoredHit(module, anyHitSet, ignored);

	std::vector<BILInstruction *> reports(module->InstructionsWithOpcode(BILOpReportIntersectionKHR).begin(),
	                                      module->InstructionsWithOpcode(BILOpReportIntersectionKHR).end());
	for (BILInstruction *report : reports)
	{
		// The split below needs an instruction after the report, and operands 0 and 1 supply the
		// distance and the kind.
		if (report->block == nullptr || report->next == nullptr || report->operandCount < 2)
		{
			module->ReportError("an OpReportIntersectionKHR that ends its block or lacks its operands");
			return false;
		}
		BILNode *t = report->OperandNode(0);
		BILNode *kind = report->OperandNode(1);
		BILBlock *at = report->block;
		// The report now ends its block, and the test is appended behind it. Since each new block
		// goes directly after the one it is created from, the order becomes at, inside,
		// callAnyHit, commit, after.
		BILBlock *after = BILBlock::SplitAt(report->next);
		BILBlock *inside = at->CreateAfter();
		BILBlock *commit = inside->CreateAfter();
		BILBlock *callAnyHit = anyHit != nullptr ? inside->CreateAfter() : nullptr;
		BILOperandList incoming;

		BILInstruction *tmax = AppendLoad(at, rayTmax);
		BILInstruction *tmin = AppendLoad(at, rayTmin);
		// Both bounds are inclusive. With tmin 0.1 and tmax 10, a distance of 10 passes and 12
		// fails. The comparisons are ordered, so a NaN distance fails both and the candidate is
		// dropped.
		BILInstruction *below =
			Append(at, BILOpFOrdLessThanEqual, boolType, {BILOperand::Node(t), BILOperand::Node(tmax)});
		BILInstruction *above =
			Append(at, BILOpFOrdGreaterThanEqual, boolType, {BILOperand::Node(t), BILOperand::Node(tmin)});
		BILInstruction *within =
			Append(at, BILOpLogicalAnd, boolType, {BILOperand::Node(below), BILOperand::Node(above)});
		at->CreateBranchConditionalAtEnd(BILOperand::Node(within), inside, after);
		// The phi takes pairs of a value and the block it arrives from. Each edge into the after
		// block needs one pair: false from the failed interval test, false from an ignored
		// any-hit, true from the commit.
		incoming.push_back(BILOperand::Node(no));
		incoming.push_back(BILOperand::Node(at));

		// Stored before the any-hit call, because the any-hit code reads its distance and kind
		// from these variables.
		AppendStore(inside, candidateT, t);
		AppendStore(inside, candidateKind, kind);
		if (callAnyHit != nullptr)
		{
			BILInstruction *opaque =
				AppendCall(inside, "ZUL::RayLoadCandidateIsOpaque", boolType, {zero, zero}, noFunctionControl);
			// An opaque candidate goes straight to the commit and never runs the any-hit code.
			inside->CreateBranchConditionalAtEnd(BILOperand::Node(opaque), commit, callAnyHit);
			// The flag is private and outlives the call, so without this reset a candidate ignored
			// earlier would also reject the current one.
			AppendStore(callAnyHit, ignored, no);
			Append(callAnyHit, BILOpFunctionCall, module->GetVoidType(), {BILOperand::Node(anyHit)});
			BILInstruction *wasIgnored = AppendLoad(callAnyHit, ignored);
			callAnyHit->CreateBranchConditionalAtEnd(BILOperand::Node(wasIgnored), after, commit);
			incoming.push_back(BILOperand::Node(no));
			incoming.push_back(BILOperand::Node(callAnyHit));
		}
		else
		{
			AppendBranch(inside, commit);
		}

		AppendStore(commit, committed, yes);
		AppendStore(commit, committedT, AppendLoad(commit, candidateT));
		AppendStore(commit, committedKind, AppendLoad(commit, candidateKind));
		if (attribute != nullptr)
		{
			AppendStore(commit, committedAttribute, AppendLoad(commit, attribute));
		}
		AppendBranch(commit, after);
		incoming.push_back(BILOperand::Node(yes));
		incoming.push_back(BILOperand::Node(commit));

		BILInstruction *phi = module->CreateInstruction(BILOpPhi, boolType, incoming);
		// A phi has to stand at the start of its block, ahead of the shader code that was split
		// off. It then takes over as the boolean result of the report.
		after->PrependInstruction(phi);
		report->ReplaceOperandUsesWith(phi);
		erase.push_back(report);
	}

	/* The any-hit code reads the candidate's distance and kind. */
	for (const auto &redirect : {std::make_pair(hitT, candidateT), std::make_pair(rayTmax, candidateT),
	                             std::make_pair(hitKind, candidateKind)})
	{
		// Only uses inside anyHitSet change, so the interval tests in the intersection code keep
		// loading the real RayTmax. Where hitT and rayTmax are the same variable, the second round
		// finds nothing left to redirect.
		for (BILUse *use : redirect.first->OperandUses())
		{
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			if (user->block != nullptr && anyHitSet.count(user->block->function) != 0)
			{
				user->SetOperandValue(static_cast<uint32_t>(use->index), redirect.second);
			}
		}
	}

	// The variable itself is private by now, so the pointer type for the hardware's attribute
	// storage has to be formed separately.
	BILType *attributePointer =
		attribute != nullptr ? attribute->PointeeType()->GetPointerType(BILStorageHitAttributeKHR) : nullptr;
	std::vector<BILInstruction *> returns;
	// Collected up front, because the loop below splits the very blocks this iterator walks.
	for (auto block = BILReturnBlockIterator::begin(module); block != BILReturnBlockIterator::end(module); ++block)
	{
		returns.push_back((*block)->lastInstruction);
	}
	for (BILInstruction *ret : returns)
	{
		BILBlock *at = ret->block;
		// The return moves into a block of its own where the hit and miss paths meet, so either
		// call comes before it.
		BILBlock *end = BILBlock::SplitAt(ret);
		BILBlock *hit = at->CreateAfter();
		BILBlock *miss = hit->CreateAfter();
		at->CreateBranchConditionalAtEnd(BILOperand::Node(AppendLoad(at, committed)), hit, miss);
		if (attribute != nullptr)
		{
			BILInstruction *value = AppendLoad(hit, committedAttribute);
			BILInstruction *base = AppendCall(hit, "ZUL::GetHitAttrBase", attributePointer, {}, BILFunctionConst);
			AppendStore(hit, base, value);
		}
		BILInstruction *t = AppendLoad(hit, committedT);
		BILInstruction *kind = AppendLoad(hit, committedKind);
		AppendCall(hit, "ZUL::EndTraverseShaderCommittedHit", module->GetVoidType(), {t, kind}, noFunctionControl);
		AppendBranch(hit, end);
		AppendCall(miss, "ZUL::EndTraverseShader", module->GetVoidType(), {}, noFunctionControl);
		AppendBranch(miss, end);
	}

	std::vector<BILInstruction *> terminates;
	for (BILInstruction *terminate : module->InstructionsWithOpcodes({BILOpTerminateRayKHR, BILOpTerminateRayNV}))
	{
		terminates.push_back(terminate);
	}
	for (BILInstruction *terminate : terminates)
	{
		if (attribute != nullptr)
		{
			// The ray ends inside the any-hit code, before the commit block could run, so the
			// attribute, distance and kind come from the candidate variables and not from the
			// committed ones.
			BILInstruction *value = LoadBefore(terminate, attribute);
			BILInstruction *base =
				terminate->InsertFunctionCallBefore("ZUL::GetHitAttrBase", attributePointer, {}, BILFunctionConst);
			terminate->CreateStoreBefore(BILOperand::Node(base), value);
		}
		BILInstruction *t = LoadBefore(terminate, candidateT);
		BILInstruction *kind = LoadBefore(terminate, candidateKind);
		terminate->InsertFunctionCallBefore("ZUL::TerminateRay", module->GetVoidType(), {t, kind}, noFunctionControl);
		// OpTerminateRayKHR is a block terminator, so its block needs another one once it is
		// erased. The NV form is an ordinary instruction with a terminator still behind it.
		if (terminate->opcode == BILOpTerminateRayKHR)
		{
			terminate->InsertBefore(module->CreateInstruction(BILOpUnreachable, nullptr, {}));
		}
		erase.push_back(terminate);
	}
	LowerIgnoreIntersections(module, erase);
	BILInstruction::EraseAll(erase);
	return true;
}

} // namespace

bool LowerIntersectionShader(BILModule *module)
{
	IntersectionLowering lowering(module);
	return lowering.Run();
}
