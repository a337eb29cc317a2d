/*
 * Tests the table of type specifiers, the implicit conversions built on it, and the sizes,
 * identity and owned lists of full types. Conversion rules come in two halves that meet in a bit
 * mask: one function derives the mask from language, version and extensions, the other decides by
 * that mask whether one type converts to another. Struct types carry only a symbol id, so their
 * tests need a fixture with a program table through which the id is resolved.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "glsl/extensions.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl_type_tables.h"
#include "test_support.h"

namespace {

TEST(TypeTables, QuotedRows)
{
	struct Row
	{
		uint32_t ui32Id;
		const char *pszName;
		const char *pszDescription;
		uint8_t aui8Bytes[4];   /* components, columns or coordinates, size, shape */
		uint32_t eBase;
		uint8_t aui8Rows[3];    /* rows, row width, arithmetic */
	};
	// The first number is the index into the type table. For vectors and matrices the size is
	// components times scalar size: dmat3X3 has 9 * 8 = 72 bytes, bvec2 has 2 * 4 = 8. Their base
	// type is the index of the scalar, such as 2 for double and 6 for float, while samplers,
	// images and the other opaque types are their own base.
	const Row asRows[] = {
		{0, "invalid", "invalid", {0, 0, 0, 0}, 0, {0, 0, 0}},
		{4, "dvec3", "3-component vector of double", {3, 3, 24, 1}, 2, {2, 3, 1}},
		{9, "vec4", "4-component vector of float", {4, 4, 16, 1}, 6, {1, 4, 1}},
		{19, "bvec2", "2-component vector of bool", {2, 2, 8, 1}, 18, {1, 2, 0}},
		{26, "dmat3X3", "3X3 matrix of double", {9, 3, 72, 3}, 2, {3, 3, 1}},
		{34, "mat3x2", "3X2 matrix of float", {6, 3, 24, 2}, 6, {3, 2, 1}},
		{46, "samplerCubeShadow", "samplerCubeShadow", {2, 4, 0, 0}, 46, {0, 0, 0}},
		{63, "samplerCubeArray", "samplerCubeArray", {4, 4, 0, 0}, 63, {0, 0, 0}},
		{85, "yuvCscStandardEXT", "yuvCscStandardEXT", {1, 1, 0, 0}, 85, {1, 1, 0}},
		{107, "imageCubeArray", "imageCubeArray", {3, 4, 0, 0}, 107, {0, 0, 0}},
		{119, "atomic_uint", "atomic_uint", {1, 1, 4, 0}, 119, {1, 2, 0}},
		{122, "subroutine", "subroutine", {1, 1, 4, 0}, 122, {1, 1, 0}},
	};
	for (const Row &sRow : asRows)
	{
		const GLSLTypeSpecifierInfo &sInfo = asGLSLTypeSpecifierInfoTable[sRow.ui32Id];
		EXPECT_STREQ(sInfo.pszName, sRow.pszName);
		EXPECT_STREQ(sInfo.pszDescription, sRow.pszDescription);
		EXPECT_EQ(sInfo.ui8ComponentCount, sRow.aui8Bytes[0]) << sRow.pszName;
		EXPECT_EQ(sInfo.ui8ColumnCount, sRow.aui8Bytes[1]) << sRow.pszName;
		EXPECT_EQ(sInfo.ui8SizeInBytes, sRow.aui8Bytes[2]) << sRow.pszName;
		EXPECT_EQ(sInfo.ui8Shape, sRow.aui8Bytes[3]) << sRow.pszName;
		EXPECT_EQ(sInfo.eBaseType, sRow.eBase) << sRow.pszName;
		EXPECT_EQ(sInfo.ui8RowCount, sRow.aui8Rows[0]) << sRow.pszName;
		EXPECT_EQ(sInfo.ui8RowWidth, sRow.aui8Rows[1]) << sRow.pszName;
		EXPECT_EQ(sInfo.ui8Arithmetic, sRow.aui8Rows[2]) << sRow.pszName;
	}

	/* The rows are 32 bytes with the description at byte 8 and the row count at byte 24. */
	const uint8_t *pui8Row = reinterpret_cast<const uint8_t *>(&asGLSLTypeSpecifierInfoTable[9]);
	// Row 10 must begin right where the 32 bytes of row 9 end, which pins the row size.
	EXPECT_EQ(pui8Row + 32, reinterpret_cast<const uint8_t *>(&asGLSLTypeSpecifierInfoTable[10]));
	const char *pszDescription;
	// The pointer is copied out byte by byte, since reading it through a cast of the byte pointer
	// would break the aliasing rules.
	memcpy(&pszDescription, pui8Row + 8, sizeof(pszDescription));
	EXPECT_STREQ(pszDescription, "4-component vector of float");
	EXPECT_EQ(pui8Row[24], 1);

	EXPECT_STREQ(apszGLSLStorageQualifierFullDescTable[0], "invalid");
	EXPECT_STREQ(apszGLSLStorageQualifierFullDescTable[1], "");
	EXPECT_STREQ(apszGLSLStorageQualifierFullDescTable[10], "vertex out/varying");
	EXPECT_STREQ(apszGLSLStorageQualifierFullDescTable[20], "fragment in/out");
	EXPECT_STREQ(apszGLSLStorageQualifierFullDescTable[25], "spec temp");
}

TEST(TypeConversions, CanConvertType)
{
	struct Case
	{
		uint32_t eSource;
		uint32_t eTarget;
		uint32_t ui32Mask;
		bool bConverts;
	};
	// Each mask bit permits one conversion of the base type: 0x01 int to float, 0x02 uint to
	// float, 0x04 int to uint, 0x08 float to double, 0x10 int to double, 0x20 uint to double.
	// Several types are tried with their own bit and then with the other five, such as 0x01 and
	// 0x3E for ivec3 to vec3, to show that no other bit lets them through. 0x3F is all six.
	const Case asCases[] = {
		{10, 7, 0x3F, false},   /* int to vec2: component counts differ */
		{12, 8, 0x01, true},    /* ivec3 to vec3 */
		{12, 8, 0x3E, false},
		{31, 22, 0x08, true},   /* mat2 to dmat2 */
		{31, 22, 0x37, false},
		{15, 3, 0x20, true},    /* uvec2 to dvec2 */
		{15, 3, 0x1F, false},
		{15, 7, 0x02, true},    /* uvec2 to vec2 */
		{10, 14, 0x04, true},   /* int to uint */
		{14, 10, 0x3F, false},  /* never uint to int */
		{10, 2, 0x10, true},    /* int to double */
		{6, 2, 0x08, true},     /* float to double */
		{2, 6, 0x3F, false},    /* never narrowing */
		{18, 6, 0x3F, false},   /* bool converts to nothing */
		{9, 9, 0x00, true},     /* equal types need no mask */
		{10, 6, 0x00, false},
		{32, 23, 0x08, true},   /* mat2x3 to dmat2x3 */
		{32, 25, 0x08, false},  /* mat2x3 to dmat3x2: shapes differ */
	};
	for (const Case &sCase : asCases)
	{
		EXPECT_EQ(CanConvertType(sCase.eSource, sCase.eTarget, sCase.ui32Mask), sCase.bConverts)
			<< TypeInfo(sCase.eSource).pszName << " to " << TypeInfo(sCase.eTarget).pszName << " mask " << sCase.ui32Mask;
	}
}

TEST(TypeConversions, ImplicitConversionMask)
{
	struct Case
	{
		uint32_t eLanguage;
		uint32_t ui32Version;
		std::initializer_list<uint32_t> aui32Extensions;
		bool bRelaxed;
		uint32_t ui32Mask;
	};
	// The masks are sums of the bits used by CanConvertType. Desktop 120 has int to float, 0x01;
	// the fp64 extension adds 0x08 and 0x10, which gives 0x19. Version 330 has 0x03, and
	// gpu_shader5 adds int to uint for 0x07. At 110 the two extensions together give 0x08 + 0x04 =
	// 0x0C, without int to double. ES 310 has none until its extension brings 0x07.
	const Case asCases[] = {
		{GLSL_LANGUAGE_DESKTOP, 110, {}, false, 0x00},
		{GLSL_LANGUAGE_DESKTOP, 110, {}, true, 0x01},
		{GLSL_LANGUAGE_DESKTOP, 120, {}, false, 0x01},
		{GLSL_LANGUAGE_DESKTOP, 120, {GLSL_EXT_ARB_GPU_SHADER_FP64}, false, 0x19},   /* no conversion from uint */
		{GLSL_LANGUAGE_DESKTOP, 330, {}, false, 0x03},
		{GLSL_LANGUAGE_DESKTOP, 330, {GLSL_EXT_ARB_GPU_SHADER5}, false, 0x07},
		{GLSL_LANGUAGE_DESKTOP, 400, {}, false, 0x3F},
		{GLSL_LANGUAGE_DESKTOP, 110, {GLSL_EXT_ARB_GPU_SHADER_FP64, GLSL_EXT_ARB_GPU_SHADER5}, false, 0x0C},
		{GLSL_LANGUAGE_ES, 310, {}, false, 0x00},
		{GLSL_LANGUAGE_ES, 310, {GLSL_EXT_EXT_SHADER_IMPLICIT_CONVERSIONS}, false, 0x07},
	};
	for (const Case &sCase : asCases)
	{
		CompileState sState(sCase.eLanguage, sCase.ui32Version);
		sState.sContext.bRelaxedVersionRules = sCase.bRelaxed;
		for (uint32_t ui32Extension : sCase.aui32Extensions)
		{
			// One bit for each extension, 32 to a word: number 37 would be bit 5 of word 1.
			sState.sParse.sExtensions.aui32Enabled[ui32Extension / 32] |= 1u << (ui32Extension % 32);
		}
		EXPECT_EQ(ImplicitConversionMask(&sState.sParse), sCase.ui32Mask)
			<< "language " << sCase.eLanguage << " version " << sCase.ui32Version;
		// Asking for the mask also marks extensions as used. The two sets must be equal, so an
		// enabled extension is recorded and one that is not enabled is not.
		EXPECT_EQ(std::memcmp(sState.sParse.sExtensions.aui32Used, sState.sParse.sExtensions.aui32Enabled,
		                      sizeof(sState.sParse.sExtensions.aui32Used)), 0);
	}
}

/* A program table with structs, for sizes and struct identity. */
struct TypeRelations : ::testing::Test
{
	std::unique_ptr<CompileState> psState{new CompileState(GLSL_LANGUAGE_DESKTOP, 450)};
	GLSLSymbolTableList *psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
	// Members are initialized in the order they are declared, so the list must stand before the
	// table that is created in it.
	GLSLSymbolTable *psTable = CreateSymbolTable(psList, "Program", 8, nullptr);

	// Sizes and comparisons of struct types look their ids up through this pointer.
	TypeRelations() { psState->sParse.psProgramTable = psTable; }
	~TypeRelations() override
	{
		DestroySymbolTable(psTable);
		FreeSymbolTableList(psList);
	}

	// The record passes to the table, which frees it through ReleasePlainSymbolData. A base id of
	// 0 marks a struct that is its own base definition.
	uint32_t AddStruct(const char *pszName, uint32_t ui32Size, uint32_t ui32BaseId = 0)
	{
		GLSLStructSymbol *psStruct = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
		psStruct->eKind = GLSL_SYMBOL_STRUCT;
		psStruct->ui32SizeInBytes = ui32Size;
		psStruct->ui32BaseDefinitionId = ui32BaseId;
		uint32_t ui32Id = 0;
		EXPECT_TRUE(AddSymbol(psTable, pszName, psStruct, sizeof(*psStruct), false, &ui32Id, ReleasePlainSymbolData));
		return ui32Id;
	}
	static GLSLFullySpecifiedType Type(uint32_t eSpecifier, uint32_t ui32NamedId = 0)
	{
		GLSLFullySpecifiedType sType{};
		sType.eTypeSpecifier = eSpecifier;
		sType.ui32NamedTypeId = ui32NamedId;
		return sType;
	}
};

TEST_F(TypeRelations, SizesInBytes)
{
	int32_t ai32Sizes[] = {3, 2};
	GLSLFullySpecifiedType sArray = Type(GLSL_TYPE_FLOAT);
	sArray.ui32ArrayDimensionCount = 2;
	sArray.pi32ArraySizes = ai32Sizes;
	// 3 * 2 elements of 4 bytes make 24. With the last argument false the dimensions are ignored
	// and one element counts, 4 bytes.
	EXPECT_EQ(TypeSizeInBytes(&psState->sParse, &sArray, true), 24u);
	EXPECT_EQ(TypeSizeInBytes(&psState->sParse, &sArray, false), 4u);

	int32_t i32Unsized = 0;
	GLSLFullySpecifiedType sUnsized = Type(GLSL_TYPE_FLOAT);
	sUnsized.ui32ArrayDimensionCount = 1;
	sUnsized.pi32ArraySizes = &i32Unsized;
	// A dimension of 0 is unsized and counts as one element, so the size is 4 and not 0.
	EXPECT_EQ(TypeSizeInBytes(&psState->sParse, &sUnsized, true), 4u);

	GLSLFullySpecifiedType sStruct = Type(GLSL_TYPE_STRUCT, AddStruct("S@@struct_def", 28));
	EXPECT_EQ(TypeSizeInBytes(&psState->sParse, &sStruct, true), 28u);
	EXPECT_EQ(psState->sList.ui32InternalErrorCount, 0u);

	// Index 7 lies past the single entry of the table. The struct that cannot be found and the
	// invalid type both get size 0 and add one internal error each.
	GLSLFullySpecifiedType sMissing = Type(GLSL_TYPE_STRUCT, 0x08000007);
	GLSLFullySpecifiedType sInvalid = Type(GLSL_TYPE_INVALID);
	EXPECT_EQ(TypeSizeInBytes(&psState->sParse, &sMissing, true), 0u);
	EXPECT_EQ(TypeSizeInBytes(&psState->sParse, &sInvalid, true), 0u);
	EXPECT_EQ(psState->sList.ui32InternalErrorCount, 2u);
}

TEST_F(TypeRelations, StructVariantsAreTheirBaseType)
{
	const uint32_t ui32Base = AddStruct("S@@struct_def", 16);
	// The variant names the first struct as its base. Types are compared by base definition, so
	// the two are the same, while T has the same size but is a different type.
	const uint32_t ui32Variant = AddStruct("S@0@struct_def", 16, ui32Base);
	const uint32_t ui32Other = AddStruct("T@@struct_def", 16);

	const GLSLFullySpecifiedType sBase = Type(GLSL_TYPE_STRUCT, ui32Base);
	const GLSLFullySpecifiedType sVariant = Type(GLSL_TYPE_STRUCT, ui32Variant);
	const GLSLFullySpecifiedType sOther = Type(GLSL_TYPE_STRUCT, ui32Other);
	const GLSLFullySpecifiedType sMissing = Type(GLSL_TYPE_STRUCT, 0x08000077);
	EXPECT_TRUE(SameType(&psState->sParse, &sBase, &sVariant));
	EXPECT_TRUE(SameType(&psState->sParse, &sVariant, &sVariant));
	EXPECT_FALSE(SameType(&psState->sParse, &sBase, &sOther));
	EXPECT_FALSE(SameType(&psState->sParse, &sMissing, &sOther));

	const GLSLFullySpecifiedType sVec = Type(GLSL_TYPE_VEC4, ui32Base);
	const GLSLFullySpecifiedType sVecOther = Type(GLSL_TYPE_VEC4, ui32Other);
	// The named id matters only for structs: two vec4 types are equal although their ids differ. A
	// vec4 and a struct that share an id are not.
	EXPECT_TRUE(SameType(&psState->sParse, &sVec, &sVecOther));
	EXPECT_FALSE(SameType(&psState->sParse, &sVec, &sBase));
}

TEST_F(TypeRelations, SizeUnsizedArraysOfOneStorage)
{
	// Adds a variable without a name, so it is reached by its id in the list of declared
	// variables. The table owns the record and its size array; the pointer returned is for looking
	// at the result.
	auto Declare = [&](uint32_t eStorage, uint32_t ui32Dimensions) {
		GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(calloc(1, sizeof(GLSLVariableSymbol)));
		psVariable->sType.eStorageQualifier = eStorage;
		psVariable->sType.ui32ArrayDimensionCount = ui32Dimensions;
		// Zeroed sizes mean that the dimensions are still unsized.
		psVariable->sType.pi32ArraySizes = ui32Dimensions != 0 ? static_cast<int32_t *>(calloc(ui32Dimensions, sizeof(int32_t))) : nullptr;
		uint32_t ui32Id = 0;
		AddSymbol(psTable, nullptr, psVariable, sizeof(*psVariable), false, &ui32Id, ReleaseVariableSymbol);
		AppendDeclaredVariable(psTable, ui32Id);
		return psVariable;
	};
	GLSLVariableSymbol *psInput = Declare(14, 1);
	GLSLVariableSymbol *psOutput = Declare(10, 1);
	GLSLVariableSymbol *psScalar = Declare(14, 0);
	// The array of storage 14 gets size 3. The array of storage 10 keeps 0, and the scalar of
	// storage 14 has no dimension to fill and stays without a size array.
	EXPECT_TRUE(SizeUnsizedArrays(&psState->sParse, 14, 3));
	EXPECT_EQ(psInput->sType.pi32ArraySizes[0], 3);
	EXPECT_EQ(psOutput->sType.pi32ArraySizes[0], 0);
	EXPECT_EQ(psScalar->sType.pi32ArraySizes, nullptr);
}

TEST(TypeLists, CopyIsDeepAndFreeEmpties)
{
	int32_t ai32Sizes[] = {4, 2};
	GLSLLayoutEntry asEntries[] = {{1, 7, 3}, {0, 9, 0}};
	uint32_t aui32Subroutines[] = {0x08000001};
	GLSLFullySpecifiedType sSource{};
	sSource.eTypeSpecifier = GLSL_TYPE_VEC4;
	sSource.ui32ArrayDimensionCount = 2;
	sSource.pi32ArraySizes = ai32Sizes;
	sSource.ui32LayoutEntryCount = 2;
	sSource.psLayoutEntries = asEntries;
	sSource.ui32SubroutineTypeCount = 1;
	sSource.pui32SubroutineTypeIds = aui32Subroutines;

	// The plain assignment leaves the copy pointing at the source's arrays. CopyTypeQualifierLists
	// must replace these pointers without freeing them, since the arrays live on the stack here.
	GLSLFullySpecifiedType sCopy = sSource;
	ASSERT_TRUE(CopyTypeQualifierLists(&sCopy, &sSource));
	EXPECT_NE(sCopy.pi32ArraySizes, ai32Sizes);
	EXPECT_NE(sCopy.psLayoutEntries, asEntries);
	EXPECT_NE(sCopy.pui32SubroutineTypeIds, aui32Subroutines);
	// A change to the source after the copy must not show in the copy, which proves that the
	// values were duplicated.
	ai32Sizes[0] = 9;
	EXPECT_EQ(sCopy.pi32ArraySizes[0], 4);
	EXPECT_EQ(sCopy.pi32ArraySizes[1], 2);
	EXPECT_EQ(sCopy.psLayoutEntries[0].i32Value, 3);
	EXPECT_EQ(sCopy.pui32SubroutineTypeIds[0], 0x08000001u);

	// Pointers and counts are cleared together, so the type can be filled again, as is done below.
	FreeTypeQualifierLists(&sCopy);
	EXPECT_EQ(sCopy.pi32ArraySizes, nullptr);
	EXPECT_EQ(sCopy.ui32ArrayDimensionCount, 0u);
	EXPECT_EQ(sCopy.psLayoutEntries, nullptr);
	EXPECT_EQ(sCopy.ui32LayoutEntryCount, 0u);
	EXPECT_EQ(sCopy.pui32SubroutineTypeIds, nullptr);
	EXPECT_EQ(sCopy.ui32SubroutineTypeCount, 0u);

	GLSLFullySpecifiedType sEmpty{};
	// Copying empty lists must give null pointers and not allocations of size zero.
	ASSERT_TRUE(CopyTypeQualifierLists(&sCopy, &sEmpty));
	EXPECT_EQ(sCopy.pi32ArraySizes, nullptr);
	EXPECT_EQ(sCopy.psLayoutEntries, nullptr);
}

TEST(TypeLists, FindLayoutQualifierEntry)
{
	const GLSLLayoutEntry asEntries[] = {{0, 7, 1}, {1, 9, 2}, {1, 7, 5}};
	// Looks for entries whose second field is 7. Without the flag the first match wins. With it,
	// entries whose first field is 0 are passed over, so the third entry is found; it is not a
	// search from the end, as the case with count 1 shows by returning null. The result points
	// into the caller's array, and a count of 0 allows a null array.
	EXPECT_EQ(FindLayoutQualifierEntry(7, 3, asEntries, false), &asEntries[0]);
	EXPECT_EQ(FindLayoutQualifierEntry(7, 3, asEntries, true), &asEntries[2]);
	EXPECT_EQ(FindLayoutQualifierEntry(7, 1, asEntries, true), nullptr);
	EXPECT_EQ(FindLayoutQualifierEntry(11, 3, asEntries, false), nullptr);
	EXPECT_EQ(FindLayoutQualifierEntry(7, 0, nullptr, false), nullptr);
}

} // namespace
