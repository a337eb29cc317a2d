/*
 * SpecialCasePrecisionPass. A normalisation x * rsqrt(dot(x, x)) of a
 * three-element vector read from input memory loses precision visibly at
 * medium precision, except where it only orients a cross product. The two
 * shapes are found with a small tree-pattern matcher: a pattern node names
 * an opcode (or any value) and an optional label; equal labels must bind
 * one value, so x is the same vector in all of its places.
 *
 * Normalisations are decided in the order they were found, so one input
 * always gives one output.
 */
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "passes/medium_precision_passes.h"
#include "target/medium_precision.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

namespace
{

const unsigned INPUT_ADDRESS_SPACE = 14;
const unsigned VECTOR_SIZE = 3;

/* Opcodes of pattern nodes beyond LLVM's own. */
const unsigned PATTERN_ANY = ~0u;        /* any value */
const unsigned PATTERN_CALLEE = ~0u - 1; /* a call's callee, by intrinsic */

const uint16_t NO_LABEL = 0;
// LABEL_X and LABEL_A can share the value 1 because they belong to different patterns and each
// match attempt starts with fresh Bindings. Labels within one pattern must differ.
const uint16_t LABEL_X = 1;
const uint16_t LABEL_A = 1;
const uint16_t LABEL_B = 2;

struct IRPattern
{
	unsigned opcode;
	uint16_t label = NO_LABEL;
	/* A bare word is matched against its operand without recursion. */
	bool bare = false;
	QluIntrinsic callee = QluIntrinsic::dot;
	// The opcode decides how children are read: as lanes for an InsertElement, as callee and then
	// arguments for a Call, as operands in order for the rest.
	std::vector<IRPattern> children;
};

IRPattern Any(uint16_t label = NO_LABEL)
{
	return {PATTERN_ANY, label, false, QluIntrinsic::dot, {}};
}

IRPattern Node(unsigned opcode, std::vector<IRPattern> children)
{
	return {opcode, NO_LABEL, false, QluIntrinsic::dot, std::move(children)};
}

IRPattern Call(QluIntrinsic callee, std::vector<IRPattern> arguments)
{
	// The callee becomes child 0, so a pattern call has one child more than it has arguments. That
	// equals LLVM's operand count for a plain call: dot(x, x) gives three.
	IRPattern designator{PATTERN_CALLEE, NO_LABEL, true, callee, {}};
	arguments.insert(arguments.begin(), designator);
	return Node(Instruction::Call, std::move(arguments));
}

/* Three elements, each made by `element`. */
IRPattern VectorOf(IRPattern element)
{
	return Node(Instruction::InsertElement, {element, element, element});
}

/* x * rsqrt(dot(x, x)) per element. */
const IRPattern &NormalisationPattern()
{
	static const IRPattern pattern = VectorOf(
		Node(Instruction::FMul, {Node(Instruction::ExtractElement, {Any(LABEL_X), Any()}),
	                             Call(QluIntrinsic::rsqrt, {Call(QluIntrinsic::dot, {Any(LABEL_X), Any(LABEL_X)})})}));
	return pattern;
}

/* a.i * b.j - a.k * b.l per element. */
const IRPattern &CrossProductPattern()
{
	static const IRPattern product =
		Node(Instruction::FMul, {Node(Instruction::ExtractElement, {Any(LABEL_A), Any()}),
	                             Node(Instruction::ExtractElement, {Any(LABEL_B), Any()})});
	static const IRPattern pattern = VectorOf(Node(Instruction::FSub, {product, product}));
	return pattern;
}

/* The unlabelled operation nodes below the root: a block with fewer
 * instructions cannot hold the shape. */
unsigned PatternSize(const IRPattern &pattern, bool root = true)
{
	// A call is counted through its bare callee child, not by itself. One normalisation element
	// gives an fmul, an extract and two callees, so 4, and the pattern 12. One cross product
	// element gives an fsub, two fmuls and four extracts, so 7, and the pattern 21.
	unsigned size = 0;
	for (const IRPattern &child : pattern.children)
	{
		const bool counted =
			child.label == NO_LABEL && child.opcode != PATTERN_ANY && (child.opcode != Instruction::Call || child.bare);
		size += (counted ? 1 : 0) + PatternSize(child, false);
	}
	// The root is not to be counted, but a root call's callee child was, so that one is taken
	// back.
	if (root && pattern.opcode == Instruction::Call && size > 0)
		--size;
	return size;
}

struct Bindings
{
	// Both directions are kept so that a label has one value and a value has one label. A failed
	// match leaves its entries behind, so every attempt needs new Bindings.
	DenseMap<Value *, uint16_t> labels;
	DenseMap<uint16_t, Value *> values;
};

bool MatchPatternNode(const IRPattern &pattern, Value *value, Bindings &bindings)
{
	if (pattern.label != NO_LABEL)
	{
		// try_emplace leaves an existing entry alone, so the test compares against the first
		// binding. If both sides of a cross product are the same vector, it already has label 1
		// when label 2 is asked for, and the match fails.
		auto [label, newValue] = bindings.labels.try_emplace(value, pattern.label);
		auto [bound, newLabel] = bindings.values.try_emplace(pattern.label, value);
		if (label->second != pattern.label || bound->second != value)
			return false;
		(void)newValue;
		(void)newLabel;
	}
	if (pattern.opcode == PATTERN_ANY)
		return true;
	if (pattern.opcode == PATTERN_CALLEE)
	{
		// The callee of an indirect call is not a Function, so such a call does not match.
		auto *callee = dyn_cast<Function>(value);
		Optional<QluIntrinsic> intrinsic = callee != nullptr ? LookupQluIntrinsic(*callee) : None;
		return intrinsic && *intrinsic == pattern.callee;
	}
	auto *instruction = dyn_cast<Instruction>(value);
	return instruction != nullptr && instruction->getOpcode() == pattern.opcode;
}

bool MatchIRPattern(const IRPattern &pattern, Instruction *instruction, SmallVectorImpl<Value *> &matched,
                    Bindings &bindings);

bool MatchChild(const IRPattern &child, Value *operand, SmallVectorImpl<Value *> &matched, Bindings &bindings)
{
	if (child.bare)
		return MatchPatternNode(child, operand, bindings);
	if (auto *instruction = dyn_cast<Instruction>(operand))
		return MatchIRPattern(child, instruction, matched, bindings);
	// A constant or argument under a wildcard is recorded here, just as MatchIRPattern records an
	// instruction. The wildcard takes one slot either way, which matters because run() reads the
	// matched values by position.
	if (child.opcode == PATTERN_ANY)
	{
		if (!MatchPatternNode(child, operand, bindings))
			return false;
		matched.push_back(operand);
	}
	return true;
}

bool MatchIRPattern(const IRPattern &pattern, Instruction *instruction, SmallVectorImpl<Value *> &matched,
                    Bindings &bindings)
{
	if (!MatchPatternNode(pattern, instruction, bindings))
		return false;
	const size_t count = pattern.children.size();
	if (pattern.opcode == PATTERN_ANY)
	{
		matched.push_back(instruction);
		return true;
	}
	// A whole insert chain stands for one pattern node. Its children are lanes, not operands, so
	// the order in which the lanes were inserted does not matter.
	if (pattern.opcode == Instruction::InsertElement)
	{
		auto *type = dyn_cast<FixedVectorType>(instruction->getType());
		if (type == nullptr || type->getNumElements() != count)
			return false;
		SmallVector<Instruction *, 4> elements(count, nullptr);
		Value *step = instruction;
		for (size_t i = 0; i < count; ++i)
		{
			auto *insert = dyn_cast<InsertElementInst>(step);
			// A chain that ends early leaves lanes null, and the loop after this one rejects them.
			if (insert == nullptr)
				break;
			auto *index = dyn_cast<ConstantInt>(insert->getOperand(2));
			auto *element = dyn_cast<Instruction>(insert->getOperand(1));
			if (index == nullptr || element == nullptr || index->getValue().uge(count))
				return false;
			// The walk goes from the last insert to the first, so the first element seen for a
			// lane is the one that survives in the vector. A lane repeated within the last three
			// inserts uses up a step, leaves another lane empty and fails the match.
			if (elements[index->getZExtValue()] == nullptr)
				elements[index->getZExtValue()] = element;
			step = insert->getOperand(0);
		}
		for (size_t j = 0; j < count; ++j)
			if (elements[j] == nullptr || !MatchChild(pattern.children[j], elements[j], matched, bindings))
				return false;
	}
	else if (pattern.opcode == Instruction::Call)
	{
		auto *call = cast<CallInst>(instruction);
		if (call->getNumOperands() != count || count == 0 ||
		    !MatchPatternNode(pattern.children[0], call->getCalledOperand(), bindings))
			return false;
		for (size_t j = 1; j < count; ++j)
			if (!MatchChild(pattern.children[j], call->getArgOperand(j - 1), matched, bindings))
				return false;
	}
	else
	{
		// Operands are compared by position; swapped factors are not tried.
		if (instruction->getNumOperands() != count)
			return false;
		for (size_t j = 0; j < count; ++j)
			if (!MatchChild(pattern.children[j], instruction->getOperand(j), matched, bindings))
				return false;
	}
	// Children are recorded before their parent, so the root comes last.
	matched.push_back(instruction);
	return true;
}

// Searches backwards through extracts, inserts and shuffles; one path that ends in a load from the
// input address space is enough. Any other instruction, an argument or a constant ends its path
// with false. Where there are two operands, one is searched by recursion and the other by the
// loop.
bool DerivesFromAddressSpace14Load(Value *value, SmallPtrSetImpl<Value *> &visited)
{
	while (auto *instruction = dyn_cast<Instruction>(value))
	{
		// A value seen before has either failed to reach such a load or is still being searched,
		// so answering false loses nothing and ends cycles.
		if (!visited.insert(instruction).second)
			return false;
		if (auto *load = dyn_cast<LoadInst>(instruction))
		{
			auto *type = cast<PointerType>(load->getPointerOperandType()->getScalarType());
			return type->getAddressSpace() == INPUT_ADDRESS_SPACE;
		}
		if (auto *extract = dyn_cast<ExtractElementInst>(instruction))
		{
			value = extract->getVectorOperand();
		}
		else if (auto *insert = dyn_cast<InsertElementInst>(instruction))
		{
			if (DerivesFromAddressSpace14Load(insert->getOperand(1), visited))
				return true;
			value = insert->getOperand(0);
		}
		else if (auto *shuffle = dyn_cast<ShuffleVectorInst>(instruction))
		{
			if (DerivesFromAddressSpace14Load(shuffle->getOperand(0), visited))
				return true;
			value = shuffle->getOperand(1);
		}
		else
		{
			return false;
		}
	}
	return false;
}

bool FeedsOnlyCrossProducts(Value *value, const SmallPtrSetImpl<Value *> &crossOperands, bool &found,
                            SmallPtrSetImpl<Value *> &visited)
{
	if (visited.count(value) != 0)
		return true;
	if (crossOperands.count(value) != 0)
	{
		// The walk has to stop here: the operand's uses in the cross product are extracts that
		// feed fmuls, and an fmul would make the answer false.
		found = true;
		return true;
	}
	if (!isa<PHINode>(value) && !isa<SelectInst>(value) && !isa<ExtractElementInst>(value) &&
	    !isa<InsertElementInst>(value) && !isa<ShuffleVectorInst>(value) && !isa<ExtractValueInst>(value))
		return false;
	// Marking the value before the recursion ends loops through phi nodes. A revisit may answer
	// true because a bad use met elsewhere still makes the whole walk false.
	visited.insert(value);
	for (User *user : value->users())
		if (isa<Instruction>(user) && !FeedsOnlyCrossProducts(user, crossOperands, found, visited))
			return false;
	return true;
}

bool IsVector3(const Instruction &instruction)
{
	auto *type = dyn_cast<FixedVectorType>(instruction.getType());
	return type != nullptr && type->getNumElements() == VECTOR_SIZE;
}

/* Calls `visit` on each instruction of the blocks large enough for the
 * pattern, from the last to the first; `visit` returns how many of the
 * instructions before it to pass over. */
template <typename Visit>
void ScanBackwards(Function &function, unsigned patternSize, Visit visit)
{
	for (BasicBlock &block : function)
	{
		if (block.size() < patternSize)
			continue;
		for (auto at = block.rbegin(); at != block.rend();)
		{
			// Going backwards meets the last insert of a chain first, and that one holds the
			// complete vector. A result of 10 passes over the ten instructions before it, or fewer
			// at the start of the block.
			unsigned skip = visit(*at);
			++at;
			for (; skip > 0 && at != block.rend(); --skip)
				++at;
		}
	}
}

/* Positions in a normalisation's matched values: element 0's dot and rsqrt. */
const unsigned MATCHED_DOT = 5;
// Element 0 fills the slots in the order x, index, extract, x, x, dot, rsqrt, so counting from 0
// the dot is 5 and the rsqrt 6. Both must be recounted when the pattern changes.
const unsigned MATCHED_RSQRT = 6;
const unsigned NORMALISATION_SKIP = 10;
const unsigned CROSS_PRODUCT_SKIP = 19;

} // namespace

PreservedAnalyses SpecialCasePrecisionPass::run(Function &function, FunctionAnalysisManager &)
{
	MapVector<Instruction *, SmallVector<Instruction *, 3>> normalisations;
	ScanBackwards(function, PatternSize(NormalisationPattern()),
	              [&](Instruction &instruction) -> unsigned
	              {
					  if (!IsVector3(instruction))
						  return 0;
					  SmallVector<Value *, 32> matched;
					  Bindings bindings;
					  if (!MatchIRPattern(NormalisationPattern(), &instruction, matched, bindings))
						  return 0;
					  Value *x = bindings.values.lookup(LABEL_X);
					  SmallPtrSet<Value *, 8> visited;
					  if (x == nullptr || !DerivesFromAddressSpace14Load(x, visited) || matched.size() <= MATCHED_RSQRT)
						  return 0;
					  auto *dot = dyn_cast<Instruction>(matched[MATCHED_DOT]);
					  auto *rsqrt = dyn_cast<Instruction>(matched[MATCHED_RSQRT]);
					  if (dot == nullptr || rsqrt == nullptr)
						  return 0;
					  // Only the root, the dot and the rsqrt are marked later; the other matched
					  // instructions are left as they are.
					  normalisations[&instruction] = {&instruction, dot, rsqrt};
					  return NORMALISATION_SKIP;
				  });
	if (normalisations.empty())
		return PreservedAnalyses::all();

	// Cross operands are collected over the whole function before anything is decided, since a
	// cross product may lie in another block than the normalisation that feeds it.
	SmallPtrSet<Value *, 8> crossOperands;
	ScanBackwards(function, PatternSize(CrossProductPattern()),
	              [&](Instruction &instruction) -> unsigned
	              {
					  if (!IsVector3(instruction))
						  return 0;
					  SmallVector<Value *, 32> matched;
					  Bindings bindings;
					  if (!MatchIRPattern(CrossProductPattern(), &instruction, matched, bindings))
						  return 0;
					  crossOperands.insert(bindings.values.lookup(LABEL_A));
					  crossOperands.insert(bindings.values.lookup(LABEL_B));
					  return CROSS_PRODUCT_SKIP;
				  });

	bool changed = false;
	for (auto &[root, marked] : normalisations)
	{
		bool found = false;
		SmallPtrSet<Value *, 8> visited;
		// Both conditions are needed: a normalisation without uses passes the walk, but found
		// stays false, so it still loses its medium precision.
		if (FeedsOnlyCrossProducts(root, crossOperands, found, visited) && found)
			continue;
		for (Instruction *instruction : marked)
			SetMediumPrecision(*instruction, false);
		changed = true;
	}
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	return preserved;
}
