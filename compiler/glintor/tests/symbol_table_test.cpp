/*
 * Tests the symbol table from ids and scopes up to name lookup, parent tables and the name hash. A
 * fixture gives the tests that use it one zeroed list holding one parentless table, and its
 * TearDown destroys the tables still in that list. Records are malloc'ed here, pass to the table
 * when an add succeeds, and come back through CountingRelease, whose counter shows when the table
 * gives them up. Indexed lookups are held against a plain backward walk over a scope's entries,
 * which serves as the reference answer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "glsl/sema/symbol_table.h"
#include "test_support.h"

namespace {

// Global because the release callback receives just the data pointer and so has no way to reach
// the fixture.
int g_iReleased = 0;

void CountingRelease(void *pvData)
{
	g_iReleased++;
	free(pvData);
}

/* A data record whose first word is its kind, as every symbol record's is. */
uint32_t *NewRecord(uint32_t ui32Kind)
{
	// Two words make the 8 bytes that Add states as the record size; the two must change together.
	uint32_t *pui32Record = static_cast<uint32_t *>(malloc(2 * sizeof(uint32_t)));
	pui32Record[0] = ui32Kind;
	pui32Record[1] = 0;
	return pui32Record;
}

struct SymbolTables : ::testing::Test
{
	// Zeroed memory is a valid empty list. The fixture hands it to FreeSymbolTableList at the end
	// and calls no free on it.
	GLSLSymbolTableList *psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
	GLSLSymbolTable *psTable = nullptr;

	void SetUp() override
	{
		// The previous test's tables release their records in its TearDown, which leaves the
		// counter above zero.
		g_iReleased = 0;
		psTable = CreateSymbolTable(psList, "Program", 4, nullptr);
		ASSERT_NE(psTable, nullptr);
	}
	void TearDown() override
	{
		// In ParentTables the parent took its slot first, so it is destroyed before its child;
		// destroying a child must not need the parent.
		for (uint32_t i = 0; i < psList->ui32Count; i++)
		{
			DestroySymbolTable(psList->ppsSlots[i]);
		}
		FreeSymbolTableList(psList);
	}

	// Adds with redeclaration refused, so a name used twice in one scope fails the test. The
	// failure is not fatal and the caller still gets an id back, normally 0, which finds no
	// symbol.
	uint32_t Add(GLSLSymbolTable *psIn, const char *pszName, uint32_t ui32Kind = 0)
	{
		uint32_t ui32Id = 0;
		EXPECT_TRUE(AddSymbol(psIn, pszName, NewRecord(ui32Kind), 8, false, &ui32Id, CountingRelease)) << pszName;
		return ui32Id;
	}
};

// An id holds the table number, counted from 1, in its top five bits and the entry index in the
// lower 27. The first table is 1 << 27 = 0x08000000, so its second symbol is 0x08000001, and
// 0x10000000 would belong to a second table. No table gets number 0, which leaves id 0 free to
// mean no symbol.
TEST_F(SymbolTables, IdsCarryTableAndIndex)
{
	EXPECT_STREQ(psTable->acName, "Program");
	EXPECT_EQ(psTable->ui32TableId, 0x08000000u);
	const uint32_t ui32First = Add(psTable, "a");
	const uint32_t ui32Second = Add(psTable, "b");
	EXPECT_EQ(ui32First, 0x08000000u);
	EXPECT_EQ(ui32Second, 0x08000001u);
	EXPECT_STREQ(GetSymbolNameById(psTable, ui32Second), "b");

	/* An index at the entry count, or table bits of no known table, find nothing. */
	EXPECT_EQ(FindSymbolEntryById(psTable, 0x08000002u), nullptr);
	EXPECT_EQ(FindSymbolEntryById(psTable, 0x10000000u), nullptr);
	EXPECT_EQ(FindSymbolEntryById(psTable, 0), nullptr);
}

TEST_F(SymbolTables, LongNamesAreCutInTheTableName)
{
	GLSLSymbolTable *psLong = CreateSymbolTable(psList, "A table name that is far too long", 1, nullptr);
	ASSERT_NE(psLong, nullptr);
	// 19 characters are kept, cut in the middle of the word "is", and the result is still
	// terminated.
	EXPECT_STREQ(psLong->acName, "A table name that i");
}

TEST_F(SymbolTables, RedeclarationInOneScope)
{
	const uint32_t ui32Id = Add(psTable, "x");

	uint32_t ui32Again = 0;
	uint32_t *pui32Second = NewRecord(0);
	// A refused add still reports the id of the existing symbol. The new record stays with the
	// caller, hence the free below; the release callback has not run for it, or the count checked
	// further down would be 2.
	EXPECT_FALSE(AddSymbol(psTable, "x", pui32Second, 8, false, &ui32Again, CountingRelease));
	EXPECT_EQ(ui32Again, ui32Id);
	free(pui32Second);

	/* Allowed: same id, one more reference, the second record released at once. */
	EXPECT_TRUE(AddSymbol(psTable, "x", NewRecord(0), 8, true, &ui32Again, CountingRelease));
	EXPECT_EQ(ui32Again, ui32Id);
	EXPECT_EQ(g_iReleased, 1);
	EXPECT_EQ(FindSymbolEntryById(psTable, ui32Id)->ui32RefCount, 2u);

	/* A record of another size cannot share the name. */
	uint32_t *pui32Other = NewRecord(0);
	// Size 4 against the stored 8 is refused even though redeclaration is allowed here, and again
	// the caller keeps the record.
	EXPECT_FALSE(AddSymbol(psTable, "x", pui32Other, 4, true, &ui32Again, CountingRelease));
	free(pui32Other);
	EXPECT_EQ(psTable->ui32EntryCount, 1u);
}

TEST_F(SymbolTables, InnerScopesHideAndPoppedNamesStayReachableById)
{
	const uint32_t ui32Outer = Add(psTable, "x");
	ASSERT_TRUE(PushScope(psTable));
	EXPECT_EQ(psTable->ui32ScopeLevel, 1u);
	const uint32_t ui32Inner = Add(psTable, "x");

	uint32_t ui32Found = 0;
	EXPECT_NE(FindSymbolByName(psTable, "x", &ui32Found, false), nullptr);
	EXPECT_EQ(ui32Found, ui32Inner);

	ASSERT_TRUE(PopScope(psTable));
	// The lookup succeeds before and after the pop, so the id is what tells the two symbols apart.
	FindSymbolByName(psTable, "x", &ui32Found, false);
	EXPECT_EQ(ui32Found, ui32Outer);
	// A pop takes the name out of reach but keeps the entry and its record, so ids stored
	// elsewhere stay usable after the scope has closed.
	EXPECT_NE(GetSymbolDataById(psTable, ui32Inner), nullptr);

	// 99 is a level no scope here has, so the 1 below must have been written by the call. It is
	// the level at which the symbol was added, not the table's present level 0.
	uint32_t ui32Level = 99;
	EXPECT_TRUE(GetSymbolScopeLevelById(psTable, ui32Inner, &ui32Level));
	EXPECT_EQ(ui32Level, 1u);
}

TEST_F(SymbolTables, ScopeMarkers)
{
	const uint32_t ui32Count = psTable->ui32EntryCount;
	// The outermost scope cannot be popped, and the failed attempt must not leave a marker behind.
	EXPECT_FALSE(PopScope(psTable));
	EXPECT_EQ(psTable->ui32EntryCount, ui32Count);

	ASSERT_TRUE(PushScope(psTable));
	ASSERT_TRUE(PushScope(psTable));
	ASSERT_TRUE(PopScope(psTable));
	// Two pushes and one pop append one marker entry each. The number in the name fits the level
	// reached: the first push goes from 0 to 1 and the pop returns from 2 to 1, so both read 001.
	// Markers use up entry indices, so symbol ids are not consecutive across scopes.
	ASSERT_EQ(psTable->ui32EntryCount, ui32Count + 3);
	EXPECT_STREQ(psTable->psEntries[ui32Count].pszName, "@---- ScopeModifer 001 ----@");
	EXPECT_STREQ(psTable->psEntries[ui32Count + 2].pszName, "@---- ScopeModifer 001 ----@");
	EXPECT_EQ(psTable->psEntries[ui32Count].ui32Marker, 1u);

	// Starts at 1 so that the 0 below proves a failed lookup clears the id. Markers sit among the
	// entries with a name, yet a search for that name must not return them.
	uint32_t ui32Id = 1;
	EXPECT_EQ(FindSymbolEntryByName(psTable, "@---- ScopeModifer 001 ----@", &ui32Id, false, true), nullptr);
	EXPECT_EQ(ui32Id, 0u);
}

TEST_F(SymbolTables, ReleasedSymbolsDisappearButTheirDataStays)
{
	const uint32_t ui32Id = Add(psTable, "gone");
	// The symbol has one reference, so one release brings it to zero. From then on it is hidden
	// from lookups by name and by id, and a further release fails.
	EXPECT_TRUE(ReleaseSymbol(psTable, ui32Id));
	EXPECT_EQ(FindSymbolByName(psTable, "gone", nullptr, false), nullptr);
	EXPECT_EQ(GetSymbolDataById(psTable, ui32Id), nullptr);
	EXPECT_FALSE(ReleaseSymbol(psTable, ui32Id));

	DestroySymbolTable(psTable);
	DetachSymbolTable(psList, psTable);
	// One release in total: dropping the last reference and destroying the table must not both
	// free the record. The table was detached as well, so that TearDown does not destroy it again.
	EXPECT_EQ(g_iReleased, 1);
}

// The base name is the part before the first '@'. It must match as a whole: "foobar" and the
// prefixes "f" and "fo" do not count as "foo". A name that begins with '@' has an empty base, so
// "@result_float" does not find "@result_float@0". Passing 0 as the excluded id excludes nothing.
TEST_F(SymbolTables, BaseNameLookups)
{
	const uint32_t ui32Plain = Add(psTable, "foo");
	const uint32_t ui32Overload = Add(psTable, "foo@fn@float");
	Add(psTable, "foobar");
	Add(psTable, "foobar@fn@int");
	Add(psTable, "@result_float@0");

	uint32_t ui32Id = 0;
	/* Newest first; the excluded id is passed over. */
	EXPECT_NE(FindSymbolByBaseName(psTable, "foo", &ui32Id, 0, false), nullptr);
	EXPECT_EQ(ui32Id, ui32Overload);
	FindSymbolByBaseName(psTable, "foo", &ui32Id, ui32Overload, false);
	EXPECT_EQ(ui32Id, ui32Plain);

	EXPECT_EQ(FindSymbolByBaseName(psTable, "f", &ui32Id, 0, false), nullptr);
	EXPECT_EQ(FindSymbolByBaseName(psTable, "fo", &ui32Id, 0, false), nullptr);
	EXPECT_EQ(FindSymbolByBaseName(psTable, "@result_float", &ui32Id, 0, false), nullptr);
	EXPECT_EQ(ui32Id, 0u);
}

/* The newest-first walk the index stands in for, over one scope's entries. */
uint32_t WalkNewestFirst(const GLSLSymbolTable *psTable, int32_t i32Scope, const std::string &sName, bool bBaseName,
                         uint32_t ui32Excluded)
{
	const GLSLScope &sScope = psTable->psScopes[i32Scope];
	// Testing before the decrement lets the unsigned index stop at 0 and copes with an empty
	// scope.
	for (uint32_t i = sScope.ui32HashCount; i-- > 0;)
	{
		const GLSLSymbolEntry &sEntry = psTable->psEntries[sScope.psHashEntries[i].ui32EntryIndex];
		const std::string sEntryName = sEntry.pszName;
		// Without an '@', find returns npos and substr keeps the whole name, so a plain name is
		// its own base.
		const std::string sCompared = bBaseName ? sEntryName.substr(0, sEntryName.find('@')) : sEntryName;
		if (sEntry.ui32RefCount != 0 && sCompared == sName && sEntry.ui32Id != ui32Excluded)
		{
			return sEntry.ui32Id;
		}
	}
	// The same value a failed lookup writes to its id, so hits and misses can be compared
	// directly.
	return 0;
}

/* Past a few entries a scope looks names up through its index; the answers
 * stay those of the walk: newest first, overloads by base name, released
 * entries passed over, and an inner scope hiding an outer one. */
TEST_F(SymbolTables, IndexedScopesAnswerAsTheNewestFirstWalk)
{
	std::vector<uint32_t> aui32Ids;
	// Base names repeat after 700 steps. Two thirds of the symbols carry their own number and are
	// unique, such as n1@fn@1. Plain names come round after 2100 steps, the least common multiple
	// of 3 and 700: i = 3 and i = 2103 both give n3, which is why redeclaration is allowed for
	// them.
	for (uint32_t i = 0; i < 3000; i++)
	{
		const std::string sBase = "n" + std::to_string(i % 700);
		const std::string sName = i % 3 == 0 ? sBase : sBase + "@fn@" + std::to_string(i);
		uint32_t ui32Id = 0;
		ASSERT_TRUE(AddSymbol(psTable, sName.c_str(), NewRecord(0), 8, i % 3 == 0, &ui32Id, CountingRelease)) << sName;
		aui32Ids.push_back(ui32Id);
		// Takes a reference from every eleventh symbol. At i = 0 this is the sole reference of n0,
		// so the scope holds a released entry that lookups must pass over until n0 is added again
		// at i = 2100.
		if (i % 11 == 0)
		{
			ReleaseSymbol(psTable, ui32Id);
		}
	}
	// Runs past 700 on purpose: n700, n707 and n714 were not added, so misses are compared too.
	for (uint32_t i = 0; i < 720; i += 7)
	{
		const std::string sBase = "n" + std::to_string(i);
		// The overload exists for some i only. For 7 the number is 707 and n7@fn@707 was added;
		// for 14 it is 714, a multiple of 3, which was added as plain n14.
		for (const std::string &sName : {sBase, sBase + "@fn@" + std::to_string(i + 700)})
		{
			uint32_t ui32Id = 0;
			FindSymbolEntryByName(psTable, sName.c_str(), &ui32Id, true, false);
			EXPECT_EQ(ui32Id, WalkNewestFirst(psTable, 0, sName, false, 0)) << sName;
		}
		const uint32_t ui32Newest = WalkNewestFirst(psTable, 0, sBase, true, 0);
		uint32_t ui32Id = 0;
		FindSymbolEntryByBaseName(psTable, sBase.c_str(), &ui32Id, true, false, 0);
		EXPECT_EQ(ui32Id, ui32Newest) << sBase;
		// Excluding the newest match forces the lookup on to the next older one with the same base
		// name.
		FindSymbolEntryByBaseName(psTable, sBase.c_str(), &ui32Id, true, false, ui32Newest);
		EXPECT_EQ(ui32Id, WalkNewestFirst(psTable, 0, sBase, true, ui32Newest)) << sBase;
	}

	ASSERT_TRUE(PushScope(psTable));
	// Adds n0, n2 up to n78, so n10 is hidden by the inner scope while n11 must still come from
	// scope 0, and is not found when the search is limited to the current scope.
	for (uint32_t i = 0; i < 40; i++)
	{
		Add(psTable, ("n" + std::to_string(i * 2)).c_str());
	}
	uint32_t ui32Id = 0;
	FindSymbolByName(psTable, "n10", &ui32Id, false);
	EXPECT_EQ(ui32Id, WalkNewestFirst(psTable, psTable->i32CurrentScope, "n10", false, 0));
	FindSymbolByName(psTable, "n11", &ui32Id, false);
	EXPECT_EQ(ui32Id, WalkNewestFirst(psTable, 0, "n11", false, 0));
	EXPECT_EQ(FindSymbolByName(psTable, "n11", &ui32Id, true), nullptr);
	ASSERT_TRUE(PopScope(psTable));
	FindSymbolByName(psTable, "n10", &ui32Id, false);
	EXPECT_EQ(ui32Id, WalkNewestFirst(psTable, 0, "n10", false, 0));
}

/* A program table sees its parent's names; a same-scope lookup reaches the
 * parent only from the global scope when the global level is 0. */
TEST_F(SymbolTables, ParentTables)
{
	const uint32_t ui32BuiltIn = Add(psTable, "gl_Position");
	ASSERT_TRUE(AppendDeclaredVariable(psTable, ui32BuiltIn));

	GLSLSymbolTable *psProgram = CreateSymbolTable(psList, "Program", 4, psTable);
	ASSERT_NE(psProgram, nullptr);
	EXPECT_EQ(psProgram->ui32TableId, 0x10000000u);
	// The child takes over the parent's list of declared variables, and the parent's own list is
	// left empty.
	EXPECT_EQ(psProgram->ui32DeclaredVariableCount, 1u);
	EXPECT_EQ(psTable->ui32DeclaredVariableCount, 0u);
	// Parents go one level deep: a table that has a parent cannot become one.
	EXPECT_EQ(CreateSymbolTable(psList, "Grandchild", 4, psProgram), nullptr);

	uint32_t ui32Id = 0;
	EXPECT_NE(FindSymbolByName(psProgram, "gl_Position", &ui32Id, false), nullptr);
	EXPECT_EQ(ui32Id, ui32BuiltIn);
	// The id carries the parent's table bits, and the lookup through the child follows them there.
	EXPECT_NE(GetSymbolDataById(psProgram, ui32BuiltIn), nullptr);
	EXPECT_EQ(FindSymbolEntryByName(psProgram, "gl_Position", &ui32Id, false, false), nullptr);
	/* At global level 0 a same-scope lookup reaches the parent: a global
	 * redeclaration collides with the built-in. */
	EXPECT_NE(FindSymbolEntryByName(psProgram, "gl_Position", &ui32Id, true, true), nullptr);

	/* With global level 2 and two scopes open, it does not. */
	psProgram->ui32GlobalLevel = 2;
	ASSERT_TRUE(PushScope(psProgram));
	// At level 1, still below the global level of 2, a same-scope lookup reaches the parent; after
	// the second push it no longer does. Without the same-scope limit the parent is found from
	// level 2 as well.
	EXPECT_NE(FindSymbolEntryByName(psProgram, "gl_Position", &ui32Id, true, true), nullptr);
	ASSERT_TRUE(PushScope(psProgram));
	EXPECT_EQ(FindSymbolEntryByName(psProgram, "gl_Position", &ui32Id, true, true), nullptr);
	EXPECT_NE(FindSymbolEntryByName(psProgram, "gl_Position", &ui32Id, false, true), nullptr);

	// Added after the child was created, so the child must consult the parent at lookup time and
	// not a copy of its names.
	Add(psTable, "gl_FragCoord@x");
	EXPECT_NE(FindParentSymbolByBaseName(psProgram, "gl_FragCoord", &ui32Id), nullptr);
	EXPECT_EQ(FindParentSymbolByBaseName(psTable, "gl_FragCoord", &ui32Id), nullptr);
}

// Five bits give 32 table numbers and 0 is kept free, which leaves 31. A 32nd would need 32 << 27,
// which no longer fits in 32 bits. The table at index 5 has number 6; once it is detached, the
// next table gets that number and the slot count stays 31.
TEST_F(SymbolTables, ThirtyOneTablesAtMostAndFreedSlotsAreReused)
{
	GLSLSymbolTable *apsTables[31] = {psTable};
	for (uint32_t i = 1; i < 31; i++)
	{
		apsTables[i] = CreateSymbolTable(psList, "t", 1, nullptr);
		ASSERT_NE(apsTables[i], nullptr) << i;
		EXPECT_EQ(apsTables[i]->ui32TableId, (i + 1) << 27);
	}
	EXPECT_EQ(CreateSymbolTable(psList, "32nd", 1, nullptr), nullptr);

	DetachSymbolTable(psList, apsTables[5]);
	DestroySymbolTable(apsTables[5]);
	GLSLSymbolTable *psReused = CreateSymbolTable(psList, "again", 1, nullptr);
	ASSERT_NE(psReused, nullptr);
	EXPECT_EQ(psReused->ui32TableId, 6u << 27);
	EXPECT_EQ(psList->ui32Count, 31u);
}

TEST_F(SymbolTables, ArraysGrowPastTheirInitialRoom)
{
	/* 4 entries and 128 hash slots at the outermost scope, 16 in a nested one. */
	uint32_t aui32Ids[300];
	for (uint32_t i = 0; i < 150; i++)
	{
		aui32Ids[i] = Add(psTable, ("g" + std::to_string(i)).c_str());
	}
	ASSERT_TRUE(PushScope(psTable));
	// These fill the nested scope well past its smaller room, while the first 150 do the same for
	// the outermost one.
	for (uint32_t i = 150; i < 300; i++)
	{
		aui32Ids[i] = Add(psTable, ("l" + std::to_string(i)).c_str());
	}
	// Makes the scope array grow and leaves the table at level 41, so the lookups below climb over
	// 40 empty scopes before they reach the l and g names.
	for (uint32_t i = 0; i < 40; i++)
	{
		ASSERT_TRUE(PushScope(psTable));
	}
	for (uint32_t i = 0; i < 300; i++)
	{
		uint32_t ui32Id = 0;
		const std::string sName = (i < 150 ? "g" : "l") + std::to_string(i);
		ASSERT_NE(FindSymbolByName(psTable, sName.c_str(), &ui32Id, false), nullptr) << sName;
		EXPECT_EQ(ui32Id, aui32Ids[i]);
	}
	for (uint32_t i = 0; i < 40; i++)
	{
		// The ids 1 to 40 have table number 0 and name no symbol; the list takes them as they are.
		// 64 is the first power of two with room for 40.
		AppendDeclaredVariable(psTable, i + 1);
	}
	EXPECT_EQ(psTable->ui32DeclaredVariableCapacity, 64u);
}

// With the flag set the record's first word must equal the given kind; without it the kind is
// ignored. A wrong kind, id 0 and an index past the end each return null and add one internal
// error, but record no message for the user.
TEST_F(SymbolTables, LookupSymbolCountsMisses)
{
	CompileState sState(0, 110);
	const uint32_t ui32Id = Add(psTable, "v", 5);

	EXPECT_NE(LookupSymbol(&sState.sPrivate, psTable, ui32Id, true, 5), nullptr);
	EXPECT_NE(LookupSymbol(&sState.sPrivate, psTable, ui32Id, false, 0), nullptr);
	EXPECT_EQ(sState.sList.ui32InternalErrorCount, 0u);

	EXPECT_EQ(LookupSymbol(&sState.sPrivate, psTable, ui32Id, true, 0), nullptr);
	EXPECT_EQ(LookupSymbol(&sState.sPrivate, psTable, 0, false, 0), nullptr);
	EXPECT_EQ(LookupSymbol(&sState.sPrivate, psTable, ui32Id + 1, false, 0), nullptr);
	EXPECT_EQ(sState.sList.ui32InternalErrorCount, 3u);
	EXPECT_EQ(sState.sList.ui32MessageCount, 0u);
}

TEST(SymbolNameHash, TakesBytesUnsigned)
{
	// The hash starts at 75383 and for each byte multiplies by 33 and adds it, modulo 2^32. Byte
	// 0xff must add 255, not -1, also where char is signed.
	EXPECT_EQ(SymbolNameHash("", 0), 75383u);
	EXPECT_EQ(SymbolNameHash("a", 1), 75383u * 33u + 97u);
	EXPECT_EQ(SymbolNameHash("\xff", 1), 75383u * 33u + 255u);
	/* Every length, so that each way through the steps of several bytes is
	 * held to the one-byte rule. */
	const char acName[] = "gl_\xfeModelView@Matrix\x80Inverse";
	uint32_t ui32Expected = 75383u;
	// Checks the hash of the first i bytes and then extends the expected value by byte i, from
	// length 0 to the full 28. In the literal above, the letters after \xfe and \x80 must not be
	// hex digits, or they would become part of the escape.
	for (uint32_t i = 0; i <= sizeof(acName) - 1; i++)
	{
		EXPECT_EQ(SymbolNameHash(acName, i), ui32Expected) << "length " << i;
		ui32Expected = ui32Expected * 33u + static_cast<unsigned char>(acName[i]);
	}
}

} // namespace
