/*
 * Dynamic vector index lowering. The target cannot pick a vector element
 * by a run-time index, so the vector is stored into a stack slot of its
 * type (a constant vector is kept in a constant table) and the element is
 * loaded or stored through an array view of that memory. A vector stored
 * into its slot earlier in the same block is not stored again while the
 * slot still holds it.
 *
 * OpenCL's shuffle and shuffle2 read only the low bits of each mask
 * element (enough to index 2n or n elements); a constant mask is reduced
 * to those bits, so every index stays within the shufflevector operands.
 */
#include "passes/dynamic_indices.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MathExtras.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/address_space_info.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

// Rewrites vector element accesses at run-time indices, and shuffle calls with constant masks, one
// function at a time. Run first collects the candidates, then hands each to the Lower method for
// its kind, which builds new instructions in front of the old one and queues the pair in a shared
// replacement list. The originals stay in place until the list is applied at the end, so later
// steps can still use them as operands and insertion points. Slots and constant tables are cached
// in the lowering object, which lives for one function. The pass wrapper turns the outcome into a
// set of preserved analyses.
const char SLOT_NAME[] = "LowerDynIndexAlloca";
const char CONSTANT_TABLE_NAME[] = "DynExtractElemConstant";

// Anything but a ConstantInt counts as run-time, so an undef index or a constant expression is
// lowered through memory too.
bool IsRunTimeIndex(Value *index)
{
	return !isa<ConstantInt>(index);
}

/* A shuffle or shuffle2 call with a constant mask: the number of vector
 * operands (1 or 2), else 0. */
unsigned ShuffleVectors(CallInst &call)
{
	Function *callee = call.getCalledFunction();
	// An indirect call has no known callee, hence no name to test.
	if (callee == nullptr)
		return 0;
	const StringRef base = GetDemangledBaseName(callee->getName(), false);
	const unsigned vectors = base == "shuffle" ? 1 : base == "shuffle2" ? 2 : 0;
	// The mask is the last argument: shuffle(x, mask) has 2 arguments, shuffle2(x, y, mask) has 3.
	if (vectors == 0 || call.arg_size() != vectors + 1 || !isa<Constant>(call.getArgOperand(vectors)))
		return 0;
	auto *source = dyn_cast<FixedVectorType>(call.getArgOperand(0)->getType());
	auto *mask = dyn_cast<FixedVectorType>(call.getArgOperand(vectors)->getType());
	auto *result = dyn_cast<FixedVectorType>(call.getType());
	// These are the typing rules of shufflevector: both inputs of one type, and a result with the
	// source's element type and the mask's length.
	if (source == nullptr || mask == nullptr || result == nullptr || !mask->getElementType()->isIntegerTy() ||
	    result->getNumElements() != mask->getNumElements() || result->getElementType() != source->getElementType() ||
	    (vectors == 2 && call.getArgOperand(1)->getType() != source))
		return 0;
	// LowerShuffle reduces indices with a bit mask of n * vectors - 1, which is all ones only for
	// a power of two. With 3 elements it would be 2 (binary 10), and index 1 would turn into 0.
	if (!isPowerOf2_32(source->getNumElements()))
		return 0;
	return vectors;
}

// The stack memory shared by the vectors of one type, with a record of what was last stored there.
struct Slot
{
	AllocaInst *memory = nullptr;
	Value *held = nullptr;
	// Read only for its parent block, which tells where the last whole-vector store was placed.
	Instruction *storedBefore = nullptr;
	// Set once LowerInsert has overwritten an element: memory then differs from `held`, although
	// `held` still names the vector that was stored.
	bool elementWritten = false;
};

class DynamicIndexLowering
{
  public:
	explicit DynamicIndexLowering(Function &function)
		: function(function), layout(function.getParent()->getDataLayout())
	{
	}

	bool Run();

  private:
	Slot &SlotFor(FixedVectorType *type);
	void StoreIntoSlot(Slot &slot, Value *vector, Instruction *before);
	Value *ArrayView(Value *memory, FixedVectorType *type, Instruction *before);
	void LowerInsert(InsertElementInst *insert);
	void LowerExtract(ExtractElementInst *extract);
	void LowerShuffle(CallInst *call, unsigned vectors);

	Function &function;
	const DataLayout &layout;
	MapVector<Type *, Slot> slots;
	DenseMap<Constant *, GlobalVariable *> tables;
	ValueReplacementList replacements;
};

// The reference holds only until the next call with a new type, because MapVector keeps its values
// in a vector that may move when it grows.
Slot &DynamicIndexLowering::SlotFor(FixedVectorType *type)
{
	Slot &slot = slots[type];
	if (slot.memory == nullptr)
	{
		// At the head of the entry block the alloca dominates every use in the function and runs
		// once per call, even when the access sits in a loop.
		Instruction *first = &function.getEntryBlock().front();
		slot.memory = new AllocaInst(type, layout.getAllocaAddrSpace(), SLOT_NAME, first);
	}
	return slot;
}

// An argument or a constant fails the first test below and is stored on each call. The three
// record fields are updated together with the store.
void DynamicIndexLowering::StoreIntoSlot(Slot &slot, Value *vector, Instruction *before)
{
	if (isa<Instruction>(vector) && slot.held == vector && slot.storedBefore != nullptr &&
	    slot.storedBefore->getParent() == before->getParent() && !slot.elementWritten)
		return;
	new StoreInst(vector, slot.memory, before);
	slot.held = vector;
	slot.storedBefore = before;
	slot.elementWritten = false;
}

// Turns a pointer to <4 x float> into a pointer to [4 x float] in the same address space, the form
// CreateElementGep indexes.
Value *DynamicIndexLowering::ArrayView(Value *memory, FixedVectorType *type, Instruction *before)
{
	auto *array = ArrayType::get(type->getElementType(), type->getNumElements());
	auto *pointer = PointerType::get(array, memory->getType()->getPointerAddressSpace());
	return CastInst::CreatePointerCast(memory, pointer, "", before);
}

void DynamicIndexLowering::LowerInsert(InsertElementInst *insert)
{
	auto *type = cast<FixedVectorType>(insert->getType());
	Slot &slot = SlotFor(type);
	StoreIntoSlot(slot, insert->getOperand(0), insert);
	Value *view = ArrayView(slot.memory, type, insert);
	new StoreInst(insert->getOperand(1), CreateElementGep(view, insert->getOperand(2), insert), insert);
	slot.elementWritten = true;
	// Reading the whole slot back gives the insert's result. Inserting 9 at index 2 into <1, 2, 3,
	// 4> stores the vector, overwrites element 2 and loads <1, 2, 9, 4>.
	replacements.Add(insert, new LoadInst(type, slot.memory, "", insert));
}

void DynamicIndexLowering::LowerExtract(ExtractElementInst *extract)
{
	Value *vector = extract->getVectorOperand();
	auto *type = cast<FixedVectorType>(vector->getType());
	Value *memory = nullptr;
	// Other constants, such as undef or an all-zero vector, are not ConstantDataVector and take
	// the slot path.
	if (auto *constant = dyn_cast<ConstantDataVector>(vector))
	{
		// A reference into the map, so assigning `table` also records it, and later extracts from
		// the same constant in this function share one global.
		GlobalVariable *&table = tables[constant];
		if (table == nullptr)
			table = new GlobalVariable(*function.getParent(), type, true, GlobalValue::InternalLinkage, constant,
			                           CONSTANT_TABLE_NAME, nullptr, GlobalValue::NotThreadLocal, QLU_AS_CONSTANT);
		memory = table;
	}
	else
	{
		Slot &slot = SlotFor(type);
		StoreIntoSlot(slot, vector, extract);
		memory = slot.memory;
	}
	Value *view = ArrayView(memory, type, extract);
	replacements.Add(extract, new LoadInst(type->getElementType(),
	                                       CreateElementGep(view, extract->getIndexOperand(), extract), "", extract));
}

void DynamicIndexLowering::LowerShuffle(CallInst *call, unsigned vectors)
{
	auto *source = cast<FixedVectorType>(call->getArgOperand(0)->getType());
	auto *maskValue = cast<Constant>(call->getArgOperand(vectors));
	const unsigned count = cast<FixedVectorType>(maskValue->getType())->getNumElements();
	// For 4-element sources this is 3 for shuffle and 7 for shuffle2. A shuffle2 mask element of
	// 13 becomes 13 & 7 = 5, element 1 of the second vector.
	const uint64_t indexMask = uint64_t(source->getNumElements()) * vectors - 1;
	SmallVector<int, 16> mask;
	for (unsigned i = 0; i < count; ++i)
	{
		Constant *element = maskValue->getAggregateElement(i);
		if (element == nullptr || isa<UndefValue>(element))
			mask.push_back(UndefMaskElem);
		else if (auto *index = dyn_cast<ConstantInt>(element))
			mask.push_back(static_cast<int>(index->getZExtValue() & indexMask));
		else
			return;
	}
	// With one source the reduced indices stay below its length, so the undef operand is never
	// selected.
	Value *second = vectors == 2 ? call->getArgOperand(1) : UndefValue::get(source);
	replacements.Add(call, new ShuffleVectorInst(call->getArgOperand(0), second, mask, "", call));
}

bool DynamicIndexLowering::Run()
{
	// Candidates are gathered before any lowering, because lowering adds instructions to the
	// blocks being walked.
	SmallVector<InsertElementInst *, 8> inserts;
	SmallVector<ExtractElementInst *, 8> extracts;
	SmallVector<CallInst *, 4> shuffles;
	SmallVector<CallInst *, 4> shuffles2;
	for (BasicBlock &block : function)
	{
		for (Instruction &instruction : block)
		{
			if (auto *insert = dyn_cast<InsertElementInst>(&instruction))
			{
				// Operand 2 of an insertelement is the index. Scalable vectors are passed over:
				// the array view needs an element count known at compile time.
				if (IsRunTimeIndex(insert->getOperand(2)) && isa<FixedVectorType>(insert->getType()))
					inserts.push_back(insert);
			}
			else if (auto *extract = dyn_cast<ExtractElementInst>(&instruction))
			{
				if (IsRunTimeIndex(extract->getIndexOperand()) && isa<FixedVectorType>(extract->getVectorOperandType()))
					extracts.push_back(extract);
			}
			else if (auto *call = dyn_cast<CallInst>(&instruction))
			{
				const unsigned vectors = ShuffleVectors(*call);
				if (vectors == 1)
					shuffles.push_back(call);
				else if (vectors == 2)
					shuffles2.push_back(call);
			}
		}
	}
	if (inserts.empty() && extracts.empty() && shuffles.empty() && shuffles2.empty())
		return false;
	for (InsertElementInst *insert : inserts)
		LowerInsert(insert);
	for (ExtractElementInst *extract : extracts)
		LowerExtract(extract);
	for (auto it = shuffles.rbegin(); it != shuffles.rend(); ++it)
		LowerShuffle(*it, 1);
	for (auto it = shuffles2.rbegin(); it != shuffles2.rend(); ++it)
		LowerShuffle(*it, 2);
	// Stores built above may still name an insert that has itself been queued, as in a chain of
	// inserts; this is where such operands move to the loaded values.
	ApplyValueReplacements(replacements);
	// Also true when LowerShuffle left each collected call as it was, which costs no more than
	// some recomputed analyses.
	return true;
}

} // namespace

GetElementPtrInst *CreateElementGep(Value *array, Value *index, Instruction *before)
{
	// Relies on typed pointers: the pointee must be the array type. Index 0 steps through the
	// pointer and `index` picks the element, so [4 x float]* yields float*.
	Type *arrayType = array->getType()->getPointerElementType();
	Value *indices[] = {ConstantInt::get(index->getType(), 0), index};
	return GetElementPtrInst::Create(arrayType, array, indices, "", before);
}

bool LowerDynamicIndices(Function &function)
{
	// A declaration has no entry block to hold the slots.
	if (function.isDeclaration())
		return false;
	return DynamicIndexLowering(function).Run();
}

PreservedAnalyses LowerDynamicIndicesPass::run(Function &function, FunctionAnalysisManager &)
{
	if (!LowerDynamicIndices(function))
		return PreservedAnalyses::all();
	// Instructions are added and replaced within their blocks, but no block or branch changes, so
	// the dominator tree stays valid.
	PreservedAnalyses preserved = PreservedCFGAndAPIInfo();
	preserved.preserve<DominatorTreeAnalysis>();
	return preserved;
}
