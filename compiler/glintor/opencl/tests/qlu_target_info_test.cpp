/*
 * Builds target descriptions through CreateQluTargetInfo for several triples and checks what clang
 * would read from them: type widths, data layout, address space numbers, extensions and predefined
 * macros. A small fixture owns the diagnostics and options that a description needs, so targets
 * share no state with one another. Diagnostics go to a consumer that drops them, so a refused
 * triple shows up as a null description together with the engine's error flag.
 */
#include <memory>
#include <string>

#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/DiagnosticIDs.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Basic/LangOptions.h>
#include <clang/Basic/MacroBuilder.h>
#include <gtest/gtest.h>
#include <llvm/Support/raw_ostream.h>

#include "opencl/qlu_target_info.h"

namespace
{

// Member order matters: diagnostics is built from the members above it, and it is destroyed before
// ignore, to which it holds a plain pointer.
struct Target
{
	llvm::IntrusiveRefCntPtr<clang::DiagnosticIDs> ids{new clang::DiagnosticIDs()};
	llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> diagnosticOptions{new clang::DiagnosticOptions()};
	clang::IgnoringDiagConsumer ignore;
	// The final false keeps the engine from owning the consumer. With true it would try to delete
	// ignore, which is a member and not a heap object.
	clang::DiagnosticsEngine diagnostics{ids, diagnosticOptions, &ignore, false};
	std::shared_ptr<clang::TargetOptions> options = std::make_shared<clang::TargetOptions>();
	llvm::IntrusiveRefCntPtr<clang::TargetInfo> info;

	// A refused triple leaves info null, so a test that expects a target has to check it before
	// reading anything through it.
	Target(const char *triple, bool hasFP64)
	{
		options->Triple = triple;
		info = CreateQluTargetInfo(diagnostics, options, hasFP64);
	}

	// Collects the predefined macros as text, one newline-ended #define per line, which lets
	// callers search for whole lines. Language options other than the three set here keep clang's
	// defaults.
	std::string Defines(unsigned openclVersion, bool gnuMode) const
	{
		clang::LangOptions lang;
		lang.OpenCL = true;
		lang.OpenCLVersion = openclVersion;
		lang.GNUMode = gnuMode;
		std::string text;
		llvm::raw_string_ostream stream(text);
		clang::MacroBuilder builder(stream);
		info->getTargetDefines(lang, builder);
		return stream.str();
	}
};

TEST(QluTargetInfo, WidthsAndLayoutPerTriple)
{
	const struct
	{
		const char *triple;
		unsigned pointerWidth;
		clang::TargetInfo::IntType sizeType;
		// In p:64:64:64:32 the last number is the index width: pointers take 64 bits while address
		// offsets are computed in 32. The f64 entry stays at 64 bits even though these targets are
		// made without double support.
		const char *layout;
	} cases[] = {
		{"qlu", 32, clang::TargetInfo::UnsignedInt,
	     "e-p:32:32:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:32-f64:64:64-n8:16:32"},
		{"qlu64", 64, clang::TargetInfo::UnsignedLong,
	     "e-p:64:64:64:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:32-f64:64:64-n8:16:32:64"},
		{"x86_64-unknown-linux", 64, clang::TargetInfo::UnsignedLong,
	     "e-p:64:64:64:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:32-f64:64:64-n8:16:32:64"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.triple);
		Target target(c.triple, false);
		// Leaves the test on a null target, since the checks below dereference info.
		ASSERT_TRUE(target.info);
		EXPECT_EQ(target.info->getPointerWidth(0), c.pointerWidth);
		EXPECT_EQ(target.info->getMaxPointerWidth(), c.pointerWidth);
		EXPECT_EQ(target.info->getSizeType(), c.sizeType);
		EXPECT_STREQ(target.info->getDataLayoutString(), c.layout);
		EXPECT_EQ(target.info->getIntWidth(), 32u);
		EXPECT_EQ(target.info->getLongWidth(), 64u);
		EXPECT_EQ(target.info->getHalfWidth(), 16u);
		EXPECT_FALSE(target.info->isTLSSupported());
		EXPECT_FALSE(target.info->hasLegalHalfType());
		EXPECT_EQ(target.info->getIntMaxType(), clang::TargetInfo::SignedLong);
		/* The target's options are attached: this reads them. */
		EXPECT_EQ(&target.info->getTargetOpts(), target.options.get());
	}
}

// Without the setting, double remains a type but takes the width and format of float, and the
// extension is not offered.
TEST(QluTargetInfo, DoublePrecisionFollowsTheSetting)
{
	Target without("qlu64", false);
	EXPECT_EQ(without.info->getDoubleWidth(), 32u);
	EXPECT_EQ(&without.info->getDoubleFormat(), &llvm::APFloat::IEEEsingle());
	// count shows that the name is absent from the map, not merely stored as false.
	EXPECT_EQ(without.info->getSupportedOpenCLOpts().count("cl_khr_fp64"), 0u);

	Target with("qlu64", true);
	EXPECT_EQ(with.info->getDoubleWidth(), 64u);
	EXPECT_EQ(&with.info->getDoubleFormat(), &llvm::APFloat::IEEEdouble());
	// lookup gives false for a missing name, so this needs the entry to be present and enabled.
	EXPECT_TRUE(with.info->getSupportedOpenCLOpts().lookup("cl_khr_fp64"));
	for (const char *extension : {"cl_khr_byte_addressable_store", "cl_khr_global_int32_base_atomics",
	                              "cl_khr_local_int32_extended_atomics", "cles_khr_int64", "cl_khr_spir"})
	{
		EXPECT_TRUE(with.info->getSupportedOpenCLOpts().lookup(extension)) << extension;
	}
}

TEST(QluTargetInfo, AddressSpacesAndRefusals)
{
	Target target("qlu", false);
	const clang::LangASMap &map = target.info->getAddressSpaceMap();
	EXPECT_EQ(map[static_cast<unsigned>(clang::LangAS::opencl_global)], 1u);
	EXPECT_EQ(map[static_cast<unsigned>(clang::LangAS::opencl_local)], 3u);
	EXPECT_EQ(map[static_cast<unsigned>(clang::LangAS::opencl_constant)], 2u);
	EXPECT_EQ(map[static_cast<unsigned>(clang::LangAS::opencl_private)], 0u);
	EXPECT_EQ(map[static_cast<unsigned>(clang::LangAS::opencl_generic)], 4u);
	// The device-only global space shares number 1 with plain global, so the two cannot be told
	// apart after lowering.
	EXPECT_EQ(map[static_cast<unsigned>(clang::LangAS::opencl_global_device)], 1u);
	// validateAsmConstraint takes the name pointer by reference and may move it, hence a variable
	// instead of a literal. Even the common register constraint is refused.
	const char *constraint = "r";
	clang::TargetInfo::ConstraintInfo info(constraint, "x");
	EXPECT_FALSE(target.info->validateAsmConstraint(constraint, info));
	EXPECT_FALSE(target.info->isCLZForZeroUndef());
	EXPECT_TRUE(target.info->getTargetBuiltins().empty());

	EXPECT_TRUE(Target("spir64", false).info);
	// The same architecture is accepted without an environment just above; the gnu part alone
	// causes the refusal.
	Target spirWithEnvironment("spir64-unknown-unknown-gnu", false);
	EXPECT_FALSE(spirWithEnvironment.info);
	EXPECT_TRUE(spirWithEnvironment.diagnostics.hasErrorOccurred());
}

TEST(QluTargetInfo, PredefinedMacros)
{
	Target target("qlu64", false);
	const struct
	{
		unsigned version;
		const char *openclVersion;
		// 150 matches none of the other rows: it is reported as 300 but gets no atomics macros, so
		// the version text and the atomics are not decided by the same test.
		bool atomics;
	} cases[] = {
		{100, "100", false}, {110, "110", false}, {120, "120", false},
		{200, "200", true},  {300, "300", true},  {150, "300", false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.version);
		const std::string defines = target.Defines(c.version, false);
		// The closing newline makes the value match in full, so a longer number starting with the
		// same digits would not pass.
		EXPECT_NE(defines.find(std::string("#define __OPENCL_VERSION__ ") + c.openclVersion + "\n"), std::string::npos);
		EXPECT_EQ(defines.find("#define ATOMIC_FLAG_INIT 0\n") != std::string::npos, c.atomics);
	}
	const std::string defines = target.Defines(120, false);
	EXPECT_EQ(defines.find("#define qlu 1\n"), std::string::npos);
	// rfind with position 0 can match only at the very start, so this fixes the first three macros
	// and their order.
	EXPECT_EQ(defines.rfind("#define __qlu 1\n#define __qlu__ 1\n#define __IMAGE_SUPPORT__ 1\n", 0), 0u) << defines;
	// The name without underscores is in the user's namespace and appears only in GNU mode.
	EXPECT_NE(target.Defines(120, true).find("#define qlu 1\n"), std::string::npos);
	for (const char *line :
	     {"#define __kernel_exec(X, typen) __kernel __attribute__((work_group_size_hint(X, 1, 1)))"
	      "__attribute__((vec_type_hint(typen)))\n",
	      "#define FLT_MAX (0x1.fffffep127f)\n", "#define LONG_MIN (-0x7fffffffffffffffL - 1)\n",
	      "#define CLK_SHORT_101010 0x10D6\n", "#define CLK_UNORM_INT_101010_2 0x10E0\n", "#define CLK_ABGR 0x10C3\n",
	      "#define CLK_FILTER_LINEAR 0x20\n", "#define __OPENCL_C_VERSION__ __OPENCL_VERSION__\n"})
	{
		EXPECT_NE(defines.find(line), std::string::npos) << line;
	}
}

} // namespace
