/* What the shared library offers its callers, seen the way a driver loads it. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <llvm/PassInfo.h>
#include <llvm/PassRegistry.h>

#include "glsl_compiler.h"
#include "glsl_type_tables.h"

namespace
{

// GoogleTest builds a new fixture object for each test, so every test below loads and closes the
// library through its own handle.
struct Exports : ::testing::Test
{
	void *pvLibrary = nullptr;

	void SetUp() override
	{
		// RTLD_NOW resolves the library's undefined functions during the load, so an unresolved
		// dependency fails here and not at some later call. RTLD_LOCAL keeps its symbols out of
		// the global scope, so tests must reach them through this handle.
		pvLibrary = dlopen(GLINTOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
		// A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
		// null handle.
		ASSERT_NE(pvLibrary, nullptr) << dlerror();
	}
	void TearDown() override
	{
		// TearDown still runs after a failed SetUp, when the handle is null and there is nothing
		// to close.
		if (pvLibrary != nullptr)
		{
			dlclose(pvLibrary);
		}
	}
	void *Symbol(const char *pszName) { return dlsym(pvLibrary, pszName); }
};

TEST_F(Exports, EntryPointsAndTablesAreExportedAndInternalsAreNot)
{
	// These are plain unmangled names, so a function in the list has to keep C linkage as well as
	// default visibility to be found.
	for (const char *pszName : {"GLSLInitCompiler",
	                            "GLSLShutDownCompiler",
	                            "GLSLGetSupportedLanguageVersions",
	                            "GLSLDisplayMetrics",
	                            "asGLSLTypeSpecifierInfoTable",
	                            "apszGLSLStorageQualifierFullDescTable",
	                            "OCLCompileProgram",
	                            "OCLBuildProgram",
	                            "OCLLinkProgram",
	                            "OCLRecompileKernel",
	                            "OCLFinaliseKernel",
	                            "OCLGetSPIRVSpecConstInfo",
	                            "OCLFreeSPIRVSpecConstInfo",
	                            "GLSLCompileToUniflex",
	                            "GLSLFreeCompiledUniflexProgram",
	                            "GLSLWriteIntermediate",
	                            "GLSLReadIntermediate",
	                            "GLSLDecodeIntermediate",
	                            "GLSLFreeIntermediate",
	                            "CopyGLSLIntermediate",
	                            "GLSLFreeComputeKernel",
	                            "BILInit",
	                            "BILDeInit",
	                            "BILParseStream",
	                            "BILParseStreams",
	                            "BILDestroy",
	                            "BILEntryPointUsesViewportIndex",
	                            "BILExtractEntryPoint",
	                            "KVTBS_CreateBinary",
	                            "KVTBS_UpdateBinary",
	                            "KVTBS_RemoveLinkedProgramFromCachedBinary",
	                            "KVTBS_ValidateBinary",
	                            "KVTBS_UnpackGeneralInfoFromBinary",
	                            "KVTBS_UnpackProgramDataFromBinary",
	                            "KVTBS_UnpackCompiledShaderFromBinary",
	                            "KVTBS_FreeCompiledShader",
	                            "KVTBS_ReadString",
	                            "KVTBS_DecodeGLSLIntermediate"})
	{
		EXPECT_NE(Symbol(pszName), nullptr) << pszName;
	}
	// The last three names are Itanium-mangled C++ functions; _Z16ShaderBinaryHashPKhj, for
	// instance, encodes the parameters (const unsigned char *, unsigned int). A change of
	// signature changes the mangled name, so the string here has to follow it, because an outdated
	// name also looks up as null.
	for (const char *pszName :
	     {"g_asGLSLVersionRows", "g_asGLSLExtensions", "GLSLSupportedLanguageVersions", "BILCompileStreams",
	      "BILStageToExecutionModel", "BILFindViewportIndexDecoration", "_Z16ShaderBinaryHashPKhj",
	      "_Z20WriteCompiledProgramPK26GLSLCompiledUniflexProgramP10ByteStream",
	      "_Z17ParseBuildOptionsR17OCLCompileRequestR15OCLBuildOptions"})
	{
		EXPECT_EQ(Symbol(pszName), nullptr) << pszName;
	}
}

/* Loading the library, before any export is called, puts its two legacy
 * analyses into the LLVM this program shares with it. */
TEST_F(Exports, LoadingRegistersTheLegacyAnalyses)
{
	for (const char *pszArgument : {"CallGraphInfoWrapper", "APIInfo"})
	{
		// The registry finds a pass by its argument string and returns null for an unknown one,
		// hence the ASSERT before psInfo is dereferenced.
		const llvm::PassInfo *psInfo = llvm::PassRegistry::getPassRegistry()->getPassInfo(llvm::StringRef(pszArgument));
		ASSERT_NE(psInfo, nullptr) << pszArgument;
		EXPECT_TRUE(psInfo->isAnalysis()) << pszArgument;
		EXPECT_FALSE(psInfo->isCFGOnlyPass()) << pszArgument;
		// The legacy pass manager needs a default constructor in the PassInfo to create an
		// analysis that another pass requires.
		EXPECT_NE(psInfo->getNormalCtor(), nullptr) << pszArgument;
	}
}

TEST_F(Exports, CompilerContextRoundTrip)
{
	// decltype takes the function type from the header without evaluating the operand, so the call
	// goes through the library's export and its signature follows the declaration.
	auto pfnInit = reinterpret_cast<decltype(&GLSLInitCompiler)>(Symbol("GLSLInitCompiler"));
	auto pfnShutDown = reinterpret_cast<decltype(&GLSLShutDownCompiler)>(Symbol("GLSLShutDownCompiler"));
	auto pfnVersions =
		reinterpret_cast<decltype(&GLSLGetSupportedLanguageVersions)>(Symbol("GLSLGetSupportedLanguageVersions"));
	ASSERT_NE(pfnInit, nullptr);
	ASSERT_NE(pfnShutDown, nullptr);
	ASSERT_NE(pfnVersions, nullptr);

	// Zeroed first, so the values checked after pfnInit must come from that call.
	GLSLCompilerContext sContext{};
	ASSERT_EQ(pfnInit(&sContext), 1u);
	EXPECT_EQ(sContext.bInitialised, 1);
	EXPECT_NE(sContext.psPrivateState, nullptr);
	EXPECT_EQ(pfnShutDown(&sContext), 1u);

	// The version list needs no context, and is read here after the compiler was shut down.
	const uint32_t *pui32Versions = nullptr;
	ASSERT_EQ(pfnVersions(&pui32Versions), 1u);
	EXPECT_EQ(pui32Versions[0], 430u);
	// Element 11 must be readable and zero, so the array has at least twelve elements.
	EXPECT_EQ(pui32Versions[11], 0u);
}

TEST_F(Exports, TablesReadThroughTheExports)
{
	// For a data symbol dlsym returns the address of the object itself, so the result is already a
	// pointer to the first row.
	auto psTypes = static_cast<const GLSLTypeSpecifierInfo *>(Symbol("asGLSLTypeSpecifierInfoTable"));
	auto ppszStorage = static_cast<const char *const *>(Symbol("apszGLSLStorageQualifierFullDescTable"));
	ASSERT_NE(psTypes, nullptr);
	ASSERT_NE(ppszStorage, nullptr);
	// Callers index the tables by number, so a row inserted earlier would shift these positions.
	// Row 39 holds 4 x 4 floats of 4 bytes, which gives the 64 bytes expected below.
	EXPECT_STREQ(psTypes[39].pszName, "mat4X4");
	EXPECT_STREQ(psTypes[39].pszDescription, "4X4 matrix of float");
	EXPECT_EQ(psTypes[39].ui8SizeInBytes, 64);
	EXPECT_STREQ(psTypes[122].pszName, "subroutine");
	EXPECT_STREQ(ppszStorage[7], "uniform");
	EXPECT_STREQ(ppszStorage[23], "subroutine uniform");
}

} // namespace
