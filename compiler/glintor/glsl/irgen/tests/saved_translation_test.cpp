/*
 * Which intermediates hold a saved translation: only a block of at least
 * one word whose first word is the saved-translation version; anything
 * else is translated again from the tree, without an error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/glsl_intermediate.h"
#include "glsl/irgen/translation_steps.h"

namespace
{

std::vector<uint8_t> Block(uint32_t firstWord, size_t size)
{
	std::vector<uint8_t> bytes(size + 1, 0xAB);
	memcpy(bytes.data() + 1, &firstWord, std::min(size, sizeof(firstWord)));
	return bytes;
}

TEST(SavedTranslation, OnlyABlockOfTheSavedVersionCounts)
{
	/* clang-format off */
	const struct
	{
		const char *what;
		uint32_t firstWord;
		size_t size;
		bool saved;
	} cases[] = {
		{"a saved translation", 257, 4, true},
		{"one with more after the version", 257, 40, true},
		{"another version", 256, 40, false},
		{"too short for a version", 257, 3, false},
		{"an empty block", 257, 0, false},
	};
	/* clang-format on */
	for (const auto &c : cases)
	{
		/* One byte in, so the version word is not aligned. */
		std::vector<uint8_t> bytes = Block(c.firstWord, c.size);
		GLSLIntermediate intermediate{};
		intermediate.pui8Attached = c.size != 0 ? bytes.data() + 1 : nullptr;
		intermediate.ui32AttachedSize = static_cast<uint32_t>(c.size);
		EXPECT_EQ(HasSavedTranslation(nullptr, &intermediate), c.saved) << c.what;
	}
	EXPECT_FALSE(HasSavedTranslation(nullptr, nullptr)) << "no intermediate";
}

} // namespace
