/*
 * Two module passes turn plain loads and stores at a constant byte distance from a global variable
 * into calls that take the global and the distance as separate arguments. Both gather the accesses
 * of a function first, hand them to a FunctionOffsetFolder made for that function, and let Finish
 * swap them for the calls. The folder walks back from the pointer to its base and asks
 * OffsetAccessDeclarations, shared by the whole run, for a callee of the right type. New callees
 * belong to no module until Result publishes them, so both passes must end through Result.
 */
#include "passes/fold_static_offsets.h"

#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/replacement_queues.h"
#include "passes/api_info.h"
#include "passes/pointer_info.h"

using namespace llvm;

/* Address spaces whose accesses the writer already addresses otherwise:
 * loads and stores of these keep their pointers. */
static const unsigned UNFOLDED_ACCESS_SPACES[] = {GLSL_AS_PRIVATE, GLSL_AS_BUFFER, GLSL_AS_SHARED,
                                                  GLSL_AS_VOLATILE_BUFFER};
/* Spaces where only stores take a static offset. */
static const unsigned STORE_ONLY_FOLDED_SPACES[] = {GLSL_AS_TESS_EVALUATION_IN, GLSL_AS_TESS_EVALUATION_CONST};
/* Offsets from here up do not fit the call's 32-bit operand. */
static const uint64_t FIRST_UNFOLDABLE_OFFSET = 0xffffffffu;

namespace
{

// Where the walk back from a pointer stopped: the pointer is base plus offset bytes. The offset is
// signed because steps may go backwards.
struct BaseAndOffset
{
	Value *base;
	int64_t offset;
};

/* The declarations of one module, found or created per function type. New
 * ones stay detached until every function is done, then go to the end of
 * the function list, loads first. */
class OffsetAccessDeclarations
{
  public:
	explicit OffsetAccessDeclarations(Module &module) : module(module)
	{
		// Declarations already in the module are reused. The prefix test also accepts names that
		// were made unique with an ending, and try_emplace keeps the first declaration of a type.
		for (Function &function : module)
		{
			if (function.getName().startswith(LOAD_WITH_OFFSET))
				loads.try_emplace(function.getFunctionType(), &function);
			else if (function.getName().startswith(STORE_WITH_OFFSET))
				stores.try_emplace(function.getFunctionType(), &function);
		}
	}

	Function *Load(Type *result, Type *baseType)
	{
		Type *int32 = Type::getInt32Ty(module.getContext());
		// The type of the base is part of the signature, so globals of different pointer types get
		// different declarations. LLVM keeps one FunctionType object per signature in a context,
		// so the maps can compare addresses.
		return Find(loads, newLoads, FunctionType::get(result, {baseType, int32}, false), LOAD_WITH_OFFSET);
	}

	Function *Store(Type *valueType, Type *baseType)
	{
		LLVMContext &context = module.getContext();
		FunctionType *type =
			FunctionType::get(Type::getVoidTy(context), {valueType, baseType, Type::getInt32Ty(context)}, false);
		return Find(stores, newStores, type, STORE_WITH_OFFSET);
	}

	/* Appends the new declarations; false when there were none. */
	bool Publish()
	{
		// push_back hands ownership to the module, whose symbol table makes repeated names
		// distinct. The vectors keep creation order, so the output does not depend on the
		// iteration order of a DenseMap.
		for (Function *declaration : newLoads)
			module.getFunctionList().push_back(declaration);
		for (Function *declaration : newStores)
			module.getFunctionList().push_back(declaration);
		return !newLoads.empty() || !newStores.empty();
	}

  private:
	Function *Find(DenseMap<FunctionType *, Function *> &known, std::vector<Function *> &created, FunctionType *type,
	               const char *name)
	{
		// An unknown type gets a null entry here, which the reference then fills without a second
		// lookup.
		Function *&declaration = known[type];
		if (declaration == nullptr)
		{
			declaration = Function::Create(type, GlobalValue::ExternalLinkage, name);
			created.push_back(declaration);
		}
		return declaration;
	}

	Module &module;
	DenseMap<FunctionType *, Function *> loads;
	DenseMap<FunctionType *, Function *> stores;
	std::vector<Function *> newLoads;
	std::vector<Function *> newStores;
};

/* Rewrites the accesses of one function and applies the replacements. */
class FunctionOffsetFolder
{
  public:
	FunctionOffsetFolder(const DataLayout &layout, OffsetAccessDeclarations &declarations)
		: layout(layout), declarations(declarations), replacements(0, true)
	{
	}

	void Fold(LoadInst *load)
	{
		BaseAndOffset address;
		if (!Rewritable(load->getPointerOperand(), address))
			return;
		Function *callee = declarations.Load(load->getType(), address.base->getType());
		// The call goes directly before the load and so takes its place among the other memory
		// accesses.
		CallInst *call = CallInst::Create(callee, {address.base, OffsetConstant(load, address)}, "", load);
		replacements.Add(load, call);
		++rewritten;
	}

	void Fold(StoreInst *store)
	{
		BaseAndOffset address;
		if (!Rewritable(store->getPointerOperand(), address))
			return;
		Value *value = store->getValueOperand();
		Function *callee = declarations.Store(value->getType(), address.base->getType());
		// The argument order must match the signature built in OffsetAccessDeclarations::Store:
		// value, base, offset.
		CallInst *call = CallInst::Create(callee, {value, address.base, OffsetConstant(store, address)}, "", store);
		replacements.Add(store, call);
		++rewritten;
	}

	/* The number of accesses rewritten. */
	size_t Finish()
	{
		ApplyValueReplacements(replacements);
		return rewritten;
	}

  private:
	static Value *OffsetConstant(Instruction *access, const BaseAndOffset &address)
	{
		// The cast loses nothing, because Rewritable has already limited the offset to 0 through
		// 0xfffffffe.
		return ConstantInt::get(Type::getInt32Ty(access->getContext()), static_cast<uint32_t>(address.offset));
	}

	BaseAndOffset Decompose(Value *pointer)
	{
		auto known = memo.find(pointer);
		if (known != memo.end())
			return known->second;
		// A step through another address space may have another index width, so its offset is
		// resized to the width of the starting pointer before it is added. For a global followed
		// by a GEP of 16 bytes, a bitcast and a GEP of 4 bytes, the walk ends at the global with
		// offset 20.
		const unsigned width = layout.getIndexTypeSizeInBits(pointer->getType());
		APInt total(width, 0);
		Value *base = pointer;
		for (;;)
		{
			// GEPOperator and Operator match constant expressions as well as instructions, and
			// addresses within globals often take the constant form.
			if (auto *step = dyn_cast<GEPOperator>(base))
			{
				APInt offset(layout.getIndexTypeSizeInBits(step->getPointerOperandType()), 0);
				// A variable index ends the walk with this GEP as the base. That is no global
				// variable, so Rewritable refuses the access.
				if (!step->accumulateConstantOffset(layout, offset))
					break;
				total += offset.sextOrTrunc(width);
				base = step->getPointerOperand();
			}
			else if (auto *cast = dyn_cast<Operator>(base);
			         cast != nullptr &&
			         (cast->getOpcode() == Instruction::BitCast || cast->getOpcode() == Instruction::AddrSpaceCast))
				base = cast->getOperand(0);
			else
				break;
		}
		BaseAndOffset result{base, total.getSExtValue()};
		memo.try_emplace(pointer, result);
		return result;
	}

	bool Rewritable(Value *pointer, BaseAndOffset &address)
	{
		address = Decompose(pointer);
		// An access directly through the global has base equal to pointer and stays as it is,
		// while a mere cast of the global folds with offset 0. The unsigned comparison also
		// refuses negative offsets: -4 becomes 0xfffffffffffffffc, far above the limit.
		return address.base != pointer && isa<GlobalVariable>(address.base) &&
		       static_cast<uint64_t>(address.offset) < FIRST_UNFOLDABLE_OFFSET;
	}

	const DataLayout &layout;
	OffsetAccessDeclarations &declarations;
	// Keyed by address, so entries hold only while those pointers exist; do not fold through this
	// object after Finish.
	DenseMap<Value *, BaseAndOffset> memo;
	ValueReplacementList replacements;
	size_t rewritten = 0;
};

bool InSpaces(Value *pointer, ArrayRef<unsigned> spaces)
{
	return is_contained(spaces, pointer->getType()->getPointerAddressSpace());
}

/* Volatile and atomic accesses keep their ordering only as instructions. */
template <typename Access>
bool IsPlainAccess(Access *access)
{
	return access->isSimple();
}

PreservedAnalyses Result(bool changed, OffsetAccessDeclarations &declarations)
{
	// Publish must stay the first operand. If changed were tested first, a successful rewrite
	// would skip it and leave the calls pointing at functions outside the module.
	if (!declarations.Publish() && !changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}

/* Every load that reaches the phi through phis. */
void CollectPhiLoads(PHINode *phi, SmallPtrSetImpl<PHINode *> &visited, SetVector<LoadInst *> &loads)
{
	// The caller shares visited between the phis of a function, so a phi is expanded once, which
	// also ends the walk when loop phis feed each other. A load behind a cast or other operation
	// is not found.
	SmallVector<PHINode *, 8> pending{phi};
	while (!pending.empty())
	{
		PHINode *current = pending.pop_back_val();
		if (!visited.insert(current).second)
			continue;
		for (Value *incoming : current->incoming_values())
		{
			if (auto *load = dyn_cast<LoadInst>(incoming))
				loads.insert(load);
			else if (auto *inner = dyn_cast<PHINode>(incoming))
				pending.push_back(inner);
		}
	}
}

} // namespace

PreservedAnalyses FoldStaticOffsetsPass::run(Module &module, ModuleAnalysisManager &)
{
	OffsetAccessDeclarations declarations(module);
	size_t rewritten = 0;
	for (Function &function : module)
	{
		if (function.isDeclaration())
			continue;
		std::vector<LoadInst *> loads;
		std::vector<StoreInst *> stores;
		for (BasicBlock &block : function)
			for (Instruction &instruction : block)
			{
				if (auto *load = dyn_cast<LoadInst>(&instruction))
				{
					Value *pointer = load->getPointerOperand();
					// The space tested is that of the accessing pointer, which can differ from the
					// global's when an addrspacecast lies between them.
					if (IsPlainAccess(load) && !InSpaces(pointer, UNFOLDED_ACCESS_SPACES) &&
					    !InSpaces(pointer, STORE_ONLY_FOLDED_SPACES))
						loads.push_back(load);
				}
				else if (auto *store = dyn_cast<StoreInst>(&instruction))
				{
					if (IsPlainAccess(store) && !InSpaces(store->getPointerOperand(), UNFOLDED_ACCESS_SPACES))
						stores.push_back(store);
				}
			}
		if (loads.empty() && stores.empty())
			continue;
		FunctionOffsetFolder folder(module.getDataLayout(), declarations);
		for (LoadInst *load : loads)
			folder.Fold(load);
		for (StoreInst *store : stores)
			folder.Fold(store);
		rewritten += folder.Finish();
	}
	return Result(rewritten != 0, declarations);
}

PreservedAnalyses FoldLoadUniformStaticOffsetsInPhiPass::run(Module &module, ModuleAnalysisManager &)
{
	OffsetAccessDeclarations declarations(module);
	size_t rewritten = 0;
	for (Function &function : module)
	{
		if (function.isDeclaration())
			continue;
		SmallPtrSet<PHINode *, 16> visited;
		SetVector<LoadInst *> loads;
		for (BasicBlock &block : function)
			for (PHINode &phi : block.phis())
				CollectPhiLoads(&phi, visited, loads);
		if (loads.empty())
			continue;
		FunctionOffsetFolder folder(module.getDataLayout(), declarations);
		// CollectPhiLoads also gathers volatile and atomic loads, so they are filtered out here.
		for (LoadInst *load : loads)
			if (IsPlainAccess(load))
				folder.Fold(load);
		rewritten += folder.Finish();
	}
	return Result(rewritten != 0, declarations);
}
