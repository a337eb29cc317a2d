/*
 * BILNodeArena: the memory of a module's nodes and of their instructions'
 * operand slots. A large shader's module holds hundreds of thousands of
 * nodes: made one by one with the C allocator, each pays for the
 * allocator's bookkeeping when made, and again at the end of the compile,
 * when the frees reach back into memory that has long left every cache and
 * the allocator merges the freed chunks with their neighbours. From the
 * arena a node is a step of a cursor through large blocks, so the nodes lie
 * in the order the reader makes them with their operand slots beside them,
 * and the blocks go back to the system all at once with the module. A node
 * deleted before then keeps its memory until the arena goes.
 */
#ifndef GLINTOR_SPIRV_BIL_ARENA_H
#define GLINTOR_SPIRV_BIL_ARENA_H

#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define BIL_ARENA_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BIL_ARENA_ADDRESS_CHECKS 1
#endif
#endif
#ifndef BIL_ARENA_ADDRESS_CHECKS
#define BIL_ARENA_ADDRESS_CHECKS 0
#endif

class BILNodeArena
{
  public:
	BILNodeArena() = default;
	BILNodeArena(const BILNodeArena &) = delete;
	BILNodeArena &operator=(const BILNodeArena &) = delete;
	~BILNodeArena();

	/* size bytes aligned to 8; throws std::bad_alloc when memory runs out. */
	void *Allocate(size_t size)
	{
		size = (size + 7) & ~static_cast<size_t>(7);
		if (kGuardBytes != 0 || static_cast<size_t>(limit - cursor) < size)
		{
			return AllocateFromNewBlock(size);
		}
		void *memory = cursor;
		cursor += size;
		taken += size;
		return memory;
	}
	/* The memory of something deleted before the arena: nothing reuses it,
	 * and an address-checking build marks it unreadable, so that a late
	 * read is caught as it would be after a free. */
	void Retire(void *memory, size_t size);

	/* Bytes handed out and blocks taken, for tests and benches. */
	size_t BytesTaken() const { return taken; }
	size_t BlockCount() const { return blocks.size(); }

  private:
	/* Blocks grow from a size a small module fills to one a large module
	 * takes in few steps. */
	static constexpr size_t kFirstBlockBytes = 16 * 1024;
	static constexpr size_t kLargestBlockBytes = 2 * 1024 * 1024;
	/* Unreadable bytes after each allocation in an address-checking build,
	 * where a write past a node must be caught as past a heap block. */
	static constexpr size_t kGuardBytes = BIL_ARENA_ADDRESS_CHECKS ? 16 : 0;

	struct Block
	{
		void *memory;
		size_t bytes;
	};
	std::vector<Block> blocks;
	char *cursor = nullptr;
	char *limit = nullptr;
	size_t nextBlockBytes = kFirstBlockBytes;
	size_t taken = 0;

	/* The slow path: a new block, or the checked build's guarded step. */
	void *AllocateFromNewBlock(size_t size);
};

#endif /* GLINTOR_SPIRV_BIL_ARENA_H */
