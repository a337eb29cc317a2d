/*
 * IR rewriting utilities shared by the passes, the GLSL lowering and the
 * writer.
 */
#include "passes/ir_rewrite.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/Local.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include "builtins/builtin_mangling.h"
#include "passes/compile_failure.h"

using namespace llvm;

// Helpers that inspect LLVM IR or change it in place: they replace and erase values, trace
// pointers to their bases, copy metadata, retype integer expressions, move instructions up and
// pick register formats for types. Replacement leads into erasure: ApplyValueReplacements resolves
// its pairs, moves the uses and hands the old values that must go to EraseQueuedInstructions,
// which works until nothing more dies. The hoisting functions build on one another, from
// GetIfAvailableBefore through DominatesOrHoist to the recursive HoistBefore, and take a dominator
// tree or null. No state is kept between calls, but values a caller still holds may have been
// moved or freed.
const char *const COEFFICIENT_UPDATE_TASK_PREFIX = "__ZUL_CoefficientUpdateTask_";
const char *const COEFFICIENT_UPDATE_TASKS_METADATA = "__ZUL_CoefficientUpdateTasks";

static const char *const INTERNAL_NAME_PREFIX = "_I";
static const char *const UNSUPPORTED_FORMAT_TYPE = "internal error: no register format for the type";
static const char *const UNSUPPORTED_FORMAT_CODE = "internal error: no size for the register format";

/* Flag that marks each type handed to the built-in mangler. */

void ApplyValueReplacements(ValueReplacementList &list)
{
	auto &pairs = list.pairs;
	/* Each new value that is itself replaced resolves to the end of its
	 * chain (the first pair of an old value counts), with the paths
	 * shortened as they are walked, so long lists cost linear time. */
	DenseMap<Value *, Value *> next;
	for (auto &[oldValue, newValue] : pairs)
		next.try_emplace(oldValue, newValue);
	SmallVector<Value *, 8> path;
	SmallPtrSet<Value *, 8> onPath;
	for (auto &pair : pairs)
	{
		Value *value = pair.second;
		path.clear();
		onPath.clear();
		// The walk ends at a value that has no pair or is paired with itself. With pairs a to b
		// and b to c, the first pair starts at b, steps to c and becomes a to c.
		for (auto found = next.find(value); found != next.end() && found->second != value; found = next.find(value))
		{
			// Pairs that form a ring would otherwise loop for ever. With a to b and b to a, the
			// walk from b returns to b and stops; the second pair then resolves to b as well and
			// is skipped below as a replacement by itself.
			if (!onPath.insert(value).second)
				break;
			path.push_back(value);
			value = found->second;
		}
		for (Value *step : path)
			next[step] = value;
		pair.second = value;
	}

	InstructionEraseQueue::Callback onErase;
	if (list.onErase)
	{
		ValueReplacementList::Callback callback = list.onErase;
		// The queue reports values of every kind while the list's callback takes instructions, so
		// erased constants, functions and globals are not passed on.
		onErase = [callback](Value *value)
		{
			if (auto *instruction = dyn_cast<Instruction>(value))
				callback(instruction);
		};
	}
	InstructionEraseQueue dead(pairs.size(), std::move(onErase));
	for (auto &[oldValue, newValue] : pairs)
	{
		if (oldValue == newValue)
			continue;
		auto *oldInstruction = dyn_cast<Instruction>(oldValue);
		auto *newInstruction = dyn_cast<Instruction>(newValue);
		if (oldInstruction != nullptr && newInstruction != nullptr)
			CopyInstructionMetadata(oldInstruction, newInstruction);
		// New values are already the ends of their chains, so no use lands on a value that a later
		// pair replaces.
		oldValue->replaceAllUsesWith(newValue);
		if (!newValue->hasName() && oldValue->hasName())
			newValue->takeName(oldValue);
		// An unused instruction with side effects, such as a store, is not trivially dead and
		// stays in place.
		if (!list.eraseAll && oldInstruction != nullptr && oldInstruction->use_empty() &&
		    isInstructionTriviallyDead(oldInstruction))
			dead.Add(oldInstruction);
	}
	// Queued only after the loop has moved all uses: the erase also removes whatever still uses a
	// queued value.
	if (list.eraseAll)
		for (auto &pair : pairs)
			dead.Add(pair.first);
	EraseQueuedInstructions(dead);
	pairs.clear();
}

static void EraseValue(Value *value)
{
	// The value must have no uses left by now; the caller has put undef in their place.
	if (auto *instruction = dyn_cast<Instruction>(value))
		instruction->eraseFromParent();
	else if (auto *expression = dyn_cast<ConstantExpr>(value))
		expression->destroyConstant();
	else if (auto *function = dyn_cast<Function>(value))
		function->eraseFromParent();
	else if (auto *global = dyn_cast<GlobalVariable>(value))
		global->eraseFromParent();
	/* An argument cannot leave its function's signature; with its uses gone
	 * there is nothing more to do for it. */
}

/* The queue's own order is its hashes', which over a large erase lands each
 * value on a line and page of its own: past the caches every one cost a
 * miss and, once the function outgrew the address translation's reach, a
 * page walk. So the queue is taken in address order, which is close to the
 * order values were made in, and what a value leaves behind (its users, its
 * newly dead operands) goes straight after it, while it is still cached.
 * The values erased are the same in any order. */
size_t EraseQueuedInstructions(InstructionEraseQueue &queue)
{
	SmallPtrSet<Value *, 32> erased;
	std::vector<Value *> pending;
	for (;;)
	{
		// The sort is descending because values are taken from the back, lowest address first.
		// Whatever joins the queue while a batch is worked off, for instance from the callback,
		// forms the next batch.
		if (pending.empty())
		{
			if (queue.queue.empty())
				break;
			pending.assign(queue.queue.begin(), queue.queue.end());
			queue.queue.clear();
			std::sort(pending.begin(), pending.end(), std::greater<Value *>());
		}
		Value *value = pending.back();
		pending.pop_back();
		/* A value queued again after it went is already freed: skip it
		 * before the callback can see it. */
		if (!erased.insert(value).second)
			continue;
		if (queue.onErase)
			queue.onErase(value);
		// Erasing a value takes its users with it. They are only noted here and still point at the
		// value, so their operands become undef before it is freed.
		for (User *user : value->users())
			pending.push_back(user);
		if (!value->use_empty())
			value->replaceAllUsesWith(UndefValue::get(value->getType()));

		// Operands are noted before the erase, which drops the operand list, and tested after it,
		// when this use no longer counts. An operand used twice is pushed twice; the erased set
		// stops the second turn.
		SmallVector<Value *, 8> operands;
		if (auto *user = dyn_cast<User>(value))
			for (Value *operand : user->operands())
				if ((isa<Instruction>(operand) || isa<ConstantExpr>(operand)) && !erased.count(operand))
					operands.push_back(operand);
		EraseValue(value);
		for (Value *operand : operands)
		{
			if (auto *instruction = dyn_cast<Instruction>(operand))
			{
				if (isInstructionTriviallyDead(instruction))
					pending.push_back(instruction);
			}
			else if (!operand->hasNUndroppableUsesOrMore(1))
				pending.push_back(operand);
		}
	}
	// Counts each distinct value once, including arguments, which pass through the loop but stay
	// in their function.
	return erased.size();
}

void CollectPointerBases(Value *pointer, SmallPtrSetImpl<Value *> &bases, SmallPtrSetImpl<Value *> &visited)
{
	/* An explicit stack: unrolled pointer walks make chains too deep to
	 * follow by recursion. */
	SmallVector<Value *, 16> pending{pointer};
	while (!pending.empty())
	{
		Value *current = pending.pop_back_val();
		// Loops make pointers refer to themselves. For p = phi(a, gep p, 1) the walk reaches p a
		// second time through the gep, stops there, and a remains the one base.
		if (!visited.insert(current).second)
			continue;
		// Operator covers the instruction and the constant-expression form alike, so a constant
		// gep into a global also leads to the global.
		if (auto *op = dyn_cast<Operator>(current))
		{
			unsigned opcode = op->getOpcode();
			if (opcode == Instruction::GetElementPtr || opcode == Instruction::BitCast ||
			    opcode == Instruction::AddrSpaceCast)
			{
				pending.push_back(op->getOperand(0));
				continue;
			}
		}
		if (auto *select = dyn_cast<SelectInst>(current))
		{
			pending.push_back(select->getFalseValue());
			pending.push_back(select->getTrueValue());
			continue;
		}
		if (auto *phi = dyn_cast<PHINode>(current))
		{
			for (Value *incoming : phi->incoming_values())
				pending.push_back(incoming);
			continue;
		}
		// Of the constant expressions left at this point only an inttoptr counts as a base; others
		// add nothing, so the set of bases can end up empty.
		if (auto *expression = dyn_cast<ConstantExpr>(current))
		{
			if (expression->getOpcode() == Instruction::IntToPtr)
				bases.insert(current);
			continue;
		}
		// Everything not looked through is a base in its own right: arguments, globals, allocas,
		// loads, calls, null.
		bases.insert(current);
	}
}

Value *GetUniquePointerBase(Value *pointer)
{
	// Null covers both no base and several. A select between a and a gep of a still gives a, since
	// the set holds it once.
	SmallPtrSet<Value *, 16> bases;
	SmallPtrSet<Value *, 16> visited;
	CollectPointerBases(pointer, bases, visited);
	return bases.size() == 1 ? *bases.begin() : nullptr;
}

static bool TakesAliasTypeInformation(const Instruction *instruction)
{
	return isa<LoadInst>(instruction) || isa<StoreInst>(instruction) || isa<AtomicCmpXchgInst>(instruction) ||
	       isa<AtomicRMWInst>(instruction) || isa<CallInst>(instruction) || isa<VAArgInst>(instruction);
}

void CopyInstructionMetadata(const Instruction *source, Instruction *destination,
                             std::initializer_list<Instruction *> furtherDestinations)
{
	if (!source->hasMetadata())
		return;
	SmallVector<std::pair<unsigned, MDNode *>, 8> attachments;
	source->getAllMetadata(attachments);
	// Decided once, from the first destination, and applied to the further ones too. Kinds the
	// source lacks keep their attachments on the targets.
	bool copyAliasTypes = TakesAliasTypeInformation(destination);
	auto copyTo = [&](Instruction *target)
	{
		for (auto &[kind, node] : attachments)
		{
			if (kind == LLVMContext::MD_tbaa && !copyAliasTypes)
				continue;
			target->setMetadata(kind, node);
		}
	};
	copyTo(destination);
	for (Instruction *further : furtherDestinations)
		copyTo(further);
}

StringRef StripInternalNamePrefix(StringRef name)
{
	if (!name.startswith(INTERNAL_NAME_PREFIX) || name.size() <= 2)
		return name;
	StringRef rest = name.drop_front(2);
	size_t digits = 0;
	uint64_t length = 0;
	// For "_I5clampDv4_f" one digit is read, length becomes 5, and the five characters after the
	// digit give "clamp".
	while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
	{
		/* A length beyond the name is clamped below, so saturate here. */
		if (length < rest.size())
			length = length * 10 + static_cast<uint64_t>(rest[digits] - '0');
		++digits;
	}
	// Digits up to the very end leave no name to cut out, so the input comes back whole.
	if (digits == rest.size())
		return name;
	return rest.drop_front(digits).take_front(length);
}

MDNode *FindMetadataEntryByName(const MDNode *tuple, StringRef name)
{
	if (tuple == nullptr)
		return nullptr;
	for (unsigned i = 1; i < tuple->getNumOperands(); ++i)
	{
		// Operands of a metadata node may be null, as may those of an entry, hence the
		// null-tolerant casts. Entries that are empty or do not start with a string are passed
		// over.
		auto *entry = dyn_cast_or_null<MDNode>(tuple->getOperand(i).get());
		if (entry == nullptr || entry->getNumOperands() == 0)
			continue;
		auto *text = dyn_cast_or_null<MDString>(entry->getOperand(0).get());
		if (text != nullptr && text->getString() == name)
			return entry;
	}
	return nullptr;
}

std::string MangleNameForFunctionType(StringRef name, FunctionType *type)
{
	SmallVector<MangledParameter, 8> types;
	// The return type leads the list, void included, so even a function without parameters hands
	// one type to the mangler.
	types.push_back({type->getReturnType(), true});
	for (Type *parameter : type->params())
		types.push_back({parameter, true});
	return MangleBuiltinName(name, types);
}

Value *RebuildIntegerExpressionAsType(Value *value, Type *type)
{
	if (auto *constant = dyn_cast<ConstantInt>(value))
		return ConstantInt::get(type, constant->getValue().zextOrTrunc(type->getScalarSizeInBits()));
	// A cast from the wanted type is undone by taking its source. A cast from another type ends
	// the attempt.
	if (auto *cast = dyn_cast<CastInst>(value))
		return cast->getOperand(0)->getType() == type ? cast->getOperand(0) : nullptr;
	auto *binary = dyn_cast<BinaryOperator>(value);
	if (binary == nullptr)
		return nullptr;
	switch (binary->getOpcode())
	{
	case Instruction::Add:
	case Instruction::Sub:
	case Instruction::Mul:
	case Instruction::Shl:
		break;
	default:
		return nullptr;
	}
	// Without a no-wrap flag the result depends on the width: 250 + 10 is 4 in 8 bits but 260 in
	// 32.
	if (!binary->hasNoSignedWrap() && !binary->hasNoUnsignedWrap())
		return nullptr;
	Value *left = RebuildIntegerExpressionAsType(binary->getOperand(0), type);
	if (left == nullptr)
		return nullptr;
	Value *right = RebuildIntegerExpressionAsType(binary->getOperand(1), type);
	if (right == nullptr)
		return nullptr;
	// The new operation goes right before the old one, where both operands are available, and
	// carries no wrap flags. Asked for i32, add nsw i64 (sext i32 x), 4 becomes add i32 x, 4; the
	// old instruction stays for the caller to replace.
	return BinaryOperator::Create(binary->getOpcode(), left, right, "", binary);
}

static bool IsAvailableAt(Instruction *operand, Instruction *point, DominatorTree *tree)
{
	if (tree != nullptr)
		return tree->dominates(operand, point);
	// Without a tree only order within one block is known, so an operand in another block counts
	// as unavailable even where it does dominate.
	return operand->getParent() == point->getParent() && operand->comesBefore(point);
}

bool HoistBefore(Instruction *instruction, Instruction *point, DominatorTree *tree, bool *moved)
{
	if (instruction->mayReadOrWriteMemory())
		return false;
	// The instruction's users lie below its present place. Moving it to a block that dominates
	// this one keeps its definition above them.
	if (tree != nullptr && !tree->dominates(point->getParent(), instruction->getParent()))
		return false;
	SmallVector<Instruction *, 4> pending;
	for (Value *operand : instruction->operands())
	{
		auto *operandInstruction = dyn_cast<Instruction>(operand);
		if (operandInstruction == nullptr)
			continue;
		// An instruction that uses the point itself can never stand before it.
		if (operandInstruction == point)
			return false;
		if (IsAvailableAt(operandInstruction, point, tree))
			continue;
		// Phis must stay at the head of their block. Refusing them also ends the recursion on
		// values that depend on themselves through a loop.
		if (isa<PHINode>(operandInstruction))
			return false;
		pending.push_back(operandInstruction);
	}
	// Operands go up first, so that the instruction lands below them. When a later operand fails,
	// those already moved stay where they are, so *moved can be true although the answer is false.
	for (auto it = pending.rbegin(); it != pending.rend(); ++it)
		if (!HoistBefore(*it, point, tree, moved))
			return false;
	if (instruction == point)
		return true;
	// Moving it again would push it down, perhaps below a user. When x and y are both pending and
	// y uses x, hoisting y brings x along; x's own turn must then leave it above y.
	if (instruction->getParent() == point->getParent() && instruction->comesBefore(point))
		return true;
	instruction->moveBefore(point);
	if (moved != nullptr)
		*moved = true;
	return true;
}

bool DominatesOrHoist(Value *a, Instruction *b, DominatorTree *tree)
{
	auto *instruction = dyn_cast<Instruction>(a);
	if (instruction == nullptr)
		return true; /* constants and arguments are available everywhere */
	if (tree != nullptr ? tree->dominates(instruction, b) : IsAvailableAt(instruction, b, nullptr))
		return true;
	return HoistBefore(instruction, b, tree);
}

Value *GetIfAvailableBefore(Value *a, Instruction *b, DominatorTree *tree)
{
	// Equal types let a take the place of b's result. The test comes first so that a mismatch
	// moves nothing.
	if (a->getType() != b->getType())
		return nullptr;
	return DominatesOrHoist(a, b, tree) ? a : nullptr;
}

Type *GetInnermostElementType(Type *type)
{
	for (;;)
	{
		// Needs typed pointers. A pointer to [4 x <2 x half>] gives half, while structs and
		// functions end the descent and are returned themselves.
		if (auto *pointer = dyn_cast<PointerType>(type))
			type = pointer->getPointerElementType();
		else if (auto *array = dyn_cast<ArrayType>(type))
			type = array->getElementType();
		else if (auto *vector = dyn_cast<VectorType>(type))
			type = vector->getElementType();
		else
			return type;
	}
}

static UF_REGFORMAT GetIntegerFormat(unsigned width, bool isSigned)
{
	switch (width)
	{
	case 8:
		return isSigned ? UF_REGFORMAT_I8_UN : UF_REGFORMAT_U8_UN;
	case 16:
		return isSigned ? UF_REGFORMAT_I16 : UF_REGFORMAT_U16;
	case 33:
		return UF_REGFORMAT_U32;
	// Values of 64 and 128 bits get the format of a 32-bit word, so the format's size is not the
	// size of the whole value.
	case 64:
	case 128:
		return isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
	default:
		// Other widths up to 32, such as i1 or i24, take a full 32-bit format.
		if (width >= 1 && width <= 32)
			return isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
		ReportCompileFailure(UNSUPPORTED_FORMAT_TYPE);
		return UF_REGFORMAT_UNTYPED;
	}
}

UF_REGFORMAT GetUFRegFormatForType(Type *type, bool isSigned)
{
	switch (type->getTypeID())
	{
	case Type::HalfTyID:
		return UF_REGFORMAT_F16;
	case Type::FloatTyID:
	case Type::StructTyID:
		return UF_REGFORMAT_F32;
	case Type::DoubleTyID:
		/* Doubles travel as pairs of untyped 32-bit words. */
		return UF_REGFORMAT_U32;
	case Type::VoidTyID:
	case Type::MetadataTyID:
		return UF_REGFORMAT_UNTYPED;
	case Type::IntegerTyID:
		return GetIntegerFormat(type->getIntegerBitWidth(), isSigned);
	// A function stands for what it returns, and a pointer to a function likewise; other pointers
	// are I32 whatever isSigned says.
	case Type::FunctionTyID:
		return GetUFRegFormatForType(cast<FunctionType>(type)->getReturnType(), isSigned);
	case Type::PointerTyID:
	{
		Type *pointee = type->getPointerElementType();
		if (pointee->isFunctionTy())
			return GetUFRegFormatForType(pointee, isSigned);
		return UF_REGFORMAT_I32;
	}
	// Arrays and vectors answer for one element: an unsigned [4 x <2 x i16>] gives U16, without
	// the element count.
	case Type::ArrayTyID:
		return GetUFRegFormatForType(type->getArrayElementType(), isSigned);
	case Type::FixedVectorTyID:
		return GetUFRegFormatForType(cast<VectorType>(type)->getElementType(), isSigned);
	default:
		ReportCompileFailure(UNSUPPORTED_FORMAT_TYPE);
		return UF_REGFORMAT_UNTYPED;
	}
}

uint32_t GetUFRegFormatSize(UF_REGFORMAT format)
{
	switch (format)
	{
	case UF_REGFORMAT_F32:
	case UF_REGFORMAT_I32:
	case UF_REGFORMAT_U32:
		return 4;
	case UF_REGFORMAT_F16:
	case UF_REGFORMAT_I16:
	case UF_REGFORMAT_U16:
		return 2;
	case UF_REGFORMAT_I8_UN:
	case UF_REGFORMAT_U8_UN:
		return 1;
	// UF_REGFORMAT_UNTYPED ends up here too, so the format that GetUFRegFormatForType gives for
	// void or metadata has no size to ask for.
	default:
		ReportCompileFailure(UNSUPPORTED_FORMAT_CODE);
		return 0;
	}
}

bool IsCoefficientUpdateTaskName(const Function &function)
{
	// Goes by name alone, whereas GetCoefficientUpdateTask goes by the module's metadata and does
	// not look at names.
	return function.getName().startswith(COEFFICIENT_UPDATE_TASK_PREFIX);
}

Function *GetCoefficientUpdateTask(const Function &function)
{
	// The function must belong to a module. Each entry pairs a function with its task.
	const Module *module = function.getParent();
	const NamedMDNode *tasks = module->getNamedMetadata(COEFFICIENT_UPDATE_TASKS_METADATA);
	if (tasks == nullptr)
		return nullptr;
	for (const MDNode *entry : tasks->operands())
	{
		if (entry->getNumOperands() < 2)
			continue;
		auto *listed = mdconst::dyn_extract_or_null<Function>(entry->getOperand(0));
		if (listed != &function)
			continue;
		// The first entry for the function decides, even if its second operand holds no function
		// and the answer is null.
		return mdconst::dyn_extract_or_null<Function>(entry->getOperand(1));
	}
	return nullptr;
}

Function *CloneFunctionWithSuffix(Function &function, StringRef suffix)
{
	ValueToValueMapTy map;
	// The map from old to new values is dropped on return, so callers cannot look up the copy of a
	// particular instruction.
	Function *clone = CloneFunction(&function, map);
	clone->setName(function.getName() + suffix);
	return clone;
}
