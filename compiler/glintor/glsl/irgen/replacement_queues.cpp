/*
 * The holders' scope ends: whatever is still queued is applied.
 */
#include "glsl/irgen/replacement_queues.h"

// Sizes each holder's container up front and, in the destructors, runs its free working function
// while the entries and callback still exist.
InstructionEraseQueue::InstructionEraseQueue(size_t expectedCount, Callback onErase) : onErase(std::move(onErase))
{
	// Set before reserve, which derives the bucket count from the load factor.
	queue.max_load_factor(1.0f);
	queue.reserve(expectedCount);
}

InstructionEraseQueue::~InstructionEraseQueue()
{
	EraseQueuedInstructions(*this);
}

ValueReplacementList::ValueReplacementList(size_t capacity, bool eraseAll, Callback onErase)
	: eraseAll(eraseAll), onErase(std::move(onErase))
{
	pairs.reserve(capacity);
}

ValueReplacementList::~ValueReplacementList()
{
	ApplyValueReplacements(*this);
}
