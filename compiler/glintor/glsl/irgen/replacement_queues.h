/*
 * Deferred rewriting of IR: a pass records what it replaces and what dies
 * while it walks, and the work happens in one step afterwards, so no walk
 * sees half-rewritten code. Both holders apply what is left when their
 * owner's scope ends; the working halves live with the pass utilities
 * (passes/ir_rewrite.cpp).
 */
#ifndef GLINTOR_GLSL_IRGEN_REPLACEMENT_QUEUES_H
#define GLINTOR_GLSL_IRGEN_REPLACEMENT_QUEUES_H

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace llvm
{
class Instruction;
class Value;
} // namespace llvm

class InstructionEraseQueue
{
  public:
	using Callback = std::function<void(llvm::Value *)>;

	explicit InstructionEraseQueue(size_t expectedCount = 0, Callback onErase = Callback());
	~InstructionEraseQueue();
	InstructionEraseQueue(const InstructionEraseQueue &) = delete;
	InstructionEraseQueue &operator=(const InstructionEraseQueue &) = delete;

	void Add(llvm::Value *value) { queue.insert(value); }
	void Reserve(size_t count) { queue.reserve(count); }
	/* Drops the entries without erasing them. */
	void Clear() { queue.clear(); }
	size_t Size() const { return queue.size(); }

	std::unordered_set<llvm::Value *> queue;
	Callback onErase;
};

class ValueReplacementList
{
  public:
	using Callback = std::function<void(llvm::Instruction *)>;

	explicit ValueReplacementList(size_t capacity = 0, bool eraseAll = false, Callback onErase = Callback());
	~ValueReplacementList();
	ValueReplacementList(const ValueReplacementList &) = delete;
	ValueReplacementList &operator=(const ValueReplacementList &) = delete;

	void Add(llvm::Value *oldValue, llvm::Value *newValue) { pairs.emplace_back(oldValue, newValue); }
	void Reserve(size_t count) { pairs.reserve(count); }

	std::vector<std::pair<llvm::Value *, llvm::Value *>> pairs;
	bool eraseAll;
	Callback onErase;
};

/* Resolves chains among the pairs, replaces, erases what died (everything
 * old with eraseAll) and empties the list. */
void ApplyValueReplacements(ValueReplacementList &list);

/* Erases every queued value and whatever that leaves trivially dead; the
 * number of distinct values erased. */
size_t EraseQueuedInstructions(InstructionEraseQueue &queue);

#endif /* GLINTOR_GLSL_IRGEN_REPLACEMENT_QUEUES_H */
