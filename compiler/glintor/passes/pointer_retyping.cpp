/*
 * Pointer retyping. Users are rebuilt in front of themselves with their
 * names and metadata; pointers derived from the old pointer (GEPs, casts,
 * selects, phis) get derived replacements of their own, so a whole chain
 * moves to the new address space rather than being cast back at its root.
 * What cannot be rebuilt takes the new pointer cast back to the old type.
 */
#include "passes/pointer_retyping.h"

#include <cstring>

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/ir_rewrite.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

// Replaces a pointer by one of another type or address space and carries the change through its
// users. Retyper does the work: Run collects the users of the old pointer, the Rebuild methods
// make a replacement next to each one they can, and a replacement whose type differs from the
// original's sends Run on to that original's own users. The retyped map links old values to new
// ones, both for lookups during the walk and for the caller's cleanup afterwards. Old instructions
// stay in their blocks until the caller erases them, so a rebuilt store or return briefly stands
// beside its original. The rest are helpers that avoid needless casts, redirect vector loads and
// stores to burst builtins, and test types for numeric content.
static const char *const SPILL_TO_CONSTANT = "_Z21::ZUL:spillToConstant";

static Value *CastPointer(Value *value, Type *type, Instruction *before)
{
	if (value->getType() == type)
		return value;
	// A constant gives a constant expression, so no instruction is inserted and `before` goes
	// unused.
	if (auto *constant = dyn_cast<Constant>(value))
		return ConstantExpr::getPointerBitCastOrAddrSpaceCast(constant, type);
	return CastInst::CreatePointerBitCastOrAddrSpaceCast(value, type, "", before);
}

/* The new pointer seen as a pointer to `pointee` in its own address space,
 * for the users whose operation fixes the type they address. */
static Value *AsPointerTo(Value *pointer, Type *pointee, Instruction *before)
{
	Type *type = PointerType::get(pointee, pointer->getType()->getPointerAddressSpace());
	return CastPointer(pointer, type, before);
}

// Hands the user's name, metadata and, when the types agree, its uses to the replacement. The user
// itself is not erased; its entry in the map is how the caller finds it later.
static void Replace(Instruction *user, Instruction *replacement, RetypedValueMap &retyped)
{
	replacement->takeName(user);
	CopyInstructionMetadata(user, replacement);
	/* A derived pointer of another type has its users rebuilt in turn. */
	if (!user->getType()->isVoidTy() && user->getType() == replacement->getType())
		user->replaceAllUsesWith(replacement);
	retyped[user] = replacement;
}

// Builtins that can be redeclared for another pointer type. The vload and vstore tests are prefix
// matches, so vload4 and vstore_half qualify too.
static bool IsRetypedCallName(StringRef base)
{
	return base == "printf" || base == "__rsDebug" || base.startswith("vload") || base.startswith("vstore");
}

namespace
{

// State of one retyping walk. The two containers belong to the caller and outlive the walk, so
// results can be read, or shared by several walks, after it ends.
struct Retyper
{
	SmallPtrSetImpl<PHINode *> &visitedPhis;
	RetypedValueMap &retyped;
	const RetypeCallback &callback;
	// Constant expressions whose users have moved on. They are destroyed after the walk, because
	// outer Run calls still hold pointers to them.
	SmallVector<Constant *, 4> oldExpressions;

	void Run(Value *oldPointer, Value *newPointer);
	void RebuildConstantUser(ConstantExpr *expression, Value *oldPointer, Value *newPointer);
	void RebuildInstruction(Instruction *user, Value *oldPointer, Value *newPointer);
	void RebuildCast(CastInst *cast, Value *newPointer);
	void RebuildPhi(PHINode *phi, Value *oldPointer, Value *newPointer);
	bool RebuildCall(CallInst *call, Value *oldPointer, Value *newPointer);
	void CastOperandsBack(Instruction *user, Value *oldPointer, Value *newPointer);
	Value *Mapped(Value *value, Value *oldPointer, Value *newPointer, Instruction *before);
};

} // namespace

void Retyper::Run(Value *oldPointer, Value *newPointer)
{
	SmallVector<Instruction *, 8> instructions;
	// A copy of the user list, since rebuilding adds and removes uses of the old pointer while the
	// loop runs. A user appears once per use, so the callback may see it twice.
	SmallVector<User *, 8> users(oldPointer->users());
	for (User *user : users)
	{
		if (callback)
			callback(user);
		if (auto *expression = dyn_cast<ConstantExpr>(user))
			RebuildConstantUser(expression, oldPointer, newPointer);
		else if (auto *instruction = dyn_cast<Instruction>(user))
			instructions.push_back(instruction);
	}
	/* A user met twice (two operands are the pointer) is rebuilt once. */
	SmallPtrSet<Instruction *, 8> handled;
	// LLVM puts a new use at the head of the list, so going backwards generally handles older uses
	// first.
	for (auto it = instructions.rbegin(); it != instructions.rend(); ++it)
		if (handled.insert(*it).second)
			RebuildInstruction(*it, oldPointer, newPointer);
}

// Constants cannot be edited in place, so the expression is computed anew over the new pointer. If
// the result has another type, the walk continues into the expression's users.
void Retyper::RebuildConstantUser(ConstantExpr *expression, Value *oldPointer, Value *newPointer)
{
	auto *newConstant = dyn_cast<Constant>(newPointer);
	if (newConstant == nullptr)
	{
		/* A constant expression over a pointer that is replaced by an
		 * instruction: each instruction using it gets its own copy. */
		SmallVector<User *, 4> users(expression->users());
		for (User *user : users)
			if (auto *instruction = dyn_cast<Instruction>(user))
			{
				Instruction *copy = expression->getAsInstruction(instruction);
				instruction->replaceUsesOfWith(expression, copy);
				// The copy still addresses the old pointer, so it goes through the same path as an
				// ordinary instruction user, and its own user follows from there.
				RebuildInstruction(copy, oldPointer, newPointer);
			}
		oldExpressions.push_back(expression);
		return;
	}
	Constant *rebuilt = nullptr;
	if (expression->getOpcode() == Instruction::GetElementPtr)
	{
		auto *gep = cast<GEPOperator>(expression);
		SmallVector<Constant *, 4> indices;
		for (Use &index : gep->indices())
			indices.push_back(cast<Constant>(index.get()));
		Type *pointee = newConstant->getType()->getPointerElementType();
		Constant *base = newConstant;
		SmallVector<Value *, 4> indexValues(indices.begin(), indices.end());
		// A null result means that the indices do not fit the new pointee. Indices 0, 1 fit { i32,
		// float } but not i32; in that case the base is cast to the old source element type, still
		// in the new address space.
		if (GetElementPtrInst::getIndexedType(pointee, indexValues) == nullptr)
		{
			pointee = gep->getSourceElementType();
			base = ConstantExpr::getPointerBitCastOrAddrSpaceCast(
				newConstant, PointerType::get(pointee, newConstant->getType()->getPointerAddressSpace()));
		}
		rebuilt = ConstantExpr::getGetElementPtr(pointee, base, indices, gep->isInBounds());
	}
	else if (expression->getType()->isPointerTy())
	{
		// A pointer cast keeps its pointee and takes the new pointer's address space, whatever
		// space it cast to before.
		Type *type = PointerType::get(expression->getType()->getPointerElementType(),
		                              newConstant->getType()->getPointerAddressSpace());
		rebuilt = ConstantExpr::getPointerBitCastOrAddrSpaceCast(newConstant, type);
	}
	if (rebuilt == nullptr)
	{
		/* ptrtoint and the like: the old expression over the new pointer. */
		Constant *back = ConstantExpr::getPointerBitCastOrAddrSpaceCast(newConstant, oldPointer->getType());
		SmallVector<Constant *, 4> operands;
		for (Value *operand : expression->operands())
			operands.push_back(operand == oldPointer ? back : cast<Constant>(operand));
		expression->replaceAllUsesWith(expression->getWithOperands(operands));
	}
	else if (rebuilt->getType() == expression->getType())
		expression->replaceAllUsesWith(rebuilt);
	else
		Run(expression, rebuilt);
	// Pushed after the nested Run, so expressions built on this one come earlier in the list.
	// Destroying in that order removes users before their operands; the reverse would let
	// removeDeadConstantUsers free an entry still waiting in the list.
	oldExpressions.push_back(expression);
}

// Finds what should stand for an operand of a rebuilt phi, select or compare, whose operands must
// agree in type: the new pointer, a replacement made earlier, or otherwise the value cast to the
// new pointer's type.
Value *Retyper::Mapped(Value *value, Value *oldPointer, Value *newPointer, Instruction *before)
{
	if (value == oldPointer)
		return newPointer;
	auto found = retyped.find(value);
	if (found != retyped.end())
		return found->second;
	return CastPointer(value, newPointer->getType(), before);
}

// The fallback for users that are not rebuilt. The user stays in place and is not entered in the
// map, so cleanup driven by the map leaves it alone.
void Retyper::CastOperandsBack(Instruction *user, Value *oldPointer, Value *newPointer)
{
	Value *back = CastPointer(newPointer, oldPointer->getType(), user);
	user->replaceUsesOfWith(oldPointer, back);
}

void Retyper::RebuildCast(CastInst *cast, Value *newPointer)
{
	// The cast led to the very type the pointer now has, so it drops out and its users take the
	// new pointer. This also removes the temporary casts that Mapped made for operands not yet
	// rebuilt.
	if (newPointer->getType() == cast->getType())
	{
		cast->replaceAllUsesWith(newPointer);
		retyped[cast] = newPointer;
		return;
	}
	// A cast that only feeds this call is left on the old pointer and not recorded. The old
	// pointer therefore keeps a user, and ReplacePointerWithRetyping will not queue it.
	if (cast->hasOneUse())
		if (auto *call = dyn_cast<CallInst>(cast->user_back()))
			if (Function *callee = call->getCalledFunction())
				if (callee->getName() == SPILL_TO_CONSTANT)
					return;
	if (!cast->getType()->isPointerTy())
	{
		/* A cast to a non-pointer keeps its operand's meaning through a cast
		 * of the new pointer back. */
		cast->setOperand(0, CastPointer(newPointer, cast->getOperand(0)->getType(), cast));
		return;
	}
	// The pointee comes from the old cast and the address space from the new pointer, so the
	// target space of an addrspacecast is dropped here and its users move to the new space.
	Value *rebuilt = AsPointerTo(newPointer, cast->getType()->getPointerElementType(), cast);
	if (auto *instruction = dyn_cast<Instruction>(rebuilt))
		if (instruction != newPointer)
		{
			instruction->takeName(cast);
			CopyInstructionMetadata(cast, instruction);
		}
	if (rebuilt->getType() == cast->getType())
	{
		cast->replaceAllUsesWith(rebuilt);
		retyped[cast] = rebuilt;
		return;
	}
	// Recorded before the walk goes on, because a phi, select or compare further down may look
	// this cast up through Mapped.
	retyped[cast] = rebuilt;
	Run(cast, rebuilt);
}

void Retyper::RebuildPhi(PHINode *phi, Value *oldPointer, Value *newPointer)
{
	// A phi can be reached through several incoming values, or around a loop through its own
	// users. Without this check the walk would rebuild it repeatedly and might not end.
	if (!visitedPhis.insert(phi).second)
		return;
	PHINode *rebuilt = PHINode::Create(newPointer->getType(), phi->getNumIncomingValues(), "", phi);
	for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i)
	{
		Value *incoming = phi->getIncomingValue(i);
		BasicBlock *block = phi->getIncomingBlock(i);
		// A cast for an incoming value must sit at the end of its predecessor, not before the phi.
		// In a loop where p = phi [a], [g] and g is a GEP on p, g is not rebuilt yet and gets a
		// cast here. The Run below rebuilds g, reaches that cast as a user of g and, if the types
		// match, RebuildCast puts the new GEP straight into the new phi.
		rebuilt->addIncoming(Mapped(incoming, oldPointer, newPointer, block->getTerminator()), block);
	}
	Replace(phi, rebuilt, retyped);
	Run(phi, rebuilt);
}

// Calls a version of the callee declared for the new argument types. Returns false, with the call
// untouched, for an indirect call or a callee it does not retype; the caller then casts the
// pointer back.
bool Retyper::RebuildCall(CallInst *call, Value *oldPointer, Value *newPointer)
{
	Function *callee = call->getCalledFunction();
	if (callee == nullptr)
		return false;
	SmallVector<Value *, 8> arguments;
	for (Value *argument : call->args())
		arguments.push_back(argument == oldPointer ? newPointer : argument);
	Module *module = callee->getParent();
	Function *target = nullptr;
	if (Optional<QluIntrinsic> intrinsic = LookupQluIntrinsic(*callee))
	{
		// These two intrinsics are overloaded on the listed types, so the declaration is chosen
		// from the new arguments. Other intrinsics take the cast-back path.
		if (*intrinsic == QluIntrinsic::asynccopy)
			target =
				GetQluIntrinsicDeclaration(*module, *intrinsic, {arguments[0]->getType(), arguments[1]->getType()});
		else if (*intrinsic == QluIntrinsic::burstload)
			target = GetQluIntrinsicDeclaration(*module, *intrinsic, {call->getType(), arguments[0]->getType()});
		else
			return false;
	}
	else if (IsRetypedCallName(GetDemangledBaseName(callee->getName(), false)))
	{
		FunctionType *oldType = callee->getFunctionType();
		SmallVector<Type *, 8> parameters;
		// Just the fixed parameters form the type. For a printf whose retyped pointer is a
		// variadic argument, the type comes out unchanged and the same callee is called with the
		// new pointer.
		for (unsigned i = 0; i < oldType->getNumParams(); ++i)
			parameters.push_back(arguments[i]->getType());
		FunctionType *type = FunctionType::get(oldType->getReturnType(), parameters, oldType->isVarArg());
		if (type == oldType)
			target = callee;
		else
		{
			std::string name = callee->getName().str();
			MangledBuiltinName parsed;
			ParseMangledName(parsed, callee);
			// A mangled name encodes its parameter types, so it is mangled again from the new
			// ones. If the name does not parse, or the counts differ, the old name is kept.
			if (parsed.baseNameEnd != 0)
			{
				parsed.ParseParameters();
				if (parsed.parameters.size() == parameters.size())
				{
					for (size_t i = 0; i < parameters.size(); ++i)
						parsed.parameters[i].type = parameters[i];
					name = MangleBuiltinName(parsed.baseName, parsed.parameters);
				}
			}
			Function *existing = module->getFunction(name);
			// A function of that name with another type cannot be reused. Creating one under a
			// taken name makes LLVM add a suffix to keep names unique.
			if (existing != nullptr && existing->getFunctionType() == type)
				target = existing;
			else
			{
				target = Function::Create(type, callee->getLinkage(), name, module);
				target->setAttributes(callee->getAttributes());
			}
			// The convention has to match the one set on the call below, since a mismatch between
			// call and callee is undefined behaviour in LLVM.
			target->setCallingConv(callee->getCallingConv());
		}
	}
	else
		return false;
	if (target == nullptr)
		return false;
	CallInst *rebuilt = CallInst::Create(target->getFunctionType(), target, arguments, "", call);
	rebuilt->setCallingConv(call->getCallingConv());
	rebuilt->setAttributes(call->getAttributes());
	rebuilt->setTailCallKind(call->getTailCallKind());
	Replace(call, rebuilt, retyped);
	return true;
}

void Retyper::RebuildInstruction(Instruction *user, Value *oldPointer, Value *newPointer)
{
	// Branches that set this end in the shared Replace at the bottom. Those that return early do
	// their own recording, or leave the user in place with its operand cast back.
	Instruction *rebuilt = nullptr;
	if (auto *ptrToInt = dyn_cast<PtrToIntInst>(user))
		rebuilt = CastInst::CreatePointerCast(newPointer, ptrToInt->getType(), "", user);
	else if (auto *store = dyn_cast<StoreInst>(user))
	{
		// The old pointer may be the value stored, the address, or both. As a value it is cast
		// back, so memory goes on holding a pointer of the old type; as an address it is cast to
		// point to the stored type.
		Value *stored = store->getValueOperand();
		if (stored == oldPointer)
			stored = CastPointer(newPointer, oldPointer->getType(), user);
		Value *address = store->getPointerOperand();
		if (address == oldPointer)
			address = AsPointerTo(newPointer, stored->getType(), user);
		rebuilt = new StoreInst(stored, address, store->isVolatile(), store->getAlign(), store->getOrdering(),
		                        store->getSyncScopeID(), user);
	}
	else if (auto *load = dyn_cast<LoadInst>(user))
		rebuilt = new LoadInst(load->getType(), AsPointerTo(newPointer, load->getType(), user), "", load->isVolatile(),
		                       load->getAlign(), load->getOrdering(), load->getSyncScopeID(), user);
	else if (auto *ret = dyn_cast<ReturnInst>(user))
		rebuilt = ReturnInst::Create(user->getContext(),
		                             CastPointer(newPointer, ret->getReturnValue()->getType(), user), user);
	else if (auto *exchange = dyn_cast<AtomicCmpXchgInst>(user))
	{
		// Here the pointer is an operand value and not the address, so the exchange keeps its form
		// and gets a cast of the new pointer.
		if (exchange->getPointerOperand() != oldPointer)
			return CastOperandsBack(user, oldPointer, newPointer);
		Type *valueType = exchange->getNewValOperand()->getType();
		auto *rebuiltExchange = new AtomicCmpXchgInst(
			AsPointerTo(newPointer, valueType, user), exchange->getCompareOperand(), exchange->getNewValOperand(),
			user->getModule()->getDataLayout().getABITypeAlign(valueType), exchange->getSuccessOrdering(),
			exchange->getFailureOrdering(), exchange->getSyncScopeID(), user);
		// The constructor takes neither flag, so both are copied by hand; a lost volatile would
		// permit optimizations the source forbids.
		rebuiltExchange->setVolatile(exchange->isVolatile());
		rebuiltExchange->setWeak(exchange->isWeak());
		rebuilt = rebuiltExchange;
	}
	else if (auto *rmw = dyn_cast<AtomicRMWInst>(user))
	{
		if (rmw->getPointerOperand() != oldPointer)
			return CastOperandsBack(user, oldPointer, newPointer);
		Type *valueType = rmw->getValOperand()->getType();
		auto *rebuiltRmw =
			new AtomicRMWInst(rmw->getOperation(), AsPointerTo(newPointer, valueType, user), rmw->getValOperand(),
		                      user->getModule()->getDataLayout().getABITypeAlign(valueType), rmw->getOrdering(),
		                      rmw->getSyncScopeID(), user);
		rebuiltRmw->setVolatile(rmw->isVolatile());
		rebuilt = rebuiltRmw;
	}
	else if (auto *gep = dyn_cast<GetElementPtrInst>(user))
	{
		if (gep->getPointerOperand() != oldPointer)
			return CastOperandsBack(user, oldPointer, newPointer);
		SmallVector<Value *, 4> indices(gep->indices());
		/* The same indices address the new pointee when it has the same
		 * shape (a rewritten struct keeps its members' places). */
		Type *pointee = newPointer->getType()->getPointerElementType();
		Value *base = newPointer;
		// With indices 0, 2 a new pointee of three or more members is addressed directly, while a
		// scalar pointee gives null and the base is cast to the old element type first.
		if (GetElementPtrInst::getIndexedType(pointee, indices) == nullptr)
		{
			pointee = gep->getSourceElementType();
			base = AsPointerTo(newPointer, pointee, user);
		}
		auto *rebuiltGep = GetElementPtrInst::Create(pointee, base, indices, "", user);
		rebuiltGep->setIsInBounds(gep->isInBounds());
		rebuiltGep->takeName(gep);
		CopyInstructionMetadata(gep, rebuiltGep);
		// Entered before Run, so that a phi in a loop reached from this GEP finds the replacement
		// and not a cast.
		retyped[gep] = rebuiltGep;
		if (rebuiltGep->getType() == gep->getType())
			gep->replaceAllUsesWith(rebuiltGep);
		else
			Run(gep, rebuiltGep);
		return;
	}
	else if (auto *compare = dyn_cast<ICmpInst>(user))
	{
		// Both sides must have one type. Comparing the old pointer with null, for example, turns
		// null into a constant cast to the new pointer's type.
		Value *left = Mapped(compare->getOperand(0), oldPointer, newPointer, user);
		Value *right = Mapped(compare->getOperand(1), oldPointer, newPointer, user);
		rebuilt = new ICmpInst(user, compare->getPredicate(), left, right);
	}
	else if (isa<BitCastInst>(user) || isa<AddrSpaceCastInst>(user))
		return RebuildCast(cast<CastInst>(user), newPointer);
	else if (auto *select = dyn_cast<SelectInst>(user))
	{
		if (select->getCondition() == oldPointer)
			return CastOperandsBack(user, oldPointer, newPointer);
		Value *whenTrue = Mapped(select->getTrueValue(), oldPointer, newPointer, user);
		Value *whenFalse = Mapped(select->getFalseValue(), oldPointer, newPointer, user);
		auto *rebuiltSelect = SelectInst::Create(select->getCondition(), whenTrue, whenFalse, "", user);
		Replace(select, rebuiltSelect, retyped);
		Run(select, rebuiltSelect);
		return;
	}
	else if (auto *phi = dyn_cast<PHINode>(user))
		return RebuildPhi(phi, oldPointer, newPointer);
	else if (auto *call = dyn_cast<CallInst>(user))
	{
		if (!RebuildCall(call, oldPointer, newPointer))
			CastOperandsBack(user, oldPointer, newPointer);
		return;
	}
	else
		return CastOperandsBack(user, oldPointer, newPointer);
	Replace(user, rebuilt, retyped);
}

// Walks the users, then frees the constant expressions left without any. The old pointer and the
// replaced instructions remain, with the instructions as keys in `retyped` for the caller to
// erase.
void RetypePointerUses(Value *oldPointer, Value *newPointer, SmallPtrSetImpl<PHINode *> &visitedPhis,
                       RetypedValueMap &retyped, const RetypeCallback &callback)
{
	Retyper retyper{visitedPhis, retyped, callback, {}};
	retyper.Run(oldPointer, newPointer);
	for (Constant *expression : retyper.oldExpressions)
	{
		// Dead constants built on the expression still count as uses, so they go first. An
		// expression with live users is kept.
		expression->removeDeadConstantUsers();
		if (expression->use_empty())
			expression->destroyConstant();
	}
}

// Retypes the users and then queues for erasure the old instructions that nothing outside the
// queue uses. An old pointer that is an argument or a global is not queued.
void ReplacePointerWithRetyping(Value *oldPointer, Value *newPointer, const std::function<void(Value *)> &onErase)
{
	SmallPtrSet<PHINode *, 8> visitedPhis;
	RetypedValueMap retyped;
	RetypePointerUses(oldPointer, newPointer, visitedPhis, retyped);
	SmallVector<Instruction *, 16> pending;
	for (auto &entry : retyped)
		if (auto *instruction = dyn_cast<Instruction>(entry.first))
			pending.push_back(instruction);
	if (auto *instruction = dyn_cast<Instruction>(oldPointer))
		pending.push_back(instruction);
	InstructionEraseQueue queue(pending.size(), onErase);
	/* An instruction whose users are all queued dies with them, so the
	 * queue's uses are counted as gone. */
	bool progress = true;
	// The order of `pending` need not put users before operands, so passes repeat until one adds
	// nothing. For a load l of a GEP g on pointer p, l has no users left and is queued, which
	// frees g, which frees p.
	while (progress)
	{
		progress = false;
		for (Instruction *&instruction : pending)
		{
			if (instruction == nullptr)
				continue;
			bool dead = true;
			for (User *user : instruction->users())
				if (queue.queue.count(user) == 0)
				{
					dead = false;
					break;
				}
			if (!dead)
				continue;
			queue.Add(instruction);
			// Clears the slot through the reference, so later passes skip it and nothing is queued
			// twice.
			instruction = nullptr;
			progress = true;
		}
	}
}

// Like ReplacePointerWithRetyping, but erasure is left to the caller, who receives the replaced
// instructions followed by the old value. Until they are erased, an old store still stands beside
// its replacement.
void ReplaceValueDeep(Value *oldValue, Value *newValue, SmallVectorImpl<Value *> &leftBehind)
{
	// replaceAllUsesWith demands equal types, so a caller passing anything but two pointers must
	// make the types match.
	if (oldValue->getType() == newValue->getType() || !oldValue->getType()->isPointerTy() ||
	    !newValue->getType()->isPointerTy())
	{
		oldValue->replaceAllUsesWith(newValue);
	}
	else
	{
		SmallPtrSet<PHINode *, 8> visitedPhis;
		RetypedValueMap retyped;
		RetypePointerUses(oldValue, newValue, visitedPhis, retyped);
		for (auto &entry : retyped)
			if (isa<Instruction>(entry.first))
				leftBehind.push_back(entry.first);
	}
	leftBehind.push_back(oldValue);
}

static Value *CastPointerIfNeeded(Value *value, Type *type, const std::function<Value *(Value *)> &build)
{
	if (value->getType() == type)
		return value;
	// Undoes one cast level: if the value was itself cast from the wanted type, its source is
	// returned and no second cast is made. Operator covers both instructions and constant
	// expressions.
	if (auto *cast = dyn_cast<Operator>(value))
		if ((cast->getOpcode() == Instruction::BitCast || cast->getOpcode() == Instruction::AddrSpaceCast) &&
		    cast->getOperand(0)->getType() == type)
			return cast->getOperand(0);
	return build(value);
}

// The cast is appended at the end of the block, so the block must not have its terminator yet.
// Unlike CastPointer, a constant that needs a cast also gets an instruction.
Value *CastPointerIfNeeded(Value *value, Type *type, BasicBlock *appendTo)
{
	return CastPointerIfNeeded(value, type,
	                           [&](Value *operand) -> Value *
	                           { return CastInst::CreatePointerBitCastOrAddrSpaceCast(operand, type, "", appendTo); });
}

Value *CastPointerIfNeeded(Value *value, Type *type, Instruction *before)
{
	return CastPointerIfNeeded(value, type,
	                           [&](Value *operand) -> Value *
	                           { return CastInst::CreatePointerBitCastOrAddrSpaceCast(operand, type, "", before); });
}

// Redirects the call if its offset is the constant 0. The offset is argument 0 of a vector load
// and argument 1 of a store, after the data. An offset of 2, or one known only at run time, leaves
// the call as it was and returns false.
bool UseBurstVectorBuiltin(CallInst *call, bool isLoad)
{
	unsigned offsetArgument = isLoad ? 0 : 1;
	if (call->arg_size() <= offsetArgument)
		return false;
	auto *offset = dyn_cast<ConstantInt>(call->getArgOperand(offsetArgument));
	if (offset == nullptr || !offset->isZero())
		return false;
	return RedirectToBurstVectorBuiltin(call);
}

// Points the call at the burst variant in place, keeping its arguments. Returns false just for an
// indirect call.
bool RedirectToBurstVectorBuiltin(CallInst *call)
{
	Function *callee = call->getCalledFunction();
	if (callee == nullptr)
		return false;
	MangledBuiltinName parsed;
	ParseMangledName(parsed, callee);
	parsed.ParseParameters();
	std::string base = parsed.baseName.str();
	for (const char *family : {"vload", "vstore"})
	{
		size_t at = base.find(family);
		if (at != std::string::npos)
		{
			// The marker goes between family and width: in vload4 it is inserted at position 5,
			// giving vload_burst4.
			base.insert(at + strlen(family), "_burst");
			break;
		}
	}
	Function *burst = GetOrDeclareBuiltinFunction(
		callee->getParent(), base.c_str(), base.size(), parsed.parameters.data(), parsed.parameters.size(),
		callee->getReturnType()->isVoidTy() ? nullptr : callee->getReturnType(), callee->getAttributes());
	call->setCalledFunction(burst);
	return true;
}

// True if the type is built from integers and floating-point values alone, looking through
// structs, arrays and vectors. { i32, [4 x float] } passes, { i32, i8* } fails on its pointer, and
// an empty struct passes.
bool IsNumericType(Type *type)
{
	if (auto *structure = dyn_cast<StructType>(type))
	{
		for (Type *member : structure->elements())
			if (!IsNumericType(member))
				return false;
		return true;
	}
	if (auto *array = dyn_cast<ArrayType>(type))
		return IsNumericType(array->getElementType());
	if (auto *vector = dyn_cast<VectorType>(type))
		return IsNumericType(vector->getElementType());
	return type->isIntegerTy() || type->isFloatingPointTy();
}
