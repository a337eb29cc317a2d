/*
 * What the translator keeps per node (the LLVM value it became, the block
 * a block's code ends in), looked up for every operand. The nodes of one
 * module take their serials from one counter as they are made, so a
 * serial less the module's first is a dense index: a plain array in about
 * creation order, which the translation also walks, instead of a hash
 * node per entry scattered over the heap. A node outside the indexed range
 * (made by another compile between this module's nodes, or looked up
 * before the range is known) goes to a hash map, so an answer never
 * depends on how the serials fall.
 */
#ifndef GLINTOR_SPIRV_TRANSLATE_BIL_NODE_TABLE_H
#define GLINTOR_SPIRV_TRANSLATE_BIL_NODE_TABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "spirv/bil_node.h"

template <typename T>
class BILNodeTable
{
  public:
	using Entry = std::pair<const BILNode *, T>;

	/* Indexes serials first..last from now on; entries made before stay
	 * where they are. Asked once, with the module's lowest and highest
	 * serial. */
	void Index(uint32_t first, uint32_t last, size_t nodes)
	{
		if (indexed || last < first)
		{
			return;
		}
		indexed = true;
		base = first;
		/* Serials of other compiles may fall between this module's; past
		 * a few per node, the rest of the range stays in the map. */
		limit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(last - first) + 1, 4 * uint64_t(nodes) + 1024));
		dense.reserve(limit);
	}

	Entry *find(const BILNode *node)
	{
		if (Entry *entry = Dense(node))
		{
			return entry;
		}
		if (spill.empty())
		{
			return nullptr;
		}
		auto found = spill.find(node);
		return found != spill.end() ? &found->second : nullptr;
	}
	const Entry *find(const BILNode *node) const { return const_cast<BILNodeTable *>(this)->find(node); }
	Entry *end() const { return nullptr; }
	size_t count(const BILNode *node) const { return find(node) != nullptr ? 1 : 0; }

	/* Every entry goes; the indexed range stays. */
	void clear()
	{
		dense.clear();
		spill.clear();
	}

	T &operator[](const BILNode *node)
	{
		if (Entry *entry = find(node))
		{
			return entry->second;
		}
		uint32_t index = node->serial - base;
		/* A slot held by another node (a serial taken twice, which the
		 * counter does not give out) sends this one to the map too. */
		if (!indexed || index >= limit || (index < dense.size() && dense[index].first != nullptr))
		{
			Entry &entry = spill[node];
			entry.first = node;
			return entry.second;
		}
		if (index >= dense.size())
		{
			dense.resize(index + 1, Entry(nullptr, T()));
		}
		dense[index].first = node;
		return dense[index].second;
	}

  private:
	Entry *Dense(const BILNode *node)
	{
		uint32_t index = node->serial - base;
		if (index < dense.size() && dense[index].first == node)
		{
			return &dense[index];
		}
		return nullptr;
	}

	bool indexed = false;
	uint32_t base = 0;
	uint32_t limit = 0;
	std::vector<Entry> dense;
	/* Holds whole entries, so that find answers alike from both. */
	std::unordered_map<const BILNode *, Entry> spill;
};

#endif /* GLINTOR_SPIRV_TRANSLATE_BIL_NODE_TABLE_H */
