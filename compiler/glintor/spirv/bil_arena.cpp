#include "bil_arena.h"

#include <cstdlib>
#include <new>

#include "bil_node.h"

#if BIL_ARENA_ADDRESS_CHECKS
extern "C" void __asan_poison_memory_region(void const volatile *addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile *addr, size_t size);
#endif

BILNodeArena::~BILNodeArena()
{
	for (const Block &block : blocks)
	{
#if BIL_ARENA_ADDRESS_CHECKS
		__asan_unpoison_memory_region(block.memory, block.bytes);
#endif
		std::free(block.memory);
	}
}

void *BILNodeArena::AllocateFromNewBlock(size_t size)
{
	size_t step = size + kGuardBytes;
	if (static_cast<size_t>(limit - cursor) < step)
	{
		/* Something large for its block gets a block of its own, so that
		 * the open block keeps its room. */
		size_t bytes = step > nextBlockBytes / 4 ? step : nextBlockBytes;
		/* Plain blocks, not aligned ones: an aligned block leaves a free
		 * gap before it that later allocations fill, and LLVM's values put
		 * in such gaps at a fixed period crowd into a few parts of its
		 * pointer-keyed hash tables (a large compile took a fifth more
		 * instructions that way). */
		void *block = std::malloc(bytes);
		if (block == nullptr)
		{
			throw std::bad_alloc();
		}
		blocks.push_back({block, bytes});
#if BIL_ARENA_ADDRESS_CHECKS
		__asan_poison_memory_region(block, bytes);
#endif
		if (bytes != step)
		{
			cursor = static_cast<char *>(block);
			limit = cursor + bytes;
			nextBlockBytes = nextBlockBytes * 2 > kLargestBlockBytes ? kLargestBlockBytes : nextBlockBytes * 2;
		}
		else
		{
#if BIL_ARENA_ADDRESS_CHECKS
			__asan_unpoison_memory_region(block, size);
#endif
			taken += size;
			return block;
		}
	}
	void *memory = cursor;
	cursor += step;
	taken += size;
#if BIL_ARENA_ADDRESS_CHECKS
	__asan_unpoison_memory_region(memory, size);
#endif
	return memory;
}

void BILNodeArena::Retire(void *memory, size_t size)
{
#if BIL_ARENA_ADDRESS_CHECKS
	__asan_poison_memory_region(memory, size);
#else
	(void)memory;
	(void)size;
#endif
}

/* ---- nodes ---------------------------------------------------------------- */

/* The word before every node made with new: its arena, none for the heap.
 * Eight bytes keep a node at the alignment its fields need. These live
 * apart from the node classes, so that no compile of a Clone sees the
 * allocator behind its new. */
namespace
{
constexpr size_t kNodeHeaderBytes = sizeof(BILNodeArena *);
static_assert(alignof(BILNode) <= kNodeHeaderBytes, "a node needs more alignment than its header keeps");
} // namespace

void *BILNode::operator new(size_t size)
{
	void *block = std::malloc(size + kNodeHeaderBytes);
	if (block == nullptr)
	{
		throw std::bad_alloc();
	}
	*static_cast<BILNodeArena **>(block) = nullptr;
	return static_cast<char *>(block) + kNodeHeaderBytes;
}

void *BILNode::operator new(size_t size, BILNodeArena &arena)
{
	void *block = arena.Allocate(size + kNodeHeaderBytes);
	*static_cast<BILNodeArena **>(block) = &arena;
	return static_cast<char *>(block) + kNodeHeaderBytes;
}

void BILNode::operator delete(void *memory, size_t size)
{
	if (memory == nullptr)
	{
		return;
	}
	char *block = static_cast<char *>(memory) - kNodeHeaderBytes;
	BILNodeArena *arena = *reinterpret_cast<BILNodeArena **>(block);
	if (arena == nullptr)
	{
		std::free(block);
	}
	else
	{
		arena->Retire(block, size + kNodeHeaderBytes);
	}
}

/* Only reached when a constructor throws: the arena keeps the memory. */
void BILNode::operator delete(void *, BILNodeArena &)
{
}
