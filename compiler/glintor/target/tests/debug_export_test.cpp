/* The export of a kernel's debug entries through the module conversion: a
 * hand-written module whose compile unit, variables and functions show the
 * export's rules one each, and what a conversion without debug information
 * leaves. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "target/tests/debug_record_support.h"
#include "target/tests/glintor_pass_fixture.h"

namespace
{

/* k calls `plain`, which has no debug information, and then `helper`,
 * which reads two constant arrays, of words and of bytes. w is
 * held twice by one value, c (of the enumeration, whose one enumerator has
 * no name) only by a constant; the producer text is empty. */
const char *const g_module = R"(
@table = addrspace(2) constant [2 x i32] [i32 4, i32 9], !dbg !40
@bytes = addrspace(2) constant [4 x i8] c"\01\02\03\04", !dbg !45

define spir_kernel void @k(i32 addrspace(1)* %out, i32 %n) !dbg !10 {
  %a = add i32 %n, 1
  call void @plain(i32 addrspace(1)* %out, i32 %a)
  call void @helper(i32 addrspace(1)* %out, i32 %a), !dbg !11
  ret void, !dbg !11
}

define void @plain(i32 addrspace(1)* %out, i32 %v) {
  store i32 %v, i32 addrspace(1)* %out
  ret void
}

define void @helper(i32 addrspace(1)* %out, i32 %v) !dbg !20 {
  %p = getelementptr [2 x i32], [2 x i32] addrspace(2)* @table, i32 0, i32 1
  %t = load i32, i32 addrspace(2)* %p
  %b = getelementptr [4 x i8], [4 x i8] addrspace(2)* @bytes, i32 0, i32 2
  %byte = load i8, i8 addrspace(2)* %b
  %wide = zext i8 %byte to i32
  %sum = add i32 %t, %wide
  %w = mul i32 %v, %sum
  call void @llvm.dbg.value(metadata i32 %w, metadata !23, metadata !DIExpression()), !dbg !21
  call void @llvm.dbg.value(metadata i32 %w, metadata !23, metadata !DIExpression()), !dbg !21
  call void @llvm.dbg.value(metadata i32 5, metadata !24, metadata !DIExpression()), !dbg !21
  store i32 %w, i32 addrspace(1)* %out, !dbg !21
  ret void, !dbg !21
}

declare void @llvm.dbg.value(metadata, metadata, metadata)

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!30}
!opencl.ocl.version = !{!31}
!30 = !{i32 2, !"Debug Info Version", i32 3}
!31 = !{i32 1, i32 2}
!0 = distinct !DICompileUnit(language: DW_LANG_OpenCL, file: !1, producer: "", emissionKind: FullDebug, enums: !2, globals: !44)
!1 = !DIFile(filename: "k.cl", directory: "/src")
!2 = !{!3}
!3 = !DICompositeType(tag: DW_TAG_enumeration_type, name: "e", file: !1, line: 2, baseType: !6, size: 32, elements: !4)
!4 = !{!5}
!5 = !DIEnumerator(name: "", value: 7)
!6 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!7 = !DISubroutineType(types: !{null})
!10 = distinct !DISubprogram(name: "k", scope: !1, file: !1, line: 3, type: !7, spFlags: DISPFlagDefinition, unit: !0)
!11 = !DILocation(line: 4, column: 3, scope: !10)
!20 = distinct !DISubprogram(name: "helper", scope: !1, file: !1, line: 8, type: !7, spFlags: DISPFlagDefinition, unit: !0)
!21 = !DILocation(line: 9, column: 3, scope: !20)
!23 = !DILocalVariable(name: "w", scope: !20, file: !1, line: 9, type: !6)
!24 = !DILocalVariable(name: "c", scope: !20, file: !1, line: 10, type: !3)
!40 = !DIGlobalVariableExpression(var: !41, expr: !DIExpression())
!41 = distinct !DIGlobalVariable(name: "table", scope: !0, file: !1, line: 1, type: !42, isLocal: false, isDefinition: true)
!42 = !DICompositeType(tag: DW_TAG_array_type, baseType: !6, size: 64, elements: !43)
!43 = !{!DISubrange(count: 2)}
!44 = !{!40, !45}
!45 = !DIGlobalVariableExpression(var: !46, expr: !DIExpression())
!46 = distinct !DIGlobalVariable(name: "bytes", scope: !0, file: !1, line: 1, type: !47, isLocal: false, isDefinition: true)
!47 = !DICompositeType(tag: DW_TAG_array_type, baseType: !48, size: 32, elements: !49)
!48 = !DIBasicType(name: "char", size: 8, encoding: DW_ATE_signed_char)
!49 = !{!DISubrange(count: 4)}
)";

/* The scope id of each input instruction, and the function it belongs
 * to, named by the label that opens each function's instructions. */
std::vector<std::pair<std::string, uint32_t>> ScopeIdsByFunction(const UNIFLEX_INPUT_INST *program)
{
	std::vector<std::pair<std::string, uint32_t>> ids;
	std::string function;
	int functions = 0;
	for (const UNIFLEX_INPUT_INST *inst = program; inst != nullptr; inst = inst->psNext)
	{
		if (inst->eOpCode == UFOP_LABEL)
		{
			function = "function " + std::to_string(functions++);
		}
		ids.push_back({function, inst->uSrcPos2});
	}
	return ids;
}

TEST_F(GlintorPassTest, DebugRecordsOfAKernelAndItsCallees)
{
	analyses.target->writerOptions.debugInformation = 1;
	Run(g_module);
	ASSERT_EQ(output.ui32RecordCount, 1u);
	const ComputeKernelRecord &record = output.psRecords[0];
	ASSERT_NE(record.psProgram, nullptr);
	ASSERT_NE(record.ppsDebugEntries, nullptr);
	const UNIFLEX_DIE *first = *record.ppsDebugEntries;
	const std::string records = PrintDebugRecords(first);
	ASSERT_EQ(CheckDebugRecords(first), "") << records;

	/* An empty producer text gives no producer attribute. */
	EXPECT_EQ(FindDebugAttribute(first, 0x25), nullptr) << records;
	EXPECT_EQ(DebugStringOf(first, 0x03), "k.cl");
	EXPECT_EQ(DebugStringOf(first, 0x1b), "/src");
	/* An enumerator without a name still has its name attribute. */
	const auto enumerators = FindDebugRecords(first, 0x28);
	ASSERT_EQ(enumerators.size(), 1u) << records;
	ASSERT_NE(FindDebugAttribute(enumerators[0], 0x03), nullptr) << records;
	EXPECT_EQ(DebugStringOf(enumerators[0], 0x03), "");
	EXPECT_EQ(FindDebugAttribute(enumerators[0], 0x1c)->u.uValue, 7u);

	/* Held twice by one value: one location. Held only by a constant: none. */
	const auto w = FindDebugRecords(first, 0x34, "w");
	const auto c = FindDebugRecords(first, 0x34, "c");
	ASSERT_EQ(w.size(), 1u) << records;
	ASSERT_EQ(c.size(), 1u) << records;
	uint32_t locations = 0;
	for (const UNIFLEX_DIE_ATTR *a = w[0]->psAttributes; a != nullptr; a = a->psNext)
	{
		locations += a->uAttribute == 0x02 ? 1 : 0;
	}
	EXPECT_EQ(locations, 1u) << records;
	EXPECT_EQ(FindDebugAttribute(w[0], 0x02)->eForm, UNIFLEX_DIE_ATTR_FORM_REGISTER);
	EXPECT_EQ(FindDebugAttribute(c[0], 0x02), nullptr) << records;

	/* The kernel's globals: an array of words steps by one element (no
	 * stride), and it lives in the program's constant data, where the
	 * writer put its words. */
	const auto table = FindDebugRecords(first, 0x34, "table");
	ASSERT_EQ(table.size(), 1u) << records;
	const UNIFLEX_DIE *array = FindDebugRecord(first, FindDebugAttribute(table[0], 0x49)->u.uValue);
	ASSERT_NE(array, nullptr);
	EXPECT_EQ(array->uTag, 0x01u);
	EXPECT_EQ(FindDebugAttribute(array, 0x2e), nullptr) << records;
	/* An array of bytes takes a register word per element: it steps by 32
	 * bits. */
	const auto bytes = FindDebugRecords(first, 0x34, "bytes");
	ASSERT_EQ(bytes.size(), 1u) << records;
	const UNIFLEX_DIE *byteArray = FindDebugRecord(first, FindDebugAttribute(bytes[0], 0x49)->u.uValue);
	ASSERT_NE(byteArray, nullptr);
	ASSERT_NE(FindDebugAttribute(byteArray, 0x2e), nullptr) << records;
	EXPECT_EQ(FindDebugAttribute(byteArray, 0x2e)->u.uValue, 32u) << records;
	const UNIFLEX_DIE_ATTR *data = FindDebugAttribute(table[0], 0x02);
	ASSERT_NE(data, nullptr) << records;
	EXPECT_EQ(data->eForm, UNIFLEX_DIE_ATTR_FORM_REGISTER);
	EXPECT_EQ(data->u.sRegister.sRegister.uArrayTag, 18u) << records;
	EXPECT_EQ(data->u.sRegister.uCount, 2u);

	/* Both subprograms have their entry label; the kernel's is the current
	 * function's. */
	const auto kernel = FindDebugRecords(first, 0x2e, "k");
	const auto helper = FindDebugRecords(first, 0x2e, "helper");
	ASSERT_EQ(kernel.size(), 1u) << records;
	ASSERT_EQ(helper.size(), 1u) << records;
	EXPECT_EQ(FindDebugAttribute(kernel[0], 0x52)->u.uValue, 0xFFFFFFFFu);
	ASSERT_NE(FindDebugAttribute(helper[0], 0x52), nullptr) << records;
	EXPECT_NE(FindDebugAttribute(helper[0], 0x52)->u.uValue, 0xFFFFFFFFu);

	/* Scope ids: the kernel's instructions before its first located one
	 * take its scope; `plain` has none, and the filling back from helper's
	 * first located instruction stops at plain's return. */
	std::map<std::string, std::set<uint32_t>> scopes;
	for (const auto &[function, id] : ScopeIdsByFunction(record.psProgram))
	{
		scopes[function].insert(id);
	}
	const std::map<std::string, std::set<uint32_t>> expected = {
		{"function 0", {kernel[0]->uIndex}},
		{"function 1", {0}},
		{"function 2", {helper[0]->uIndex}},
	};
	EXPECT_EQ(scopes, expected) << PrintProgram(record.psProgram);
}

/* Two kernels that share a callee: each record gets a list of its own,
 * made afresh, holding its own kernel and the shared callee. */
TEST_F(GlintorPassTest, EachKernelGetsItsOwnDebugRecords)
{
	std::string text = g_module;
	text.insert(text.find("declare void @llvm.dbg.value"), R"(
define spir_kernel void @k2(i32 addrspace(1)* %out) !dbg !50 {
  call void @helper(i32 addrspace(1)* %out, i32 3), !dbg !51
  ret void, !dbg !51
}
)");
	text += "!50 = distinct !DISubprogram(name: \"k2\", scope: !1, file: !1, line: 20, type: !7, spFlags: "
			"DISPFlagDefinition, unit: !0)\n!51 = !DILocation(line: 21, scope: !50)\n";
	analyses.target->writerOptions.debugInformation = 1;
	Run(text.c_str());
	ASSERT_EQ(output.ui32RecordCount, 2u);
	std::set<const UNIFLEX_DIE *> seen;
	for (const char *name : {"k", "k2"})
	{
		SCOPED_TRACE(name);
		const ComputeKernelRecord *record = RecordNamed(name);
		ASSERT_NE(record, nullptr);
		ASSERT_NE(record->ppsDebugEntries, nullptr);
		const UNIFLEX_DIE *first = *record->ppsDebugEntries;
		const std::string records = PrintDebugRecords(first);
		EXPECT_EQ(CheckDebugRecords(first), "") << records;
		EXPECT_EQ(FindDebugRecords(first, 0x2e, name).size(), 1u) << records;
		EXPECT_EQ(FindDebugRecords(first, 0x2e, std::string(name) == "k" ? "k2" : "k").size(), 0u) << records;
		EXPECT_EQ(FindDebugRecords(first, 0x2e, "helper").size(), 1u) << records;
		EXPECT_EQ(FindDebugRecords(first, 0x34, "w").size(), 1u) << records;
		for (const UNIFLEX_DIE *die = first; die != nullptr; die = die->psNext)
		{
			EXPECT_TRUE(seen.insert(die).second) << "a record in two lists";
		}
		uint32_t scoped = 0;
		EXPECT_EQ(CheckScopeIds(record->psProgram, first, scoped), "") << records;
		EXPECT_GT(scoped, 0u);
	}
}

/* A shader's record, the caller's own, takes its list, and
 * GLSLFreeComputeKernel releases it with the record (the fixture's release
 * goes through it; the leak checker sees anything left). */
TEST_F(GlintorPassTest, AShaderRecordTakesItsDebugRecords)
{
	analyses.target->writerOptions.debugInformation = 1;
	output.psRecords = static_cast<ComputeKernelRecord *>(std::calloc(1, sizeof(ComputeKernelRecord)));
	Run(R"(
define void @glsl_main() !dbg !10 {
  ret void, !dbg !11
}
!glsl.shader_type = !{!20}
!20 = !{!"Vertex"}
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!30}
!30 = !{i32 2, !"Debug Info Version", i32 3}
!0 = distinct !DICompileUnit(language: DW_LANG_C, file: !1, producer: "glsl", emissionKind: FullDebug)
!1 = !DIFile(filename: "s.vert", directory: "")
!7 = !DISubroutineType(types: !{null})
!10 = distinct !DISubprogram(name: "main", scope: !1, file: !1, line: 1, type: !7, spFlags: DISPFlagDefinition, unit: !0)
!11 = !DILocation(line: 2, scope: !10)
)",
	    false);
	ASSERT_EQ(output.ui32RecordCount, 1u);
	const ComputeKernelRecord &record = output.psRecords[0];
	ASSERT_NE(record.ppsDebugEntries, nullptr);
	const UNIFLEX_DIE *first = *record.ppsDebugEntries;
	const std::string records = PrintDebugRecords(first);
	EXPECT_EQ(CheckDebugRecords(first), "") << records;
	EXPECT_EQ(DebugStringOf(first, 0x25), "main") << records;
	EXPECT_EQ(FindDebugAttribute(first, 0x1b), nullptr) << "an empty directory is left out";
	const auto main = FindDebugRecords(first, 0x2e, "main");
	ASSERT_EQ(main.size(), 1u) << records;
	for (const UNIFLEX_INPUT_INST *inst = record.psProgram; inst != nullptr; inst = inst->psNext)
	{
		EXPECT_EQ(inst->uSrcPos2, main[0]->uIndex) << PrintProgram(record.psProgram);
	}
}

/* Without debug information asked for, the same module gets no list and
 * its instructions no scope ids. */
TEST_F(GlintorPassTest, NoDebugRecordsUnlessAskedFor)
{
	Run(g_module);
	ASSERT_EQ(output.ui32RecordCount, 1u);
	const ComputeKernelRecord &record = output.psRecords[0];
	ASSERT_NE(record.psProgram, nullptr);
	EXPECT_EQ(record.ppsDebugEntries, nullptr);
	for (const UNIFLEX_INPUT_INST *inst = record.psProgram; inst != nullptr; inst = inst->psNext)
	{
		EXPECT_EQ(inst->uSrcPos2, 0u);
	}
}

} // namespace
