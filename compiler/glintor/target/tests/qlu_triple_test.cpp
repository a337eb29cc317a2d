/*
 * Checks the architecture questions asked of a triple: which qlu architecture it is, its name, its
 * width and its 64-bit variant. Each row of kTriples is put through all of them, and rows that are
 * not qlu must give LLVM's own answers. A separate test covers name prefixes and the step from qlu
 * to qlu64.
 */
#include "target/qlu_triple.h"

#include <gtest/gtest.h>

namespace
{

// One triple with the answer expected from each query.
struct TripleCase
{
	const char *triple;
	QluArch arch;
	const char *archName;
	bool is32Bit;
	bool is64Bit;
	// Not compared for a triple of unknown width; those rows just repeat the input.
	const char *variant64;
};

const TripleCase kTriples[] = {
	{"qlu-unknown-unknown", QluArch::Qlu, "qlu", true, false, "qlu64-unknown-unknown"},
	{"qlu64-unknown-unknown", QluArch::Qlu64, "qlu64", false, true, "qlu64-unknown-unknown"},
	{"qlu64", QluArch::Qlu64, "qlu64", false, true, "qlu64"},
	/* Names are matched whole and exactly. */
	{"QLU64-unknown-unknown", QluArch::None, "unknown", false, false, "QLU64-unknown-unknown"},
	{"qlu32-unknown-unknown", QluArch::None, "unknown", false, false, "qlu32-unknown-unknown"},
	{"qlu6-unknown-unknown", QluArch::None, "unknown", false, false, "qlu6-unknown-unknown"},
	{"qlu64v2-unknown-unknown", QluArch::None, "unknown", false, false, "qlu64v2-unknown-unknown"},
	/* Every other triple is LLVM's. */
	{"spir-unknown-unknown", QluArch::None, "spir", true, false, "spir64-unknown-unknown"},
	{"wasm32-unknown-unknown", QluArch::None, "wasm32", true, false, "wasm64-unknown-unknown"},
	{"ve-unknown-linux", QluArch::None, "ve", false, true, "ve-unknown-linux"},
};

TEST(QluTriple, AnswersByArchitectureName)
{
	for (const TripleCase &c : kTriples)
	{
		SCOPED_TRACE(c.triple);
		const llvm::Triple triple(c.triple);
		EXPECT_EQ(GetQluArch(triple), c.arch);
		EXPECT_EQ(GetArchTypeName(triple), c.archName);
		EXPECT_EQ(IsArch32Bit(triple), c.is32Bit);
		EXPECT_EQ(IsArch64Bit(triple), c.is64Bit);
		const llvm::Triple variant = Get64BitArchVariant(triple);
		// With neither a qlu name nor a known width there is no 64-bit variant, so the
		// architecture is checked instead of the text. The ve row is 64-bit and takes the other
		// branch, where its variant is itself.
		if (c.arch == QluArch::None && !c.is32Bit && !c.is64Bit)
		{
			EXPECT_EQ(variant.getArch(), llvm::Triple::UnknownArch);
		}
		else
		{
			EXPECT_EQ(variant.str(), c.variant64);
		}
	}
}

TEST(QluTriple, VariantOfQluIsQlu64AndPrefixIsEmpty)
{
	const llvm::Triple variant = Get64BitArchVariant(llvm::Triple("qlu-unknown-unknown"));
	EXPECT_EQ(GetQluArch(variant), QluArch::Qlu64);
	// Both qlu architectures have an empty prefix, whereas spir64 shows that other triples still
	// get LLVM's.
	EXPECT_TRUE(GetArchTypePrefix(llvm::Triple("qlu-unknown-unknown")).empty());
	EXPECT_TRUE(GetArchTypePrefix(llvm::Triple("qlu64-unknown-unknown")).empty());
	EXPECT_EQ(GetArchTypePrefix(llvm::Triple("spir64-unknown-unknown")), "spir");
}

} // namespace
