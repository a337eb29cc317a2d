/* Placement of a program's global values, its varying slots, sampler slots
 * and interface entries, through GLSLCompileToUniflex on hand-made
 * translations: a symbol table, the translator's values and the writer's
 * list of the values it refers to. */
#include "compile_driver_fixture.h"

#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "api/interface_entries.h"
#include "api/program_interface.h"
#include "api/variable_placement.h"
#include "compute_kernel_record.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"

namespace
{

// Compiles small hand-built programs and checks where their variables land: varying slots,
// constant registers, sampler slots and interface entries. A test declares symbols, files the
// translator's records for them with Value and MemberValue, names those the writer uses with
// Reference, then calls CompileProgram. The symbol id and the name MakeResourceName makes from it
// join the three, so the declaration comes first. During the compile Capture copies the
// descriptor's tables; afterwards Seen, Entry and Slots give the outcome. Records and references
// outlast a compile, so a second one in the same test starts from them unless they are cleared or
// reset.
class GLSLPlacementTest : public GLSLCompileDriverTest
{
  protected:
	/* What the descriptor lends the hardware compile, seen before it. */
	struct Tables
	{
		// Runs parallel to aui8Shadow: both are copied with samplerSlotCount, so one index names
		// the same sampler slot in each.
		std::vector<GLSLSamplerSlot> asSamplers;
		std::vector<uint8_t> aui8Shadow;
		// The range vectors hold half-open pairs of component numbers, first and end: a vec4 at
		// component 8 gives {8, 12}.
		std::vector<std::pair<uint32_t, uint32_t>> asBuffer0;
		std::vector<std::pair<uint32_t, uint32_t>> asOutputs;
		std::vector<std::pair<uint32_t, uint32_t>> asFragmentInputs;
		// Vector counts in the order inputs, outputs, patch values.
		uint32_t aui32Tess[3];
		std::vector<std::pair<uint32_t, uint32_t>> asBuffer2;
	};
	// Capture is a static function and has no fixture object to write to, so the tables live in a
	// function-local static. They outlast a test; read them only after a compile that reached the
	// hook.
	static Tables &Seen()
	{
		static Tables sTables;
		return sTables;
	}
	static void Capture(GLSLUniflexProgramDesc &sDesc, GLSLVaryingSlotMap &)
	{
		Tables &sTables = Seen();
		// The ranges below are appended, so the tables are emptied first. Without this a test that
		// compiles twice and compares a whole vector would find the first compile's ranges in
		// front.
		sTables = Tables{};
		// Copied by value because the arrays are only lent by the descriptor, while the tests look
		// at them after the compile has returned.
		sTables.asSamplers.assign(sDesc.samplerSlots, sDesc.samplerSlots + sDesc.samplerSlotCount);
		sTables.aui8Shadow.assign(sDesc.samplerShadow, sDesc.samplerShadow + sDesc.samplerSlotCount);
		for (uint32_t i = 0; i < sDesc.bufferRanges[0].count; i++)
		{
			sTables.asBuffer0.emplace_back(sDesc.bufferRanges[0].pairs[i][0], sDesc.bufferRanges[0].pairs[i][1]);
		}
		for (uint32_t i = 0; i < sDesc.bufferRanges[2].count; i++)
		{
			sTables.asBuffer2.emplace_back(sDesc.bufferRanges[2].pairs[i][0], sDesc.bufferRanges[2].pairs[i][1]);
		}
		sTables.aui32Tess[0] = sDesc.tessInputVectors;
		sTables.aui32Tess[1] = sDesc.tessOutputVectors;
		sTables.aui32Tess[2] = sDesc.tessPatchVectors;
		for (uint32_t i = 0; i < sDesc.fragmentInputRanges.count; i++)
		{
			sTables.asFragmentInputs.emplace_back(sDesc.fragmentInputRanges.pairs[i][0],
			                                      sDesc.fragmentInputRanges.pairs[i][1]);
		}
		for (uint32_t i = 0; i < sDesc.fourthRanges.count; i++)
		{
			sTables.asOutputs.emplace_back(sDesc.fourthRanges.pairs[i][0], sDesc.fourthRanges.pairs[i][1]);
		}
	}

	void SetUp() override
	{
		GLSLCompileDriverTest::SetUp();
		pfnAdjust = Capture;
		// Zeroed memory serves as an empty list; TearDown hands it to FreeSymbolTableList after
		// the table has been detached and destroyed.
		psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
		psTable = CreateSymbolTable(psList, "Program", 64, nullptr);
		ASSERT_NE(psTable, nullptr);
		// The registry is built for the vertex stage in every test. The stage that gets compiled
		// is the one CompileProgram writes to the shader.
		psRegistry = std::make_unique<GLSLResourceTable>(nullptr, psTable, nullptr, GLSL_SHADER_VERTEX);
	}

	void TearDown() override
	{
		GLSLCompileDriverTest::TearDown();
		for (ShaderResourceRecord &sRecord : asReferenced)
		{
			// The names were duplicated with strdup when the references were made. A test that
			// empties the list itself has to free them first, since clear() drops the pointers
			// without releasing them.
			free(sRecord.pszName);
		}
		// The records point at symbols that the table's release callbacks free, so the registry
		// goes before the table, and the table leaves the list before it is destroyed.
		psRegistry.reset();
		DetachSymbolTable(psList, psTable);
		DestroySymbolTable(psTable);
		FreeSymbolTableList(psList);
	}

	// Release callback for symbols made by Declare. Everything a test hangs on such a symbol
	// (array sizes, layout entries, constant value) must come from malloc, calloc or realloc,
	// because it is freed here; pointers left null by calloc are harmless to free.
	static void ReleaseSymbol(void *pvData)
	{
		auto *psSymbol = static_cast<GLSLVariableSymbol *>(pvData);
		free(psSymbol->sType.pi32ArraySizes);
		free(psSymbol->sType.psLayoutEntries);
		free(psSymbol->pvConstantValue);
		free(psSymbol);
	}

	/* A global variable; an array size of 0 declares none. */
	uint32_t Declare(const char *pszName, uint32_t eType, uint32_t eStorage, uint32_t ui32Builtin = 0,
	                 int32_t i32ArraySize = 0, uint32_t ePrecision = GLSL_PRECISION_HIGH)
	{
		auto *psSymbol = static_cast<GLSLVariableSymbol *>(calloc(1, sizeof(GLSLVariableSymbol)));
		psSymbol->eKind = GLSL_SYMBOL_VARIABLE;
		psSymbol->sType.eTypeSpecifier = eType;
		psSymbol->sType.eStorageQualifier = eStorage;
		psSymbol->sType.ePrecision = ePrecision;
		psSymbol->sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
		psSymbol->ui32BuiltInVariableId = ui32Builtin;
		// Array state 1 with an outer size of -1 is a plain variable. With a size given, the state
		// becomes 3 and the size is stored twice, as the outer size and as dimension 0.
		psSymbol->eArrayState = 1;
		psSymbol->i32OuterArraySize = -1;
		if (i32ArraySize != 0)
		{
			psSymbol->eArrayState = 3;
			psSymbol->i32OuterArraySize = i32ArraySize;
			psSymbol->sType.ui32ArrayDimensionCount = 1;
			psSymbol->sType.pi32ArraySizes = static_cast<int32_t *>(malloc(sizeof(int32_t)));
			psSymbol->sType.pi32ArraySizes[0] = i32ArraySize;
		}
		uint32_t ui32Id = 0;
		// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
		// a function that returns the id.
		EXPECT_TRUE(AddSymbol(psTable, pszName, psSymbol, sizeof(GLSLVariableSymbol), false, &ui32Id, ReleaseSymbol));
		return ui32Id;
	}

	// Release callback for structs. The members are stored by value in one array, so their names
	// and array sizes are freed one by one before the array itself.
	static void ReleaseStruct(void *pvData)
	{
		auto *psStruct = static_cast<GLSLStructSymbol *>(pvData);
		for (uint32_t i = 0; i < psStruct->ui32MemberCount; i++)
		{
			free(psStruct->psMembers[i].pszName);
			free(psStruct->psMembers[i].sVariable.sType.pi32ArraySizes);
		}
		free(psStruct->psMembers);
		free(psStruct->psLayoutEntries);
		free(psStruct);
	}

	/* A struct type of named members, each of a basic type with an
	 * optional array size. */
	uint32_t DeclareStruct(const char *pszName, std::vector<std::tuple<const char *, uint32_t, int32_t>> asMembers)
	{
		auto *psStruct = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
		psStruct->eKind = GLSL_SYMBOL_STRUCT;
		psStruct->ui32MemberCount = static_cast<uint32_t>(asMembers.size());
		// This array stays in place for the life of the struct, which lets MemberValue point
		// records straight at a member's variable.
		psStruct->psMembers = static_cast<GLSLStructMember *>(calloc(asMembers.size(), sizeof(GLSLStructMember)));
		for (size_t i = 0; i < asMembers.size(); i++)
		{
			GLSLStructMember &sMember = psStruct->psMembers[i];
			sMember.pszName = strdup(std::get<0>(asMembers[i]));
			sMember.sVariable.eKind = GLSL_SYMBOL_VARIABLE;
			// For a member that is itself a struct this sets just the basic type; the test must
			// fill in ui32NamedTypeId afterwards, as the buffer block test does.
			sMember.sVariable.sType.eTypeSpecifier = std::get<1>(asMembers[i]);
			sMember.sVariable.sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
			sMember.sVariable.sType.ePrecision = GLSL_PRECISION_HIGH;
			if (std::get<2>(asMembers[i]) != 0)
			{
				sMember.sVariable.sType.ui32ArrayDimensionCount = 1;
				sMember.sVariable.sType.pi32ArraySizes = static_cast<int32_t *>(malloc(sizeof(int32_t)));
				sMember.sVariable.sType.pi32ArraySizes[0] = std::get<2>(asMembers[i]);
			}
		}
		uint32_t ui32Id = 0;
		EXPECT_TRUE(AddSymbol(psTable, pszName, psStruct, sizeof(GLSLStructSymbol), false, &ui32Id, ReleaseStruct));
		return ui32Id;
	}

	/* The translator's record of member j of a struct value. */
	void MemberValue(uint32_t ui32Variable, uint32_t ui32Struct, uint32_t j, uint16_t ui16Offset,
	                 uint16_t ui16Components, uint16_t ui16ArrayLength = 0)
	{
		auto *psStruct = static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32Struct));
		auto psValue = std::make_unique<GLSLResourceRecord>();
		// The record refers to the variable inside the struct's own member array, so a change to
		// the struct symbol shows through it. The index j is not checked against the member count.
		psValue->symbol = &psStruct->psMembers[j].sVariable;
		psValue->depth = 1;
		psValue->memberNumber = static_cast<uint16_t>(j);
		// Counted in components from the start of the struct: a float that follows a vec4 has
		// offset 4.
		psValue->offset = ui16Offset;
		psValue->components = ui16Components;
		psValue->arrayLength = ui16ArrayLength;
		// One bit per component, capped at a full vector: 1 gives 0x1, 3 gives 0x7, and 4 or more
		// gives 0xF. The cap also keeps the shift small for wide values such as a mat4.
		psValue->componentMask = ui16Components >= 4 ? 0xF : (1u << ui16Components) - 1;
		// Members are filed under the variable's name, a dot and the member number, so member 1
		// ends in ".1". The member's source name plays no part in the key.
		psRegistry->firstMap[MakeResourceName(ui32Variable, false, false) + "." + std::to_string(j)] =
			std::move(psValue);
	}

	// Gives the stored symbol itself, so tests can adjust type, flags or constant value after
	// Declare and the compile sees it. The cast is unchecked: the id must belong to a variable.
	GLSLVariableSymbol &Symbol(uint32_t ui32Id)
	{
		return *static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, ui32Id));
	}

	/* The translator's value of the variable, used unless told otherwise. */
	GLSLResourceRecord &Value(uint32_t ui32Id, uint16_t ui16Components, uint16_t ui16ArrayLength = 0,
	                          uint32_t ui32Flags = GLSL_VALUE_USED)
	{
		auto psValue = std::make_unique<GLSLResourceRecord>();
		psValue->symbol = &Symbol(ui32Id);
		psValue->symbolId = ui32Id;
		psValue->flags = ui32Flags;
		psValue->components = ui16Components;
		psValue->arrayLength = ui16ArrayLength;
		// An array length of 0 means no array and counts as one element: 1 component with length 3
		// totals 3, and 4 components with length 0 total 4.
		psValue->totalComponents = static_cast<uint16_t>(ui16Components * (ui16ArrayLength != 0 ? ui16ArrayLength : 1));
		psValue->componentMask = ui16Components >= 4 ? 0xF : (1u << ui16Components) - 1;
		// The reference is taken before the move below, which leaves psValue null. The record
		// stays at the same address, now owned by the registry.
		GLSLResourceRecord &sValue = *psValue;
		// Reference builds the same name, and that is how a listed register finds its record.
		// Filing a second value for one id replaces the first.
		psRegistry->firstMap[MakeResourceName(ui32Id, false, false)] = std::move(psValue);
		return sValue;
	}

	/* The writer refers to the value in that register. */
	void Reference(uint32_t ui32Id, uint32_t ui32RegisterType, uint32_t ui32Register, uint32_t ui32Buffer = 0,
	               uint32_t ui32FirstComponent = 0)
	{
		ShaderResourceRecord sRecord{};
		// The list holds a plain pointer, so the temporary string is duplicated and stays owned by
		// asReferenced.
		sRecord.pszName = strdup(MakeResourceName(ui32Id, false, false).c_str());
		sRecord.ui32RegisterType = ui32RegisterType;
		sRecord.ui32RegisterNumber = ui32Register;
		// The tag carries the number of the buffer that holds the value; 0 is the default uniform
		// buffer in these tests.
		sRecord.ui32ArrayTag = ui32Buffer;
		sRecord.ui32FirstComponent = ui32FirstComponent;
		asReferenced.push_back(sRecord);
	}

	// Connects the fixture's tables to the source and compiles. Tests that need an inconsistent
	// source, such as a count without a list, set the fields themselves and call Compile directly,
	// since this would overwrite them.
	void CompileProgram(uint32_t eStage)
	{
		sShader.eShaderKind = eStage;
		sSource.referencedValueCount = static_cast<uint32_t>(asReferenced.size());
		// Taken anew for each compile, because adding another reference may move the vector's
		// storage.
		sSource.referencedValues = asReferenced.data();
		sSource.registry = psRegistry.get();
		sSource.symbols = psTable;
		Compile();
	}

	// Searches the listed entries by exact name and gives null when there is no interface
	// information or no match. Members of an entry are not searched, so "v.p" is reached through
	// the entry "v".
	const GLSLInterfaceEntry *Entry(const char *pszName) const
	{
		const GLSLProgramInterfaceInfo *psInfo = psResult->psInfo;
		for (uint32_t i = 0; psInfo != nullptr && i < psInfo->ui32EntryCount; i++)
		{
			if (strcmp(psInfo->psEntries[i].pszName, pszName) == 0)
			{
				return &psInfo->psEntries[i];
			}
		}
		return nullptr;
	}

	/* The varying slots as "slot:size:register:flags" lines. */
	std::string Slots() const
	{
		std::string sText;
		char acLine[64];
		for (uint32_t i = 0; i < psResult->sVaryingSlots.ui32Count; i++)
		{
			const GLSLVaryingSlot &sSlot = psResult->sVaryingSlots.psSlots[i];
			snprintf(acLine, sizeof(acLine), "%u:%u:%d:%u\n", sSlot.ui32Slot, sSlot.ui32Size, sSlot.i32Register,
			         sSlot.ui16Flags);
			sText += acLine;
		}
		return sText;
	}

	GLSLSymbolTableList *psList = nullptr;
	GLSLSymbolTable *psTable = nullptr;
	// Owns the value records, which point into psTable's symbols.
	std::unique_ptr<GLSLResourceTable> psRegistry;
	// Owns the names inside its records, though the record type does not free them.
	std::vector<ShaderResourceRecord> asReferenced;
};

// gl_Position takes slot 0 and gl_PointSize slot 123, wherever they stand in the list, while user
// outputs fill slots from 1 in list order.
TEST_F(GLSLPlacementTest, VertexOutputsTakeFixedAndConsecutiveSlots)
{
	const uint32_t ui32Position = Declare("gl_Position", GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT, 1);
	const uint32_t ui32PointSize = Declare("gl_PointSize", GLSL_TYPE_FLOAT, GLSL_STORAGE_VERTEX_OUT, 2);
	const uint32_t ui32A = Declare("a", GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT);
	// Declares float b[3]; Value below repeats this as one component with an array length of 3.
	const uint32_t ui32B = Declare("b", GLSL_TYPE_FLOAT, GLSL_STORAGE_VERTEX_OUT, 0, 3);
	Value(ui32Position, 4);
	Value(ui32PointSize, 1);
	Value(ui32A, 4);
	Value(ui32B, 1, 3);
	Reference(ui32Position, UFREG_TYPE_OUTPUT, 0);
	// Output registers are counted in components here: the position fills 0 to 3, the point size
	// takes 4, a starts at 8 and b at 12.
	Reference(ui32PointSize, UFREG_TYPE_OUTPUT, 4);
	Reference(ui32A, UFREG_TYPE_OUTPUT, 8);
	/* A value listed twice takes its slots once. */
	Reference(ui32A, UFREG_TYPE_OUTPUT, 8);
	Reference(ui32B, UFREG_TYPE_OUTPUT, 12);
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	/* b's three floats share slot 2; the user varyings take slots from 1. */
	EXPECT_EQ(Slots(), "0:4:0:8\n1:4:8:17\n2:3:12:17\n123:1:4:1024\n") << Log();
	const GLSLUniflexProgramDesc &sDesc = *psResult->psProgram;
	// One bit per slot: 0x7 marks slot 0 for the position, 1 for a and 2 for b.
	EXPECT_EQ(sDesc.usedSlots[0], 0x7u);
	// Each word covers 32 slots, so slot 123 is bit 27 of word 3.
	EXPECT_EQ(sDesc.usedSlots[3], 1u << (123 - 96));
	/* The per-slot tables start at slot 1. */
	EXPECT_EQ(sDesc.slotLayoutWords[1], 3u);
	// Index 0 stands for slot 1 and holds a's four components; b in slot 2 is therefore at index 1
	// above.
	EXPECT_EQ(sDesc.slotLayoutWords[0], 4u);

	const GLSLInterfaceEntry *psA = Entry("a");
	const GLSLInterfaceEntry *psB = Entry("b");
	ASSERT_NE(psA, nullptr);
	ASSERT_NE(psB, nullptr);
	// The entry's offset is not the output register: a sits at register 8 but is listed at 0, and
	// b follows four components later.
	EXPECT_EQ(psA->registerOffset, 0u);
	EXPECT_EQ(psB->registerOffset, 4u);
	EXPECT_EQ(psB->arraySize, 3u);
	EXPECT_EQ(psA->ui8Flags, GLSL_ENTRY_KEPT_WHOLE);
	EXPECT_EQ(psA->registerKind, 1u);
	ASSERT_NE(Entry("gl_Position"), nullptr);
	EXPECT_EQ(psA->varyingLocation, 1);
	EXPECT_EQ(psB->varyingLocation, 2);
	EXPECT_EQ(Entry("gl_PointSize")->varyingLocation, 123);
	/* The output registers each output covers reach the back end. */
	using Range = std::pair<uint32_t, uint32_t>;
	// The ends are exclusive, and each range covers what the value really uses: the point size is
	// {4, 5}, and b's three floats are {12, 15} although they have a slot to themselves.
	EXPECT_EQ(Seen().asOutputs, (std::vector<Range>{{0, 4}, {4, 5}, {8, 12}, {12, 15}}));
	EXPECT_EQ(sBackEnd.sParameters.uShaderOutputRangeCount, 4u);
}

// An array of 122 vec4s fills slots 1 to 122, so the next varying would fall on 123. It has to go
// to 124 even though this program does not write gl_PointSize.
TEST_F(GLSLPlacementTest, UserVaryingSkipsThePointSizeSlot)
{
	const uint32_t ui32Big = Declare("big", GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT, 0, 122);
	const uint32_t ui32Next = Declare("next", GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT);
	Value(ui32Big, 4, 122);
	Value(ui32Next, 4);
	Reference(ui32Big, UFREG_TYPE_OUTPUT, 0);
	// The register behind the big array: 122 elements of four components end at 488.
	Reference(ui32Next, UFREG_TYPE_OUTPUT, 488);
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	const GLSLVaryingSlotMap &sSlots = psResult->sVaryingSlots;
	// Slot 0 is present without a gl_Position, so the count is 1 + 122 + 1. Up to index 122 the
	// index equals the slot number, and index 123 is the first that differs.
	ASSERT_EQ(sSlots.ui32Count, 124u) << Slots();
	EXPECT_EQ(sSlots.psSlots[122].ui32Slot, 122u);
	EXPECT_EQ(sSlots.psSlots[123].ui32Slot, 124u);
	EXPECT_EQ(sSlots.psSlots[123].i32Register, 488);
	/* Slot 120 has the last entry of the per-slot tables. */
	EXPECT_EQ(psResult->psProgram->slotLayoutWords[119], 4u);
}

// A caller's table gives each slot its output register. A slot with -1 makes its varying inactive,
// and instructions that write a placed varying are renumbered to match.
TEST_F(GLSLPlacementTest, VaryingLocationTableDecidesUseAndMovesTheOperands)
{
	int32_t ai32Table[GLSL_PER_SLOT_ENTRIES];
	std::fill(std::begin(ai32Table), std::end(ai32Table), -1);
	// The table is indexed by slot: slot 0 goes to register 0 and slot 1, which a takes, to 40.
	// Slot 2, next in line for c, stays at -1.
	ai32Table[0] = 0;
	ai32Table[1] = 40;
	sShader.pi32VaryingLocations = ai32Table;
	const uint32_t ui32A = Declare("a", GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT);
	const uint32_t ui32C = Declare("c", GLSL_TYPE_VEC2, GLSL_STORAGE_VERTEX_OUT);
	Value(ui32A, 4);
	Value(ui32C, 2);
	Reference(ui32A, UFREG_TYPE_OUTPUT, 8);
	Reference(ui32C, UFREG_TYPE_OUTPUT, 12);
	/* MOV o10 (a.z) and MOV o13 (c.y). */
	MainProgram(0);
	// The last instruction comes off so that the two moves stand before the RET appended after
	// them.
	asWriter.pop_back();
	for (uint32_t ui32Register : {10u, 13u})
	{
		Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, 1);
		asWriter.back().sDest.eType = UFREG_TYPE_OUTPUT;
		asWriter.back().sDest.uNum = ui32Register;
	}
	Append(UFOP_RET, UFREG_TYPE_TEMP, 0);
	// Set once the RET is in the list, so it is the index just past the last instruction.
	sSource.endOfMainIndex = static_cast<uint32_t>(asWriter.size());
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	/* c has no register in the table: it is unused and gets no slot. */
	EXPECT_EQ(Slots(), "0:4:0:8\n1:4:40:17\n");
	/* a's operands move to the table's register. */
	std::vector<uint32_t> aui32Destinations;
	for (const UNIFLEX_INPUT_INST &sInst : sBackEnd.asInstructions)
	{
		if (sInst.eOpCode == UFOP_MOV)
		{
			aui32Destinations.push_back(sInst.sDest.uNum);
		}
	}
	// a moves from base 8 to base 40 and keeps the component within it: 10 becomes 40 + 2 = 42.
	// Register 13 belongs to the inactive c and is left alone.
	EXPECT_EQ(aui32Destinations, (std::vector<uint32_t>{42, 13}));
	ASSERT_NE(Entry("c"), nullptr);
	EXPECT_EQ(Entry("c")->ui8Flags & GLSL_ENTRY_INACTIVE, GLSL_ENTRY_INACTIVE);
	EXPECT_EQ(Entry("a")->ui8Flags & GLSL_ENTRY_INACTIVE, 0u);
}

// Compiles one sampler or image at a time and checks the class, layered and shadow values of its
// slot, along with the entry that lists it.
TEST_F(GLSLPlacementTest, SamplerSlotsByTypeAndStage)
{
	const struct
	{
		// Used as the variable's name as well as the trace label, so the names must differ between
		// cases; they all stay declared in the same symbol table.
		const char *pszName;
		uint32_t eType;
		int32_t i32Array;
		uint32_t eStage;
		uint8_t bPromotion;
		// Class depends on more than the type. A 2D image is 2 in a fragment program but 1 in a
		// compute program without promotion; promotion lifts a 2D sampler from 1 to 2. A cube
		// sampler is 3, while a cube image is 1 and layered.
		uint32_t ui32Class;
		uint8_t ui8Layered;
		uint8_t ui8Shadow;
		// One slot per array element: the sampler3D array of 3 takes three slots.
		uint32_t ui32Slots;
	} kCases[] = {
		{"samplerCube", 43, 0, GLSL_SHADER_FRAGMENT, 0, 3, 0, 0, 1},
		{"isampler2DArray", 54, 0, GLSL_SHADER_FRAGMENT, 0, 1, 1, 0, 1},
		{"imageCube", 101, 0, GLSL_SHADER_FRAGMENT, 0, 1, 1, 0, 1},
		{"sampler2DShadow", 45, 0, GLSL_SHADER_FRAGMENT, 0, 1, 0, 1, 1},
		{"image2D", 86, 0, GLSL_SHADER_FRAGMENT, 0, 2, 0, 0, 1},
		{"image2D compute", 86, 0, GLSL_SHADER_COMPUTE, 0, 1, 0, 0, 1},
		{"image2D compute promoted", 86, 0, GLSL_SHADER_COMPUTE, 1, 2, 0, 0, 1},
		{"sampler2D promoted", 41, 0, GLSL_SHADER_FRAGMENT, 1, 2, 0, 0, 1},
		{"sampler3D[3]", 42, 3, GLSL_SHADER_FRAGMENT, 0, 2, 0, 0, 3},
	};
	for (const auto &sCase : kCases)
	{
		SCOPED_TRACE(sCase.pszName);
		sShader.bSamplerClassPromotion = sCase.bPromotion;
		const uint32_t ui32Id = Declare(sCase.pszName, sCase.eType, GLSL_STORAGE_UNIFORM, 0, sCase.i32Array);
		Value(ui32Id, 1, static_cast<uint16_t>(sCase.i32Array));
		Reference(ui32Id, UFREG_TYPE_CONST, 0);
		CompileProgram(sCase.eStage);
		ASSERT_EQ(psResult->bSuccess, 1) << Log();
		const Tables &sSeen = Seen();
		// ASSERT, because the checks that follow read element 0 of both tables.
		ASSERT_EQ(sSeen.asSamplers.size(), sCase.ui32Slots);
		EXPECT_EQ(sSeen.asSamplers[0].dimensionClass, sCase.ui32Class);
		EXPECT_EQ(sSeen.asSamplers[0].layered, sCase.ui8Layered);
		EXPECT_EQ(sSeen.aui8Shadow[0], sCase.ui8Shadow);
		const GLSLInterfaceEntry *psEntry = Entry(sCase.pszName);
		ASSERT_NE(psEntry, nullptr);
		EXPECT_EQ(psEntry->registerKind, 2u);
		EXPECT_EQ(psEntry->registerOffset, 0u);
		EXPECT_EQ(psEntry->componentCount, 2u);
		/* The constant images hold a word per sampler slot as well. */
		EXPECT_EQ(psResult->psInfo->constantWordCount, sCase.ui32Slots);
		// Leaves the next case with its own value and reference alone; otherwise the earlier
		// samplers would take slots before it.
		psRegistry->firstMap.clear();
		for (ShaderResourceRecord &sRecord : asReferenced)
		{
			free(sRecord.pszName);
		}
		asReferenced.clear();
	}
}

// Checks which uniforms get an entry and where initial values land in the constant images.
// Components 4 to 6 hold tint and 8 holds scale, out of the 12 declared.
TEST_F(GLSLPlacementTest, UniformEntriesAndInitialValues)
{
	sSource.constantComponentCount = 12;
	const uint32_t ui32Tint = Declare("tint", GLSL_TYPE_VEC3, GLSL_STORAGE_UNIFORM);
	const uint32_t ui32Unused = Declare("unused", GLSL_TYPE_FLOAT, GLSL_STORAGE_UNIFORM);
	const uint32_t ui32Scale = Declare("scale", GLSL_TYPE_FLOAT, GLSL_STORAGE_CONST);
	const float afTint[3] = {0.25f, 0.5f, 0.75f};
	// Allocated with malloc because the symbol's release callback frees it; the byte size has to
	// be set with it.
	Symbol(ui32Tint).pvConstantValue = malloc(sizeof(afTint));
	memcpy(Symbol(ui32Tint).pvConstantValue, afTint, sizeof(afTint));
	Symbol(ui32Tint).ui32DataSize = sizeof(afTint);
	const float fScale = 2.0f;
	Symbol(ui32Scale).pvConstantValue = malloc(sizeof(fScale));
	memcpy(Symbol(ui32Scale).pvConstantValue, &fScale, sizeof(fScale));
	Symbol(ui32Scale).ui32DataSize = sizeof(fScale);
	/* An unused uniform with a location is still listed. */
	GLSLFullySpecifiedType &sUnusedType = Symbol(ui32Unused).sType;
	sUnusedType.psLayoutEntries = static_cast<GLSLLayoutEntry *>(malloc(sizeof(GLSLLayoutEntry)));
	// The fields are set, identifier and value: this one is set, uses the location identifier 7
	// and gives location 3.
	sUnusedType.psLayoutEntries[0] = GLSLLayoutEntry{1, 7, 3};
	sUnusedType.ui32LayoutEntryCount = 1;
	Symbol(ui32Tint).ui32UsageFlags = GLSL_VARIABLE_FLAG_REDECLARED;
	/* A parser mark of struct variants does not reach the entry, whose
	 * stored form holds 16 bits of type flags. */
	Symbol(ui32Tint).sType.ui32TypeFlags = 0x20000004u;
	Value(ui32Tint, 3);
	// Flags of 0 mark it unused, and it is never referenced. Its entry can therefore come from the
	// registry alone, not from the writer's list.
	Value(ui32Unused, 1, 0, 0);
	Value(ui32Scale, 1);
	// Register 1 and first component 4 name the same place, as a register holds four components.
	// The entry reports the component.
	Reference(ui32Tint, UFREG_TYPE_CONST, 1, 0, 4);
	Reference(ui32Scale, UFREG_TYPE_CONST, 2, 0, 8);
	CompileProgram(GLSL_SHADER_FRAGMENT);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	const GLSLProgramInterfaceInfo &sInfo = *psResult->psInfo;
	ASSERT_EQ(sInfo.constantWordCount, 12u);
	const auto *pui32Image = reinterpret_cast<const uint32_t *>(sInfo.constantImage);
	uint32_t aui32Expected[3];
	// The float bits are copied into words so that the comparison with the images is exact.
	memcpy(aui32Expected, afTint, sizeof(afTint));
	for (uint32_t i = 0; i < 3; i++)
	{
		EXPECT_EQ(pui32Image[4 + i], aui32Expected[i]);
		EXPECT_EQ(static_cast<uint32_t>(sInfo.defaultImage[4 + i]), aui32Expected[i]);
	}
	uint32_t ui32Scale2;
	memcpy(&ui32Scale2, &fScale, sizeof(fScale));
	// A const global has no interface entry, yet its value still has to be in the image, since the
	// program reads it from there.
	EXPECT_EQ(pui32Image[8], ui32Scale2);
	/* The const global has no entry; the unused uniform stays, inactive,
	 * with its location. */
	EXPECT_EQ(Entry("scale"), nullptr);
	ASSERT_NE(Entry("tint"), nullptr);
	EXPECT_EQ(Entry("tint")->registerOffset, 4u);
	EXPECT_EQ(Entry("tint")->writeMask, 7u);
	// The mark comes from GLSL_VARIABLE_FLAG_REDECLARED set on the symbol above.
	EXPECT_EQ(Entry("tint")->ui8Flags, GLSL_ENTRY_MARKED);
	EXPECT_EQ(Entry("tint")->typeFlags, 0x4u);
	ASSERT_NE(Entry("unused"), nullptr);
	EXPECT_EQ(Entry("unused")->ui8Flags & GLSL_ENTRY_INACTIVE, GLSL_ENTRY_INACTIVE);
	ASSERT_EQ(Entry("unused")->layoutCount, 1u);
	EXPECT_EQ(Entry("unused")->layouts[0].value, 3);
	/* Buffer 0 describes the used uniform. */
	ASSERT_FALSE(Seen().asBuffer0.empty());
	// tint covers components 4 to 6, and the end is exclusive.
	EXPECT_EQ(Seen().asBuffer0[0], std::make_pair(4u, 7u));
}

// gl_WorkGroupID has neither a value nor a reference here; its entry follows from the registers
// the source gives for the work group's components.
TEST_F(GLSLPlacementTest, WorkGroupIdTakesTheUsedComponents)
{
	const uint32_t ui32Id = Declare("gl_WorkGroupID", GLSL_TYPE_UVEC3, GLSL_STORAGE_COMPUTE_IN);
	sSource.workGroupRegisters[1] = 7;
	CompileProgram(GLSL_SHADER_COMPUTE);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	const GLSLInterfaceEntry *psEntry = Entry("gl_WorkGroupID");
	ASSERT_NE(psEntry, nullptr);
	// The register was set for component 1, so the mask is bit 1 and the offset is that register.
	// The component count stays 3, as the type is still a uvec3.
	EXPECT_EQ(psEntry->writeMask, 2u);
	EXPECT_EQ(psEntry->registerOffset, 7u);
	EXPECT_EQ(psEntry->componentCount, 3u);
	(void)ui32Id;
}

// Checks two facts that are not tied to an entry: per-sample execution, and a position slot that
// exists even with no output at all.
TEST_F(GLSLPlacementTest, StageFactsOfTheWorkList)
{
	/* A fragment program that reads gl_SampleID runs per sample. */
	const uint32_t ui32SampleId = Declare("gl_SampleID", GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN, 157);
	Value(ui32SampleId, 1);
	Reference(ui32SampleId, UFREG_TYPE_CONST, 0);
	CompileProgram(GLSL_SHADER_FRAGMENT);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(psResult->psProgram->perSample, 1u);
	// The built-in is noted in the program descriptor instead of being listed in the interface.
	EXPECT_EQ(Entry("gl_SampleID"), nullptr);

	/* A vertex program without gl_Position still has slot 0. */
	psRegistry->firstMap.clear();
	// The name is freed before the list is emptied, as TearDown can free only what is still in it.
	free(asReferenced[0].pszName);
	asReferenced.clear();
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(Slots(), "0:4:0:8\n");
}

// In output memory mode the outputs are packed by component, and what reaches the hardware compile
// is one range over all of them instead of one per output.
TEST_F(GLSLPlacementTest, OutputMemoryExtentReachesTheHardwareCompile)
{
	sShader.bOutputMemoryMode = 1;
	const uint32_t ui32A = Declare("a", GLSL_TYPE_VEC3, GLSL_STORAGE_VERTEX_OUT);
	const uint32_t ui32B = Declare("b", GLSL_TYPE_VEC2, GLSL_STORAGE_VERTEX_OUT);
	Value(ui32A, 3);
	Value(ui32B, 2);
	Reference(ui32A, UFREG_TYPE_OUTPUT, 0, 0, 0);
	// Packed directly behind a: the vec3 fills components 0 to 2, so the vec2 takes 3 and 4.
	Reference(ui32B, UFREG_TYPE_OUTPUT, 0, 0, 3);
	/* b ends at component 5: 8 rounded up, 5 exact. */
	for (uint32_t ui32Exact : {0u, 8u})
	{
		sShader.ui32FlagWord = ui32Exact;
		CompileProgram(GLSL_SHADER_VERTEX);
		ASSERT_EQ(psResult->bSuccess, 1) << Log();
		EXPECT_EQ(psResult->ui32OutputExtentWord, ui32Exact != 0 ? 5u : 8u);
		EXPECT_EQ(Seen().asOutputs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, ui32Exact != 0 ? 5u : 8u}}));
	}
}

// Separates a harmless unknown name from two broken inputs. The broken ones fail with the bare
// "Compile failed." line and no further message.
TEST_F(GLSLPlacementTest, FailuresAreInternalErrors)
{
	/* A global of the writer's own that the registry does not hold is no
	 * interface value. */
	ShaderResourceRecord sRecord{};
	// Pushed by hand, since Reference could only name a declared variable. It uses strdup like the
	// others because TearDown frees it.
	sRecord.pszName = strdup("_I9v000000ff");
	asReferenced.push_back(sRecord);
	CompileProgram(GLSL_SHADER_VERTEX);
	EXPECT_EQ(psResult->bSuccess, 1) << Log();
	EXPECT_EQ(psResult->psInfo->ui32EntryCount, 0u);

	/* A struct holding samplers whose struct is unknown. */
	const uint32_t ui32Broken = Declare("broken", GLSL_TYPE_STRUCT, GLSL_STORAGE_UNIFORM);
	Value(ui32Broken, 4, 0, GLSL_VALUE_USED | GLSL_VALUE_AGGREGATE | GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER);
	Reference(ui32Broken, UFREG_TYPE_CONST, 0);
	CompileProgram(GLSL_SHADER_FRAGMENT);
	EXPECT_EQ(psResult->bSuccess, 0);
	EXPECT_EQ(Log(), "Compile failed.\n");
	EXPECT_EQ(psResult->psProgram, nullptr);

	/* A count without a list. */
	sSource.referencedValueCount = 2;
	// Compile is called directly below because CompileProgram would restore the count and pointer
	// from asReferenced. The registry and symbols set by the previous compile are still in place.
	sSource.referencedValues = nullptr;
	sShader.eShaderKind = GLSL_SHADER_VERTEX;
	Compile();
	EXPECT_EQ(psResult->bSuccess, 0);
	EXPECT_EQ(Log(), "Compile failed.\n");
}

// Replaces the fixture's hardware step with the real one, so the placed program goes through the
// whole back end. The placement checks at the end hold whether or not that step succeeds.
TEST_F(GLSLPlacementTest, RoadGLSLCompilePlacedProgramThroughTheBackEnd)
{
	sSteps.compileToHw = QTSUniFlexCompileToHw;
	SetGLSLCompileSteps(&sSteps);
	sParameters.uNumAvailableTemporaries = 100;
	// Four components are exactly the one vec4 uniform in c0.
	sSource.constantComponentCount = 4;
	/* gl_Position = offset; with the uniform in c0 and the position in o0. */
	const uint32_t ui32Position = Declare("gl_Position", GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT, 1);
	const uint32_t ui32Offset = Declare("offset", GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM);
	Value(ui32Position, 4);
	Value(ui32Offset, 4);
	Reference(ui32Position, UFREG_TYPE_OUTPUT, 0);
	Reference(ui32Offset, UFREG_TYPE_CONST, 0);
	asWriter.clear();
	Append(UFOP_LABEL, UFREG_TYPE_LABEL, 0xFFFFFFFFu);
	Append(UFOP_MOV, UFREG_TYPE_CONST, 0);
	asWriter.back().asSrc[0].u.uSwiz = UFREG_SWIZ_NONE;
	asWriter.back().sDest.eType = UFREG_TYPE_OUTPUT;
	asWriter.back().sDest.u.byMask = 0xF;
	Append(UFOP_RET, UFREG_TYPE_TEMP, 0);
	// The label, the move and the return make three instructions, so main ends at index 3.
	sSource.endOfMainIndex = 3;
	CompileProgram(GLSL_SHADER_VERTEX);
	/* The back end may still end at one of its own stand-ins: the failed
	 * compile names it and keeps no program, and the placement is then
	 * read from the same program finalised without hardware code. */
	RecordProperty("vertex", psResult->bSuccess ? "compiled" : sPrinted);
	if (!psResult->bSuccess)
	{
		EXPECT_NE(Log().find("internal error: the hardware compile failed with "), std::string::npos) << Log();
		EXPECT_EQ(psResult->psProgram, nullptr);
		// Asks for a finalised program without hardware code, which lets the same input pass so
		// that its slots and entries can be read.
		sRequest.ui32RequestFlags = GLSL_REQUEST_NO_HARDWARE_CODE;
		CompileProgram(GLSL_SHADER_VERTEX);
		ASSERT_EQ(psResult->bSuccess, 1) << Log();
	}
	else
	{
		EXPECT_NE(psResult->psProgram->hardwareProgram, nullptr);
	}
	ASSERT_NE(psResult->psInfo, nullptr);
	ASSERT_NE(Entry("offset"), nullptr);
	EXPECT_EQ(Entry("offset")->registerOffset, 0u);
	EXPECT_EQ(Slots(), "0:4:0:8\n");
	EXPECT_EQ(Seen().asBuffer0, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}}));
	EXPECT_EQ(Seen().asOutputs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}}));
}

// Nested types are listed as flat members: s, an array of two S, gives one line per element and
// member, and f gives one per outer element.
TEST_F(GLSLPlacementTest, ElementNamesOfStructsAndArrays)
{
	sSource.constantComponentCount = 40;
	const uint32_t ui32S = DeclareStruct("S", {{"a", GLSL_TYPE_VEC4, 0}, {"b", GLSL_TYPE_FLOAT, 3}});
	const uint32_t ui32Var = Declare("s", GLSL_TYPE_STRUCT, GLSL_STORAGE_UNIFORM, 0, 2);
	Symbol(ui32Var).sType.ui32NamedTypeId = ui32S;
	const uint32_t ui32F = Declare("f", GLSL_TYPE_FLOAT, GLSL_STORAGE_UNIFORM, 0, 2);
	/* f is float[2][3]. */
	GLSLFullySpecifiedType &sF = Symbol(ui32F).sType;
	// Declare made room for one dimension only. The array is grown with realloc so that the
	// release callback can still free it, and the dimension count is raised to match.
	sF.pi32ArraySizes = static_cast<int32_t *>(realloc(sF.pi32ArraySizes, 2 * sizeof(int32_t)));
	sF.pi32ArraySizes[1] = 3;
	sF.ui32ArrayDimensionCount = 2;
	/* s has layout(location = 2). */
	GLSLFullySpecifiedType &sS = Symbol(ui32Var).sType;
	sS.psLayoutEntries = static_cast<GLSLLayoutEntry *>(malloc(sizeof(GLSLLayoutEntry)));
	sS.psLayoutEntries[0] = GLSLLayoutEntry{1, 7, 2};
	sS.ui32LayoutEntryCount = 1;
	// Eight components per element and two elements: s fills components 16 to 31, and f starts
	// behind it at 32.
	Value(ui32Var, 8, 2, GLSL_VALUE_USED | GLSL_VALUE_AGGREGATE);
	MemberValue(ui32Var, ui32S, 0, 0, 4);
	MemberValue(ui32Var, ui32S, 1, 4, 1, 3);
	// The inner dimension is folded into the component count: float[2][3] becomes two elements of
	// three components.
	Value(ui32F, 3, 2);
	Reference(ui32Var, UFREG_TYPE_CONST, 0, 0, 16);
	Reference(ui32F, UFREG_TYPE_CONST, 0, 0, 32);
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();

	const GLSLInterfaceEntry *psS = Entry("s");
	ASSERT_NE(psS, nullptr);
	EXPECT_STREQ(psS->pszTypeName, "S");
	std::string sMembers;
	char acLine[96];
	for (uint32_t i = 0; i < psS->memberCount; i++)
	{
		const GLSLInterfaceEntry &sMember = psS->members[i];
		// Prints name, type name, offset, array size, components and location, with "-" and -1 for
		// a missing type name or location. Expected offsets are 16 + 8 * element + member offset,
		// so s[1].b is 16 + 8 + 4 = 28. For locations, a takes 2, b's three floats take 3 to 5,
		// and the second element goes on at 6.
		snprintf(acLine, sizeof(acLine), "%s %s %u %u %u @%d\n", sMember.pszName,
		         sMember.pszTypeName != nullptr ? sMember.pszTypeName : "-", sMember.registerOffset, sMember.arraySize,
		         sMember.componentCount, sMember.layoutCount != 0 ? sMember.layouts[0].value : -1);
		sMembers += acLine;
	}
	/* The elements take consecutive locations from s's. */
	EXPECT_EQ(sMembers, "s[0].a S 16 1 4 @2\n"
	                    "s[0].b - 20 3 1 @3\n"
	                    "s[1].a - 24 1 4 @6\n"
	                    "s[1].b - 28 3 1 @7\n");

	const GLSLInterfaceEntry *psFEntry = Entry("f");
	ASSERT_NE(psFEntry, nullptr);
	ASSERT_EQ(psFEntry->memberCount, 2u);
	EXPECT_STREQ(psFEntry->members[0].pszName, "f[0]");
	EXPECT_STREQ(psFEntry->members[1].pszName, "f[1]");
	EXPECT_EQ(psFEntry->members[1].arraySize, 3u);
	// f starts at 32 and its first element holds three floats, so f[1] begins at 35.
	EXPECT_EQ(psFEntry->members[1].registerOffset, 35u);
	EXPECT_EQ(psFEntry->members[1].layoutCount, 0u);
	EXPECT_EQ(psFEntry->members[1].componentCount, 1u);
}

// A lone fragment output without a location is given location 0, but the same output becomes an
// error once a second one joins it.
TEST_F(GLSLPlacementTest, FragmentOutputChecksSeeThePlacedOutputs)
{
	sRequest.ui32RequestFlags = GLSL_REQUEST_NO_HARDWARE_CODE;
	/* The checks are those of GLSL ES 3.00. */
	sContext.psPrivateState->sLanguage.ui32Version = 300;
	sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 4;
	/* Every fragment output carries its location entry first, set or not. */
	auto Output = [&](const char *pszName, int32_t i32Location, int32_t i32Array)
	{
		const uint32_t ui32Id = Declare(pszName, GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_OUT, 0, i32Array);
		GLSLFullySpecifiedType &sType = Symbol(ui32Id).sType;
		sType.psLayoutEntries = static_cast<GLSLLayoutEntry *>(malloc(sizeof(GLSLLayoutEntry)));
		// A negative location is stored as an entry that is present but not set, which is the
		// state the check looks for.
		sType.psLayoutEntries[0] = GLSLLayoutEntry{static_cast<uint8_t>(i32Location >= 0), 7, i32Location};
		sType.ui32LayoutEntryCount = 1;
		Value(ui32Id, 4, static_cast<uint16_t>(i32Array));
		// The list's size before this reference is added gives the register: the first output gets
		// 0, the second 4.
		Reference(ui32Id, UFREG_TYPE_OUTPUT, static_cast<uint32_t>(4 * asReferenced.size()));
	};
	Output("result", -1, 0);
	CompileProgram(GLSL_SHADER_FRAGMENT);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	ASSERT_NE(Entry("result"), nullptr);
	ASSERT_EQ(Entry("result")->layoutCount, 1u);
	// The declared entry was unset with value -1; the interface entry comes out set, at location
	// 0.
	EXPECT_EQ(Entry("result")->layouts[0].set, 1u);
	EXPECT_EQ(Entry("result")->layouts[0].value, 0);

	// result is still declared and referenced, so this compile has two outputs and one of them
	// lacks a layout.
	Output("second", 3, 2);
	CompileProgram(GLSL_SHADER_FRAGMENT);
	EXPECT_EQ(psResult->bSuccess, 0);
	EXPECT_EQ(Log(), "Compile failed.\nERROR: Fragment shader has multiple outputs but missing layout for some "
	                 "outputs\n1 compilation errors. No code generated.\n\n");
}

// A subroutine function has no value record and no reference; it is listed from the symbol table
// alone and has no register, hence kind 0.
TEST_F(GLSLPlacementTest, SubroutineFunctionsAreListed)
{
	auto *psFunction = static_cast<GLSLFunctionSymbol *>(calloc(1, sizeof(GLSLFunctionSymbol)));
	psFunction->eKind = GLSL_SYMBOL_FUNCTION;
	psFunction->ui8SubroutineMark = 1;
	psFunction->sReturnType.eTypeSpecifier = GLSL_TYPE_VEC4;
	psFunction->sReturnType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	// Static because the symbol is released with plain free, which leaves the id list alone; the
	// list must neither be leaked nor end before the symbol.
	static uint32_t aui32Types[1] = {77};
	psFunction->ui32SubroutineTypeCount = 1;
	psFunction->pui32SubroutineTypeIds = aui32Types;
	uint32_t ui32Id = 0;
	// The symbol's name carries a suffix from '@' on, and the entry is listed as "shade" without
	// it.
	ASSERT_TRUE(AddSymbol(psTable, "shade@f(", psFunction, sizeof(GLSLFunctionSymbol), false, &ui32Id, free));
	CompileProgram(GLSL_SHADER_FRAGMENT);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	const GLSLInterfaceEntry *psEntry = Entry("shade");
	ASSERT_NE(psEntry, nullptr);
	EXPECT_EQ(psEntry->storage, static_cast<uint32_t>(GLSL_STORAGE_SUBROUTINE));
	EXPECT_EQ(psEntry->basicType, static_cast<uint32_t>(GLSL_TYPE_VEC4));
	ASSERT_EQ(psEntry->subroutineCount, 1u);
	EXPECT_EQ(psEntry->subroutines[0], 77u);
	EXPECT_EQ(psEntry->registerKind, 0u);
}

// Members of a buffer block holding an array of structs are listed for element 0 only; the array's
// size and stride are recorded on them instead of repeating eight elements.
TEST_F(GLSLPlacementTest, BufferBlockArraysAreGroupedUnderTheirFirstElement)
{
	const uint32_t ui32S = DeclareStruct("S", {{"a", GLSL_TYPE_VEC4, 0}, {"c", GLSL_TYPE_FLOAT, 0}});
	const uint32_t ui32Buf = DeclareStruct("Buf", {{"items", GLSL_TYPE_STRUCT, 8}});
	auto *psBuf = static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32Buf));
	psBuf->ui8InterfaceBlock = 1;
	// DeclareStruct cannot link a member to its struct type, so items is pointed at S here.
	psBuf->psMembers[0].sVariable.sType.ui32NamedTypeId = ui32S;
	auto *psS = static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32S));
	const uint32_t ui32Block = Declare("b", GLSL_TYPE_STRUCT, GLSL_STORAGE_BUFFER);
	Symbol(ui32Block).sType.ui32NamedTypeId = ui32Buf;
	Symbol(ui32Block).sType.ui32TypeFlags |= GLSL_TYPE_FLAG_INTERFACE_BLOCK;
	/* The block's value and its members' are filed under its "b" name. */
	const std::string sBlockName = MakeResourceName(ui32Block, true, false);
	Value(ui32Block, 64, 0, GLSL_VALUE_USED | GLSL_VALUE_AGGREGATE);
	// Value files the record under the plain name. It is moved to the block's name, and the null
	// left behind under the old key is erased below so that no empty record stays in the registry.
	psRegistry->firstMap[sBlockName] = std::move(psRegistry->firstMap[MakeResourceName(ui32Block, false, false)]);
	psRegistry->firstMap.erase(MakeResourceName(ui32Block, false, false));
	// Like MemberValue, but with the full name given, which nested members need: ".0.1" is member
	// 1 of the block's member 0.
	auto Member = [&](const std::string &sName, GLSLVariableSymbol &sSymbol, uint16_t ui16Number, uint16_t ui16Offset,
	                  uint16_t ui16Components, uint16_t ui16Array)
	{
		auto psValue = std::make_unique<GLSLResourceRecord>();
		psValue->symbol = &sSymbol;
		psValue->depth = 1;
		psValue->memberNumber = ui16Number;
		psValue->offset = ui16Offset;
		psValue->components = ui16Components;
		psValue->arrayLength = ui16Array;
		psValue->componentMask = 0xF;
		psRegistry->firstMap[sName] = std::move(psValue);
	};
	// Eight elements of eight components make up the block's 64. The second number is the stride
	// that the listed members report.
	Member(sBlockName + ".0", psBuf->psMembers[0].sVariable, 0, 0, 8, 8);
	Member(sBlockName + ".0.0", psS->psMembers[0].sVariable, 0, 0, 4, 0);
	Member(sBlockName + ".0.1", psS->psMembers[1].sVariable, 1, 4, 1, 0);
	ShaderResourceRecord sRecord{};
	// Written out because Reference would use the plain name, under which nothing is filed any
	// more.
	sRecord.pszName = strdup(sBlockName.c_str());
	sRecord.ui32RegisterType = UFREG_TYPE_CONST;
	sRecord.ui32ArrayTag = 3;
	asReferenced.push_back(sRecord);
	CompileProgram(GLSL_SHADER_FRAGMENT);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();

	// The entry is named after the block type Buf, not after the variable b.
	const GLSLInterfaceEntry *psEntry = Entry("Buf");
	ASSERT_NE(psEntry, nullptr);
	ASSERT_NE(psEntry->block, nullptr);
	EXPECT_EQ(psEntry->block->bufferIndex, 3);
	EXPECT_EQ(psResult->psInfo->blockCount, 1);
	ASSERT_EQ(psEntry->memberCount, 2u);
	EXPECT_STREQ(psEntry->members[0].pszName, "Buf.items[0].a");
	EXPECT_STREQ(psEntry->members[1].pszName, "Buf.items[0].c");
	EXPECT_STREQ(psEntry->members[0].pszTypeName, "S");
	for (uint32_t i = 0; i < 2; i++)
	{
		EXPECT_EQ(psEntry->members[i].topLevelArraySize, 8u);
		EXPECT_EQ(psEntry->members[i].topLevelArrayStride, 8u);
		// The members share the block node of their parent entry, compared by address.
		EXPECT_EQ(psEntry->members[i].block, psEntry->block);
	}
	// The offset is that of c within element 0, behind the vec4 a.
	EXPECT_EQ(psEntry->members[1].registerOffset, 4u);
}

// Without an instance name the block's members are globals of their own, tied together by
// ui32EnclosingBlockId. They must end up with a single shared node.
TEST_F(GLSLPlacementTest, MembersOfABlockWithoutInstanceNameShareItsNode)
{
	sSource.constantComponentCount = 32;
	const uint32_t ui32Block = DeclareStruct("Matrices", {{"mvp", GLSL_TYPE_MAT4X4, 0}, {"tint", GLSL_TYPE_VEC4, 0}});
	static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32Block))->ui8InterfaceBlock = 1;
	const uint32_t ui32Mvp = Declare("mvp", GLSL_TYPE_MAT4X4, GLSL_STORAGE_UNIFORM);
	const uint32_t ui32Tint = Declare("tint", GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM);
	Symbol(ui32Mvp).sType.ui32EnclosingBlockId = ui32Block;
	Symbol(ui32Tint).sType.ui32EnclosingBlockId = ui32Block;
	Value(ui32Mvp, 16);
	Value(ui32Tint, 4);
	// Both lie in buffer 2: the mat4 fills components 0 to 15 and tint follows at 16.
	Reference(ui32Mvp, UFREG_TYPE_CONST, 0, 2, 0);
	Reference(ui32Tint, UFREG_TYPE_CONST, 0, 2, 16);
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	const GLSLProgramInterfaceInfo &sInfo = *psResult->psInfo;
	ASSERT_EQ(sInfo.blockCount, 1);
	const GLSLInterfaceBlockNode &sNode = *sInfo.blocks;
	// The node has an entry for its name, but that entry is not in the interface list, so looking
	// up "Matrices" gives null.
	EXPECT_EQ(sNode.entryIsListed, 0u);
	EXPECT_STREQ(sNode.entry->pszName, "Matrices");
	EXPECT_EQ(sNode.activeInstances, 1);
	EXPECT_EQ(sNode.instanceCount, 1);
	EXPECT_EQ(sNode.bufferIndex, 2);
	ASSERT_NE(Entry("mvp"), nullptr);
	ASSERT_NE(Entry("tint"), nullptr);
	EXPECT_EQ(Entry("mvp")->block, &sNode);
	EXPECT_EQ(Entry("tint")->block, &sNode);
	EXPECT_EQ(Entry("tint")->registerOffset, 16u);
	/* The block's own entry is not one of the listed entries. */
	EXPECT_EQ(Entry("Matrices"), nullptr);

	/* Described by ranges, the buffer has range 0 over the whole block,
	 * then the parts its members use. */
	sContext.ui32Flags |= GLSL_CONTEXT_FLAG_UNIFORM_BLOCK_RANGES;
	for (auto &sEntry : psRegistry->firstMap)
	{
		// The records keep the slot given by the last compile; it is reset so that the next one
		// places them again.
		sEntry.second->registerWord1 = GLSL_VALUE_NO_SLOT;
	}
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	using Range = std::pair<uint32_t, uint32_t>;
	// The block spans 16 + 4 = 20 components; then come mvp with {0, 16} and tint with {16, 20}.
	EXPECT_EQ(Seen().asBuffer2, (std::vector<Range>{{0, 20}, {0, 16}, {16, 20}}));
	sContext.ui32Flags &= ~GLSL_CONTEXT_FLAG_UNIFORM_BLOCK_RANGES;

	/* In desktop GLSL an unused member stays listed when its block is
	 * std140, and goes otherwise. */
	sContext.eLanguage = GLSL_LANGUAGE_DESKTOP;
	auto *psBlock = static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32Block));
	const uint32_t ui32Spare = Declare("spare", GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM);
	Symbol(ui32Spare).sType.ui32EnclosingBlockId = ui32Block;
	Value(ui32Spare, 4, 0, 0);
	/* The member's own first layout entry names std140, which keeps it on
	 * the work list while unused; its block's layout decides the entry. */
	GLSLFullySpecifiedType &sSpare = Symbol(ui32Spare).sType;
	sSpare.psLayoutEntries = static_cast<GLSLLayoutEntry *>(malloc(sizeof(GLSLLayoutEntry)));
	sSpare.psLayoutEntries[0] = GLSLLayoutEntry{0, 3, 0};
	sSpare.ui32LayoutEntryCount = 1;
	for (bool bStd140 : {false, true})
	{
		free(psBlock->psLayoutEntries);
		// Cleared straight after the free, because the next pass and the struct's release callback
		// free this pointer again.
		psBlock->psLayoutEntries = nullptr;
		psBlock->ui32LayoutEntryCount = 0;
		if (bStd140)
		{
			psBlock->psLayoutEntries = static_cast<GLSLLayoutEntry *>(malloc(sizeof(GLSLLayoutEntry)));
			psBlock->psLayoutEntries[0] = GLSLLayoutEntry{1, 3, 0};
			psBlock->ui32LayoutEntryCount = 1;
		}
		for (auto &sEntry : psRegistry->firstMap)
		{
			sEntry.second->registerWord1 = GLSL_VALUE_NO_SLOT;
		}
		// Marked unused before every pass, so that the outcome depends on the block's layout
		// alone.
		psRegistry->firstMap[MakeResourceName(ui32Spare, false, false)]->flags = 0;
		CompileProgram(GLSL_SHADER_VERTEX);
		ASSERT_EQ(psResult->bSuccess, 1) << Log();
		EXPECT_EQ(Entry("spare") != nullptr, bStd140);
	}
	sContext.eLanguage = GLSL_LANGUAGE_ES;
}

// Fragment inputs are described by per-slot tables, not by output slots. The precision, flat mark
// and component count of each input must reach the hardware compile.
TEST_F(GLSLPlacementTest, FragmentInputsTakeSlotsMasksAndRanges)
{
	const uint32_t ui32Colour =
		Declare("colour", GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN, 0, 0, GLSL_PRECISION_MEDIUM);
	const uint32_t ui32Level = Declare("level", GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN);
	/* level is flat. */
	Symbol(ui32Level).sType.ui32TypeFlags = 4;
	Value(ui32Colour, 4);
	Value(ui32Level, 1);
	Reference(ui32Colour, UFREG_TYPE_CONST, 0);
	Reference(ui32Level, UFREG_TYPE_CONST, 4);
	CompileProgram(GLSL_SHADER_FRAGMENT);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	/* Inputs take slots from 1 but enter no output slot. */
	EXPECT_EQ(Slots(), "");
	const GLSLUniflexProgramDesc &sDesc = *psResult->psProgram;
	// Numbered by the slot itself: bits 1 and 2 for colour and level.
	EXPECT_EQ(sDesc.usedSlots[0], 0x6u);
	EXPECT_EQ(sDesc.slotLayoutWords[0], 4u);
	EXPECT_EQ(sDesc.slotLayoutWords[1], 1u);
	EXPECT_EQ(sDesc.slotPrecisions[0], static_cast<uint32_t>(GLSL_PRECISION_MEDIUM));
	// Numbered from slot 1, unlike usedSlots: the flat level is in slot 2, so its bit is 1 and the
	// mask 0x2.
	EXPECT_EQ(sDesc.bit2Slots[0], 0x2u);
	EXPECT_EQ(sDesc.varyingStorageSlots[0], 0x3u);
	EXPECT_EQ(Seen().asFragmentInputs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}, {4, 5}}));
	/* The hardware compile reads the slots' formats from them. */
	EXPECT_EQ(psResult->aui32FlatSlots[0], 0x2u);
	EXPECT_EQ(sBackEnd.sParameters.auOutputKind[0], 0x12u);
	EXPECT_EQ(sBackEnd.sParameters.auOutputKind[1], 0x41u);
	ASSERT_NE(Entry("colour"), nullptr);
	EXPECT_EQ(Entry("level")->registerOffset, 4u);
}

// Checks the vector counts of both tessellation stages. The descriptor is a local object, so the
// pointer to it is taken back at the end.
TEST_F(GLSLPlacementTest, TessellationVectorsAndPerVertexInputs)
{
	UNIFLEX_TESS_DESC sTess{};
	sParameters.psTessDesc = &sTess;
	sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_PATCH_VERTICES] = 32;
	// Value below gives no array length for this input, so the count measures one vertex: a vec3,
	// rounded up to one vector.
	const uint32_t ui32In = Declare("inColour", GLSL_TYPE_VEC3, GLSL_STORAGE_TESS_CONTROL_IN, 0, 32);
	const uint32_t ui32Out = Declare("outColour", GLSL_TYPE_VEC4, GLSL_STORAGE_TESS_CONTROL_OUT, 0, 3);
	const uint32_t ui32Patch = Declare("weight", GLSL_TYPE_FLOAT, GLSL_STORAGE_TESS_CONST_DATA);
	Value(ui32In, 3);
	Value(ui32Out, 4, 3);
	Value(ui32Patch, 1);
	Reference(ui32In, UFREG_TYPE_CONST, 5);
	Reference(ui32Out, UFREG_TYPE_OUTPUT, 0);
	Reference(ui32Patch, UFREG_TYPE_OUTPUT, 12);
	CompileProgram(GLSL_SHADER_TESSELLATION_CONTROL);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	/* vec3 rounds up to a vec4; three vec4 outputs; one float patch. */
	EXPECT_EQ(Seen().aui32Tess[0], 1u);
	EXPECT_EQ(Seen().aui32Tess[1], 3u);
	EXPECT_EQ(Seen().aui32Tess[2], 1u);
	/* A control-point input lives at its register and is listed with
	 * gl_MaxPatchVertices elements. */
	ASSERT_NE(Entry("inColour"), nullptr);
	EXPECT_EQ(Entry("inColour")->registerOffset, 5u);
	EXPECT_EQ(Entry("inColour")->arraySize, 32u);

	/* Evaluation: patch inputs count from 11 extra components. */
	psRegistry->firstMap.clear();
	for (ShaderResourceRecord &sRecord : asReferenced)
	{
		// Drops the control stage's references before the evaluation stage is compiled, so that
		// its values do not add to the counts.
		free(sRecord.pszName);
	}
	asReferenced.clear();
	const uint32_t ui32PatchIn = Declare("weightIn", GLSL_TYPE_VEC4, GLSL_STORAGE_TESS_EVALUATION_CONST);
	Value(ui32PatchIn, 4);
	Reference(ui32PatchIn, UFREG_TYPE_CONST, 2);
	CompileProgram(GLSL_SHADER_TESSELLATION_EVALUATION);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	// Four components plus the eleven make 15, and 15 / 4 leaves three whole vectors.
	EXPECT_EQ(Seen().aui32Tess[2], 3u);
	EXPECT_EQ(Entry("weightIn")->registerOffset, 2u);
	sParameters.psTessDesc = nullptr;
}

// A struct output is split: each member gets a slot, an entry and a range of its own. The second
// compile checks that operands follow the members, not the struct as a whole.
TEST_F(GLSLPlacementTest, VaryingStructMembersTakeTheirOwnSlots)
{
	const uint32_t ui32V = DeclareStruct("V", {{"p", GLSL_TYPE_VEC4, 0}, {"q", GLSL_TYPE_FLOAT, 0}});
	const uint32_t ui32Var = Declare("v", GLSL_TYPE_STRUCT, GLSL_STORAGE_VERTEX_OUT);
	Symbol(ui32Var).sType.ui32NamedTypeId = ui32V;
	// Five components: four for p and one for q.
	Value(ui32Var, 5, 0, GLSL_VALUE_USED | GLSL_VALUE_AGGREGATE);
	MemberValue(ui32Var, ui32V, 0, 0, 4);
	MemberValue(ui32Var, ui32V, 1, 4, 1);
	Reference(ui32Var, UFREG_TYPE_OUTPUT, 8);
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	/* p takes slot 1 at the struct's register, q slot 2 four components on. */
	EXPECT_EQ(Slots(), "0:4:0:8\n1:4:8:17\n2:1:12:17\n");
	const GLSLInterfaceEntry *psEntry = Entry("v");
	ASSERT_NE(psEntry, nullptr);
	EXPECT_EQ(psEntry->ui8Flags, GLSL_ENTRY_PER_MEMBER);
	ASSERT_EQ(psEntry->memberCount, 2u);
	EXPECT_STREQ(psEntry->members[0].pszName, "v.p");
	EXPECT_STREQ(psEntry->members[1].pszName, "v.q");
	// Relative to the start of v's entry, not the output register 12.
	EXPECT_EQ(psEntry->members[1].registerOffset, 4u);
	using Range = std::pair<uint32_t, uint32_t>;
	EXPECT_EQ(Seen().asOutputs, (std::vector<Range>{{8, 12}, {12, 13}}));

	/* With a varying-location table the members' operands move to the
	 * registers of their own slots. */
	int32_t ai32Table[GLSL_PER_SLOT_ENTRIES];
	std::fill(std::begin(ai32Table), std::end(ai32Table), -1);
	ai32Table[0] = 0;
	// The two slots are deliberately not next to each other: a struct moved as one block would put
	// q at 24 instead of 32.
	ai32Table[1] = 20;
	ai32Table[2] = 32;
	sShader.pi32VaryingLocations = ai32Table;
	MainProgram(0);
	asWriter.pop_back();
	// Register 9 is p's second component, and 12 is q.
	for (uint32_t ui32Register : {9u, 12u})
	{
		Append(UFOP_MOV, UFREG_TYPE_IMMEDIATE, 1);
		asWriter.back().sDest.eType = UFREG_TYPE_OUTPUT;
		asWriter.back().sDest.uNum = ui32Register;
	}
	Append(UFOP_RET, UFREG_TYPE_TEMP, 0);
	sSource.endOfMainIndex = static_cast<uint32_t>(asWriter.size());
	for (auto &sEntry : psRegistry->firstMap)
	{
		// The first compile left the records placed. The slot, the placed flag and the members'
		// offsets go back to their initial state, or the second compile would start from the old
		// placement.
		sEntry.second->registerWord1 = GLSL_VALUE_NO_SLOT;
		sEntry.second->flags &= ~GLSL_VALUE_PLACED;
	}
	psRegistry->firstMap[MakeResourceName(ui32Var, false, false) + ".0"]->offset = 0;
	psRegistry->firstMap[MakeResourceName(ui32Var, false, false) + ".1"]->offset = 4;
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	std::vector<uint32_t> aui32Destinations;
	for (const UNIFLEX_INPUT_INST &sInst : sBackEnd.asInstructions)
	{
		if (sInst.eOpCode == UFOP_MOV)
		{
			aui32Destinations.push_back(sInst.sDest.uNum);
		}
	}
	// p moves from 8 to 20, so 9 becomes 21; q moves from 12 to 32.
	EXPECT_EQ(aui32Destinations, (std::vector<uint32_t>{21, 32})) << Slots();
}

// The entries list a once per outer element, but the ranges must join those elements again, so
// four listed members give two ranges.
TEST_F(GLSLPlacementTest, ElementsOfAnArrayMemberFormOneOutputRange)
{
	const uint32_t ui32W = DeclareStruct("W", {{"a", GLSL_TYPE_VEC2, 3}, {"b", GLSL_TYPE_FLOAT, 0}});
	auto *psW = static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable, ui32W));
	/* a is vec2[3][2]: listed as a[0], a[1], a[2]. */
	GLSLFullySpecifiedType &sA = psW->psMembers[0].sVariable.sType;
	sA.pi32ArraySizes = static_cast<int32_t *>(realloc(sA.pi32ArraySizes, 2 * sizeof(int32_t)));
	sA.pi32ArraySizes[1] = 2;
	sA.ui32ArrayDimensionCount = 2;
	const uint32_t ui32Var = Declare("w", GLSL_TYPE_STRUCT, GLSL_STORAGE_VERTEX_OUT);
	Symbol(ui32Var).sType.ui32NamedTypeId = ui32W;
	// Three elements of two vec2s are 12 components, and b adds the thirteenth.
	Value(ui32Var, 13, 0, GLSL_VALUE_USED | GLSL_VALUE_AGGREGATE);
	// One element of a is a vec2[2], hence four components with an array length of 3.
	MemberValue(ui32Var, ui32W, 0, 0, 4, 3);
	MemberValue(ui32Var, ui32W, 1, 12, 1);
	Reference(ui32Var, UFREG_TYPE_OUTPUT, 0);
	CompileProgram(GLSL_SHADER_VERTEX);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	const GLSLInterfaceEntry *psEntry = Entry("w");
	ASSERT_NE(psEntry, nullptr);
	ASSERT_EQ(psEntry->memberCount, 4u);
	EXPECT_STREQ(psEntry->members[2].pszName, "w.a[2]");
	/* w.a[0..2] make one range of three slots; w.b one of its own. */
	using Range = std::pair<uint32_t, uint32_t>;
	EXPECT_EQ(Seen().asOutputs, (std::vector<Range>{{0, 12}, {12, 13}})) << Slots();
}

// Samplers inside a struct have no member records here; their slots are derived from the struct's
// declaration, element after element.
TEST_F(GLSLPlacementTest, StructsHoldingSamplersTakeSlotsPerElement)
{
	const uint32_t ui32M = DeclareStruct(
		"Material",
		{{"tint", GLSL_TYPE_VEC4, 0}, {"albedo", GLSL_TYPE_SAMPLER2D, 0}, {"shadows", GLSL_TYPE_SAMPLERCUBE, 2}});
	const uint32_t ui32Var = Declare("materials", GLSL_TYPE_STRUCT, GLSL_STORAGE_UNIFORM, 0, 2);
	Symbol(ui32Var).sType.ui32NamedTypeId = ui32M;
	// The record counts just the four components of tint, and the container flag says that there
	// are samplers besides.
	Value(ui32Var, 4, 2, GLSL_VALUE_USED | GLSL_VALUE_AGGREGATE | GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER);
	Reference(ui32Var, UFREG_TYPE_CONST, 0);
	CompileProgram(GLSL_SHADER_FRAGMENT);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	/* Three slots per element: a 2D sampler and two cube samplers. */
	const Tables &sSeen = Seen();
	// Two elements of 1 + 2 slots. Index 0 is the first albedo, 1 and 2 its shadows, 3 the second
	// albedo, and 4 and 5 the last shadows.
	ASSERT_EQ(sSeen.asSamplers.size(), 6u);
	EXPECT_EQ(sSeen.asSamplers[0].dimensionClass, 1u);
	EXPECT_EQ(sSeen.asSamplers[1].dimensionClass, 3u);
	EXPECT_EQ(sSeen.asSamplers[5].dimensionClass, 3u);
	const GLSLInterfaceEntry *psEntry = Entry("materials");
	ASSERT_NE(psEntry, nullptr);
	std::string sSamplers;
	for (uint32_t i = 0; i < psEntry->memberCount; i++)
	{
		// Kind 2 picks the sampler members and leaves out tint, whose offset is a constant
		// component.
		if (psEntry->members[i].registerKind == 2)
		{
			sSamplers += std::string(psEntry->members[i].pszName) + "@" +
			             std::to_string(psEntry->members[i].registerOffset) + " ";
		}
	}
	EXPECT_EQ(sSamplers, "materials[0].albedo@0 materials[0].shadows@1 materials[1].albedo@3 "
	                     "materials[1].shadows@4 ");
}

// The sample mask of an appended fragment program is listed as an int uniform although no symbol
// was declared for it.
TEST_F(GLSLPlacementTest, AppendedProgramsSampleMaskIsAUniform)
{
	GLSLAppendedFragmentProgram sAppended{};
	sAppended.bUsesSampleMask = 1;
	sAppended.ui32SampleMaskRegister = 3;
	sShader.psAppendedFragmentProgram = &sAppended;
	sSource.constantComponentCount = 16;
	CompileProgram(GLSL_SHADER_FRAGMENT);
	ASSERT_EQ(psResult->bSuccess, 1) << Log();
	const GLSLInterfaceEntry *psEntry = Entry("gl_KVTBlendSampleMask");
	ASSERT_NE(psEntry, nullptr);
	EXPECT_EQ(psEntry->builtinId, 188);
	EXPECT_EQ(psEntry->storage, static_cast<uint32_t>(GLSL_STORAGE_UNIFORM));
	EXPECT_EQ(psEntry->basicType, static_cast<uint32_t>(GLSL_TYPE_INT));
	// Register 3 starts at component 3 * 4 = 12, within the 16 constant components set above.
	EXPECT_EQ(psEntry->registerOffset, 12u);
	EXPECT_EQ(psEntry->componentCount, 1u);
	sShader.psAppendedFragmentProgram = nullptr;
}

// Calls the placement helpers directly, without a compile, on sizes where rounding and edge cases
// show.
TEST(GLSLPlacementParts, SlotLayoutAndExtent)
{
	GLSLFullySpecifiedType sType{};
	int32_t ai32Sizes[2] = {3, 2};
	const struct
	{
		uint32_t eType;
		// How many entries of ai32Sizes apply: 1 means [3], 2 means [3][2], and 0 ignores the
		// array.
		uint32_t ui32Dims;
		// Slots, components per slot, components in the last slot, and whether values straddle
		// slots. A vec3[3][2] has 18 components: four full slots and 2 in a fifth. A dmat2 takes
		// two slots, as a double counts as two components.
		GLSLSlotLayout sExpected;
	} kCases[] = {
		{GLSL_TYPE_VEC4, 0, {1, 4, 4, false}},   {GLSL_TYPE_FLOAT, 1, {1, 3, 3, false}},
		{GLSL_TYPE_VEC3, 2, {5, 4, 2, true}},    {GLSL_TYPE_DMAT2X2, 0, {2, 4, 4, false}},
		{GLSL_TYPE_MAT3X3, 0, {3, 4, 1, true}},  {GLSL_TYPE_VEC3, 1, {3, 4, 1, true}},
		{GLSL_TYPE_MAT4X4, 0, {4, 4, 4, false}},
	};
	for (const auto &sCase : kCases)
	{
		sType.eTypeSpecifier = sCase.eType;
		sType.ui32ArrayDimensionCount = sCase.ui32Dims;
		sType.pi32ArraySizes = ai32Sizes;
		const GLSLSlotLayout sLayout = ComputeVec4Footprint(sType);
		EXPECT_EQ(sLayout.slots, sCase.sExpected.slots) << sCase.eType;
		EXPECT_EQ(sLayout.componentsPerSlot, sCase.sExpected.componentsPerSlot) << sCase.eType;
		EXPECT_EQ(sLayout.lastSlotComponents, sCase.sExpected.lastSlotComponents) << sCase.eType;
		EXPECT_EQ(sLayout.split, sCase.sExpected.split) << sCase.eType;
	}

	GLSLInterfaceEntry asEntries[3]{};
	// With no entries the extent is still one full vector.
	EXPECT_EQ(ComputeOutputExtent(0, asEntries, false), 4u);
	asEntries[0].storage = GLSL_STORAGE_VERTEX_OUT;
	asEntries[0].registerOffset = 4;
	asEntries[0].componentCount = 3;
	asEntries[0].elementCount = 1;
	asEntries[1].storage = GLSL_STORAGE_VERTEX_OUT;
	asEntries[1].registerOffset = 8;
	asEntries[1].elementCount = 3;
	asEntries[1].elementStride = 2;
	// The first entry ends at 4 + 3 = 7, the second at 8 + 3 * 2 = 14. The larger end counts, and
	// rounding up to a multiple of four gives 16.
	EXPECT_EQ(ComputeOutputExtent(2, asEntries, true), 14u);
	EXPECT_EQ(ComputeOutputExtent(2, asEntries, false), 16u);

	/* Values are read only for the components of the mask; nothing is
	 * written past the destination. */
	const uint32_t aui32Values[4] = {1, 2, 3, 4};
	uint32_t aui32Image[6] = {};
	// Mask 0x5 selects components 0 and 2 of two elements four words apart. The values are read
	// one after another: 1 and 2 go to words 0 and 2, 3 goes to word 4, and the fourth would go to
	// word 6, past the six-word image. It is not written but still counts in the returned 4.
	EXPECT_EQ(ScatterInitialValues(aui32Values, 3, 0x5, 2, 4, aui32Image, 6), 4u);
	EXPECT_EQ(aui32Image[0], 1u);
	EXPECT_EQ(aui32Image[2], 2u);
	EXPECT_EQ(aui32Image[4], 3u);
	EXPECT_EQ(aui32Image[5], 0u);
}

} // namespace
