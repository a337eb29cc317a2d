/* The used parts of uniform blocks as the back end gets them. */
#include <gtest/gtest.h>

#include <vector>

#include "api/compiled_program.h"
#include "api/constant_ranges.h"

namespace
{

using Pairs = std::vector<std::vector<uint32_t>>;

struct Lists
{
	std::vector<std::vector<uint32_t[2]>> aaStorage;
	std::vector<GLSLRangeList> asLists;

	explicit Lists(const std::vector<Pairs> &aasPairs)
	{
		aaStorage.resize(aasPairs.size());
		for (size_t l = 0; l < aasPairs.size(); l++)
		{
			aaStorage[l] = std::vector<uint32_t[2]>(aasPairs[l].size());
			for (size_t i = 0; i < aasPairs[l].size(); i++)
			{
				aaStorage[l][i][0] = aasPairs[l][i][0];
				aaStorage[l][i][1] = aasPairs[l][i][1];
			}
			asLists.push_back(GLSLRangeList{static_cast<uint32_t>(aasPairs[l].size()), aaStorage[l].data()});
		}
	}

	Pairs Optimised(size_t l, int32_t i32Limit)
	{
		std::vector<GLSLRangeList *> apsLists;
		for (GLSLRangeList &sList : asLists)
		{
			apsLists.push_back(&sList);
		}
		OptimiseConstantRanges(apsLists, i32Limit);
		return Get(l);
	}

	Pairs Get(size_t l) const
	{
		Pairs asResult;
		for (uint32_t i = 0; i < asLists[l].count; i++)
		{
			asResult.push_back({asLists[l].pairs[i][0], asLists[l].pairs[i][1]});
		}
		return asResult;
	}
};

/* Range 0 over [0, 100) and ten parts of 4 every 10 words. */
Pairs TenParts()
{
	Pairs asPairs = {{0, 100}};
	for (uint32_t i = 0; i < 10; i++)
	{
		asPairs.push_back({10 * i, 10 * i + 4});
	}
	return asPairs;
}

TEST(ConstantRanges, ManyBlocksUnderATightLimitCollapseToOneRangeEach)
{
	Lists sLists({TenParts(), TenParts(), TenParts()});
	EXPECT_EQ(sLists.Optimised(0, 3), (Pairs{{0, 94}}));
	EXPECT_EQ(sLists.Get(1), (Pairs{{0, 94}}));
	EXPECT_EQ(sLists.Get(2), (Pairs{{0, 94}}));
}

TEST(ConstantRanges, CoverageDecidesBetweenOneRangeAndClosingSmallGaps)
{
	/* Parts cover 85 of 100 words: one range. */
	Lists sDense({{{0, 100}, {0, 40}, {50, 95}}});
	EXPECT_EQ(sDense.Optimised(0, 64), (Pairs{{0, 95}}));
	/* 75 of 100: only gaps within 20 % of their neighbours close. */
	Lists sSparse({{{0, 100}, {0, 30}, {35, 60}, {80, 100}}});
	EXPECT_EQ(sSparse.Optimised(0, 64), (Pairs{{0, 60}, {80, 100}}));
}

TEST(ConstantRanges, PartsAreSortedMergedAndTheSmallestGapsClosedFirst)
{
	/* Unsorted, touching parts merge; range 0 goes. */
	Lists sTouching({{{0, 64}, {32, 40}, {0, 8}, {8, 16}}});
	EXPECT_EQ(sTouching.Optimised(0, 64), (Pairs{{0, 16}, {32, 40}}));
	/* Two buffers with 3 parts each under a limit of 4: the two smallest
	 * gaps (2 in the first, 50 in the second) close, wherever they are. */
	Lists sTwo({{{0, 200}, {0, 10}, {12, 20}, {100, 110}}, {{0, 200}, {0, 10}, {60, 70}, {64 + 70, 140}}});
	sTwo.Optimised(0, 4);
	EXPECT_EQ(sTwo.Get(0), (Pairs{{0, 20}, {100, 110}}));
	EXPECT_EQ(sTwo.Get(1), (Pairs{{0, 70}, {134, 140}}));
	/* A single range stays. */
	Lists sOne({{{0, 16}}});
	EXPECT_EQ(sOne.Optimised(0, 1), (Pairs{{0, 16}}));
}

} // namespace
