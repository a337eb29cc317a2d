/*
 * Reduces the used ranges of several buffers to fewer, larger ones. Each list is copied to a
 * vector, and its parts are sorted and joined where they touch. The limit over all lists then
 * decides whether lists collapse to one part or only the smallest gaps close, after which each
 * list is tested for coverage by itself. Index 0 holds the whole extent throughout and is dropped
 * just before the results are written back.
 */
#include "api/constant_ranges.h"

#include <algorithm>

#include "api/compiled_program.h"

namespace
{

struct Range
{
	uint32_t first;
	uint32_t end;
};

using RangeVector = std::vector<Range>;

/* Joins the parts (from index 1) whose end meets or passes the next one's
 * start. */
void MergeTouching(RangeVector &asList)
{
	RangeVector asMerged;
	for (size_t i = 0; i < asList.size(); i++)
	{
		// Starting at i > 1 keeps part 1 from being swallowed by the whole extent. For example
		// {0,100},{0,16},{16,32} becomes {0,100},{0,32}.
		if (i > 1 && asMerged.back().end >= asList[i].first)
		{
			asMerged.back().end = std::max(asMerged.back().end, asList[i].end);
		}
		else
		{
			asMerged.push_back(asList[i]);
		}
	}
	asList = asMerged;
}

/* Part k of a list and part k + 1 become one. */
void CloseGap(RangeVector &asList, size_t k)
{
	// Only the end moves; the entry stays until MergeTouching runs, so indices already recorded
	// for other gaps remain valid.
	asList[k].end = std::max(asList[k].end, asList[k + 1].first);
}

uint32_t Length(const Range &sRange)
{
	return sRange.end > sRange.first ? sRange.end - sRange.first : 0;
}

/* The room between part k and part k + 1; overlapping parts have none. */
uint32_t GapAfter(const RangeVector &asList, size_t k)
{
	return asList[k + 1].first > asList[k].end ? asList[k + 1].first - asList[k].end : 0;
}

} // namespace

void OptimiseConstantRanges(const std::vector<GLSLRangeList *> &apsLists, int32_t i32Limit)
{
	std::vector<RangeVector> aasLists;
	for (const GLSLRangeList *psList : apsLists)
	{
		RangeVector asList;
		for (uint32_t i = 0; i < psList->count; i++)
		{
			asList.push_back(Range{psList->pairs[i][0], psList->pairs[i][1]});
		}
		if (asList.size() > 2)
		{
			std::stable_sort(asList.begin() + 1, asList.end(),
			                 [](const Range &a, const Range &b) { return a.first < b.first; });
			MergeTouching(asList);
		}
		aasLists.push_back(asList);
	}

	uint32_t ui32RangeCount = 0;
	for (const RangeVector &asList : aasLists)
	{
		// The whole extent counts only when it stands alone, since it is dropped from lists that
		// have parts.
		ui32RangeCount +=
			asList.size() <= 1 ? static_cast<uint32_t>(asList.size()) : static_cast<uint32_t>(asList.size() - 1);
	}
	const uint32_t ui32Limit = i32Limit > 0 ? static_cast<uint32_t>(i32Limit) : 0;
	// With as many lists as the limit allows, no buffer can have a second range. A limit of zero
	// or less also ends up here.
	if (aasLists.size() >= ui32Limit)
	{
		/* One range per buffer at most. */
		for (RangeVector &asList : aasLists)
		{
			if (asList.size() > 2)
			{
				asList = RangeVector{asList[0], Range{asList[1].first, asList.back().end}};
			}
		}
	}
	else if (ui32RangeCount > ui32Limit)
	{
		struct Gap
		{
			size_t list, index;
			uint32_t size;
		};
		std::vector<Gap> asGaps;
		for (size_t l = 0; l < aasLists.size(); l++)
		{
			for (size_t k = 1; k + 1 < aasLists[l].size(); k++)
			{
				asGaps.push_back(Gap{l, k, GapAfter(aasLists[l], k)});
			}
		}
		std::stable_sort(asGaps.begin(), asGaps.end(), [](const Gap &a, const Gap &b) { return a.size < b.size; });
		// Each closed gap saves one range: with 5 ranges and a limit of 3, the two smallest gaps
		// close.
		const size_t uClose = std::min<size_t>(ui32RangeCount - ui32Limit, asGaps.size());
		for (size_t g = 0; g < uClose; g++)
		{
			CloseGap(aasLists[asGaps[g].list], asGaps[g].index);
		}
	}

	for (RangeVector &asList : aasLists)
	{
		if (asList.size() >= 3)
		{
			uint32_t ui32Parts = 0;
			for (size_t k = 1; k < asList.size(); k++)
			{
				// Gaps closed above already count as used here, because closing one lengthened the
				// part before it.
				ui32Parts += Length(asList[k]);
			}
			const uint32_t ui32Threshold = static_cast<uint32_t>(0.8f * static_cast<float>(Length(asList[0])));
			// Parts covering more than 80% of the extent become one: for an extent of 100, a sum
			// of 81 collapses and 80 does not.
			if (ui32Parts > ui32Threshold)
			{
				asList = RangeVector{asList[0], Range{asList[1].first, asList.back().end}};
			}
			else
			{
				for (size_t k = 1; k + 1 < asList.size(); k++)
				{
					const uint32_t ui32Gap = GapAfter(asList, k);
					const float fBeside = static_cast<float>(Length(asList[k]) + Length(asList[k + 1]));
					// A gap closes when it is at most a fifth of its two neighbours together,
					// rounded down: parts of 30 and 20 absorb a gap of 10 but not 11.
					if (ui32Gap <= static_cast<uint32_t>(0.2f * fBeside))
					{
						CloseGap(asList, k);
					}
				}
			}
		}
		// Must come before the erase, as it treats index 0 as the extent and would never join the
		// first two parts otherwise.
		MergeTouching(asList);
		// A list holding only its whole extent keeps it as its single range.
		if (asList.size() > 1)
		{
			asList.erase(asList.begin());
		}
	}

	for (size_t l = 0; l < apsLists.size(); l++)
	{
		GLSLRangeList &sList = *apsLists[l];
		// No step adds entries, so the result fits in the pairs the list already had.
		sList.count = static_cast<uint32_t>(aasLists[l].size());
		for (uint32_t i = 0; i < sList.count; i++)
		{
			sList.pairs[i][0] = aasLists[l][i].first;
			sList.pairs[i][1] = aasLists[l][i].end;
		}
	}
}
