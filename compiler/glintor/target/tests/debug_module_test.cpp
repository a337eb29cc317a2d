/* The module's debug entries from clang-14 output of small OpenCL C
 * kernels (compiled with -g for a host triple, whose variable expressions are
 * empty, and stripped of what the builder does not read) and from a few
 * hand-written modules for the cases clang does not produce. */
#include <gtest/gtest.h>

#include <llvm/Analysis/CallGraph.h>
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/pointer_info.h"
#include "target/debuginfo/debug_builder.h"
#include "target/tests/ir_test_support.h"

using namespace llvm;

namespace
{

/* enum mode { OFF = -1, ON = 2 };
 * struct cf { char c; float f; };
 * global int counter = 0;
 * int scale(int x, global int *t) { int y = x * *t; t[1] = y; return y; }
 * kernel void k(global int *out, struct cf s, enum mode m) {
 *   out[0] = scale(s.c, out) + scale(m, out + 4) + counter;
 * }
 * at -O2: scale is inlined twice into k. */
const char *const g_inlinedTwice = R"(
%struct.cf = type { i8, float }
@counter = global i32 0, align 4, !dbg !0
define i32 @scale(i32 %0, i32* %1) !dbg !19 {
  call void @llvm.dbg.value(metadata i32 %0, metadata !24, metadata !DIExpression()), !dbg !27
  call void @llvm.dbg.value(metadata i32* %1, metadata !25, metadata !DIExpression()), !dbg !27
  %3 = load i32, i32* %1, align 4, !dbg !28
  %4 = mul nsw i32 %3, %0, !dbg !33
  call void @llvm.dbg.value(metadata i32 %4, metadata !26, metadata !DIExpression()), !dbg !27
  %5 = getelementptr inbounds i32, i32* %1, i64 1, !dbg !34
  store i32 %4, i32* %5, align 4, !dbg !35
  ret i32 %4, !dbg !36
}
declare void @llvm.dbg.declare(metadata, metadata, metadata)
define spir_kernel void @k(i32* %0, %struct.cf* byval(%struct.cf) align 4 %1, i32 %2) !dbg !37 {
  call void @llvm.dbg.value(metadata i32* %0, metadata !47, metadata !DIExpression()), !dbg !54
  call void @llvm.dbg.declare(metadata %struct.cf* %1, metadata !48, metadata !DIExpression()), !dbg !55
  call void @llvm.dbg.value(metadata i32 %2, metadata !49, metadata !DIExpression()), !dbg !54
  %4 = getelementptr inbounds %struct.cf, %struct.cf* %1, i64 0, i32 0, !dbg !56
  %5 = load i8, i8* %4, align 4, !dbg !56
  %6 = sext i8 %5 to i32, !dbg !60
  call void @llvm.dbg.value(metadata i32 %6, metadata !24, metadata !DIExpression()), !dbg !61
  call void @llvm.dbg.value(metadata i32* %0, metadata !25, metadata !DIExpression()), !dbg !61
  %7 = load i32, i32* %0, align 4, !dbg !63
  %8 = mul nsw i32 %7, %6, !dbg !64
  call void @llvm.dbg.value(metadata i32 %8, metadata !26, metadata !DIExpression()), !dbg !61
  %9 = getelementptr inbounds i32, i32* %0, i64 1, !dbg !65
  store i32 %8, i32* %9, align 4, !dbg !66
  %10 = getelementptr inbounds i32, i32* %0, i64 4, !dbg !67
  call void @llvm.dbg.value(metadata i32 %2, metadata !24, metadata !DIExpression()), !dbg !68
  call void @llvm.dbg.value(metadata i32* %10, metadata !25, metadata !DIExpression()), !dbg !68
  %11 = load i32, i32* %10, align 4, !dbg !70
  %12 = mul nsw i32 %11, %2, !dbg !71
  call void @llvm.dbg.value(metadata i32 %12, metadata !26, metadata !DIExpression()), !dbg !68
  %13 = getelementptr inbounds i32, i32* %0, i64 5, !dbg !72
  store i32 %12, i32* %13, align 4, !dbg !73
  %14 = add nsw i32 %12, %8, !dbg !74
  %15 = load i32, i32* @counter, align 4, !dbg !75
  %16 = add nsw i32 %14, %15, !dbg !76
  store i32 %16, i32* %0, align 4, !dbg !77
  ret void, !dbg !78
}
declare void @llvm.dbg.value(metadata, metadata, metadata)
!llvm.dbg.cu = !{!2}
!0 = !DIGlobalVariableExpression(var: !1, expr: !DIExpression())
!1 = distinct !DIGlobalVariable(name: "counter", scope: !2, file: !3, line: 3, type: !6, isLocal: false, isDefinition: true)
!2 = distinct !DICompileUnit(language: DW_LANG_OpenCL, file: !3, producer: "clang", isOptimized: true, runtimeVersion: 0, emissionKind: FullDebug, enums: !4, globals: !10, splitDebugInlining: false, nameTableKind: None)
!3 = !DIFile(filename: "k.cl", directory: "/src")
!4 = !{!5}
!5 = !DICompositeType(tag: DW_TAG_enumeration_type, name: "mode", file: !3, line: 1, baseType: !6, size: 32, elements: !7)
!6 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!7 = !{!8, !9}
!8 = !DIEnumerator(name: "OFF", value: -1)
!9 = !DIEnumerator(name: "ON", value: 2)
!10 = !{!0}
!19 = distinct !DISubprogram(name: "scale", scope: !3, file: !3, line: 4, type: !20, scopeLine: 4, flags: DIFlagPrototyped | DIFlagAllCallsDescribed, spFlags: DISPFlagDefinition | DISPFlagOptimized, unit: !2, retainedNodes: !23)
!20 = !DISubroutineType(types: !21)
!21 = !{!6, !6, !22}
!22 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !6, size: 64)
!23 = !{!24, !25, !26}
!24 = !DILocalVariable(name: "x", arg: 1, scope: !19, file: !3, line: 4, type: !6)
!25 = !DILocalVariable(name: "t", arg: 2, scope: !19, file: !3, line: 4, type: !22)
!26 = !DILocalVariable(name: "y", scope: !19, file: !3, line: 4, type: !6)
!27 = !DILocation(line: 0, scope: !19)
!28 = !DILocation(line: 4, column: 47, scope: !19)
!33 = !DILocation(line: 4, column: 45, scope: !19)
!34 = !DILocation(line: 4, column: 51, scope: !19)
!35 = !DILocation(line: 4, column: 56, scope: !19)
!36 = !DILocation(line: 4, column: 61, scope: !19)
!37 = distinct !DISubprogram(name: "k", scope: !3, file: !3, line: 5, type: !38, scopeLine: 5, flags: DIFlagPrototyped | DIFlagAllCallsDescribed, spFlags: DISPFlagDefinition | DISPFlagOptimized, unit: !2, retainedNodes: !46)
!38 = !DISubroutineType(cc: DW_CC_LLVM_OpenCLKernel, types: !39)
!39 = !{null, !22, !40, !5}
!40 = distinct !DICompositeType(tag: DW_TAG_structure_type, name: "cf", file: !3, line: 2, size: 64, elements: !41)
!41 = !{!42, !44}
!42 = !DIDerivedType(tag: DW_TAG_member, name: "c", scope: !40, file: !3, line: 2, baseType: !43, size: 8)
!43 = !DIBasicType(name: "char", size: 8, encoding: DW_ATE_signed_char)
!44 = !DIDerivedType(tag: DW_TAG_member, name: "f", scope: !40, file: !3, line: 2, baseType: !45, size: 32, offset: 32)
!45 = !DIBasicType(name: "float", size: 32, encoding: DW_ATE_float)
!46 = !{!47, !48, !49}
!47 = !DILocalVariable(name: "out", arg: 1, scope: !37, file: !3, line: 5, type: !22)
!48 = !DILocalVariable(name: "s", arg: 2, scope: !37, file: !3, line: 5, type: !40)
!49 = !DILocalVariable(name: "m", arg: 3, scope: !37, file: !3, line: 5, type: !5)
!54 = !DILocation(line: 0, scope: !37)
!55 = !DILocation(line: 5, column: 42, scope: !37)
!56 = !DILocation(line: 6, column: 20, scope: !37)
!60 = !DILocation(line: 6, column: 18, scope: !37)
!61 = !DILocation(line: 0, scope: !19, inlinedAt: !62)
!62 = distinct !DILocation(line: 6, column: 12, scope: !37)
!63 = !DILocation(line: 4, column: 47, scope: !19, inlinedAt: !62)
!64 = !DILocation(line: 4, column: 45, scope: !19, inlinedAt: !62)
!65 = !DILocation(line: 4, column: 51, scope: !19, inlinedAt: !62)
!66 = !DILocation(line: 4, column: 56, scope: !19, inlinedAt: !62)
!67 = !DILocation(line: 6, column: 43, scope: !37)
!68 = !DILocation(line: 0, scope: !19, inlinedAt: !69)
!69 = distinct !DILocation(line: 6, column: 30, scope: !37)
!70 = !DILocation(line: 4, column: 47, scope: !19, inlinedAt: !69)
!71 = !DILocation(line: 4, column: 45, scope: !19, inlinedAt: !69)
!72 = !DILocation(line: 4, column: 51, scope: !19, inlinedAt: !69)
!73 = !DILocation(line: 4, column: 56, scope: !19, inlinedAt: !69)
!74 = !DILocation(line: 6, column: 28, scope: !37)
!75 = !DILocation(line: 6, column: 50, scope: !37)
!76 = !DILocation(line: 6, column: 48, scope: !37)
!77 = !DILocation(line: 6, column: 10, scope: !37)
!78 = !DILocation(line: 7, column: 1, scope: !37)
!llvm.module.flags = !{!99}
!99 = !{i32 2, !"Debug Info Version", i32 3}
)";

/* kernel void b(global int *out, int n) {
 *   int a = n;
 *   if (n > 1) { int z = a + 1; out[0] = z; }
 * }
 * at -O0: no variable is retained, every one has its llvm.dbg.declare. */
const char *const g_blocks = R"(
define spir_kernel void @b(i32* %0, i32 %1) !dbg !11 {
  %3 = alloca i32*, align 8
  %4 = alloca i32, align 4
  %5 = alloca i32, align 4
  %6 = alloca i32, align 4
  store i32* %0, i32** %3, align 8
  call void @llvm.dbg.declare(metadata i32** %3, metadata !21, metadata !DIExpression()), !dbg !22
  store i32 %1, i32* %4, align 4
  call void @llvm.dbg.declare(metadata i32* %4, metadata !23, metadata !DIExpression()), !dbg !24
  call void @llvm.dbg.declare(metadata i32* %5, metadata !25, metadata !DIExpression()), !dbg !26
  %7 = load i32, i32* %4, align 4, !dbg !27
  store i32 %7, i32* %5, align 4, !dbg !26
  %8 = load i32, i32* %4, align 4, !dbg !28
  %9 = icmp sgt i32 %8, 1, !dbg !30
  br i1 %9, label %10, label %16, !dbg !31
10:
  call void @llvm.dbg.declare(metadata i32* %6, metadata !32, metadata !DIExpression()), !dbg !34
  %11 = load i32, i32* %5, align 4, !dbg !35
  %12 = add nsw i32 %11, 1, !dbg !36
  store i32 %12, i32* %6, align 4, !dbg !34
  %13 = load i32, i32* %6, align 4, !dbg !37
  %14 = load i32*, i32** %3, align 8, !dbg !38
  %15 = getelementptr inbounds i32, i32* %14, i64 0, !dbg !38
  store i32 %13, i32* %15, align 4, !dbg !39
  br label %16, !dbg !40
16:
  ret void, !dbg !41
}
declare void @llvm.dbg.declare(metadata, metadata, metadata)
!llvm.dbg.cu = !{!0}
!0 = distinct !DICompileUnit(language: DW_LANG_OpenCL, file: !1, producer: "clang", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug, splitDebugInlining: false, nameTableKind: None)
!1 = !DIFile(filename: "b.cl", directory: "/src")
!11 = distinct !DISubprogram(name: "b", scope: !1, file: !1, line: 1, type: !12, scopeLine: 1, flags: DIFlagPrototyped, spFlags: DISPFlagDefinition, unit: !0, retainedNodes: !16)
!12 = !DISubroutineType(cc: DW_CC_LLVM_OpenCLKernel, types: !13)
!13 = !{null, !14, !15}
!14 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !15, size: 64)
!15 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!16 = !{}
!21 = !DILocalVariable(name: "out", arg: 1, scope: !11, file: !1, line: 1, type: !14)
!22 = !DILocation(line: 1, column: 27, scope: !11)
!23 = !DILocalVariable(name: "n", arg: 2, scope: !11, file: !1, line: 1, type: !15)
!24 = !DILocation(line: 1, column: 36, scope: !11)
!25 = !DILocalVariable(name: "a", scope: !11, file: !1, line: 2, type: !15)
!26 = !DILocation(line: 2, column: 7, scope: !11)
!27 = !DILocation(line: 2, column: 11, scope: !11)
!28 = !DILocation(line: 3, column: 7, scope: !29)
!29 = distinct !DILexicalBlock(scope: !11, file: !1, line: 3, column: 7)
!30 = !DILocation(line: 3, column: 9, scope: !29)
!31 = !DILocation(line: 3, column: 7, scope: !11)
!32 = !DILocalVariable(name: "z", scope: !33, file: !1, line: 3, type: !15)
!33 = distinct !DILexicalBlock(scope: !29, file: !1, line: 3, column: 14)
!34 = !DILocation(line: 3, column: 20, scope: !33)
!35 = !DILocation(line: 3, column: 24, scope: !33)
!36 = !DILocation(line: 3, column: 26, scope: !33)
!37 = !DILocation(line: 3, column: 40, scope: !33)
!38 = !DILocation(line: 3, column: 31, scope: !33)
!39 = !DILocation(line: 3, column: 38, scope: !33)
!40 = !DILocation(line: 3, column: 43, scope: !33)
!41 = !DILocation(line: 4, column: 1, scope: !11)
!llvm.module.flags = !{!99}
!99 = !{i32 2, !"Debug Info Version", i32 3}
)";

/* What clang leaves out: a variable held only by constants, two addresses of
 * one variable, expressions (and the address-space mark of the SPIR
 * targets, alone and with more), an anonymous namespace, a linkage name with
 * the no-mangling mark, a member function declared in a structure, and a
 * declaration that lists its parameters. */
const char *const g_edges = R"(
define internal void @f() !dbg !10 {
  %a = alloca i32
  %b = alloca i32
  call void @llvm.dbg.value(metadata i32 7, metadata !20, metadata !DIExpression()), !dbg !30
  call void @llvm.dbg.declare(metadata i32* %a, metadata !21, metadata !DIExpression()), !dbg !30
  call void @llvm.dbg.declare(metadata i32* %b, metadata !21, metadata !DIExpression()), !dbg !30
  call void @llvm.dbg.declare(metadata i32* %b, metadata !22, metadata !DIExpression(DW_OP_plus_uconst, 4)), !dbg !30
  call void @llvm.dbg.declare(metadata i32* %a, metadata !23, metadata !DIExpression(DW_OP_constu, 0, DW_OP_swap, DW_OP_xderef)), !dbg !30
  call void @llvm.dbg.declare(metadata i32* %a, metadata !24, metadata !DIExpression(DW_OP_constu, 1, DW_OP_swap, DW_OP_xderef)), !dbg !30
  call void @llvm.dbg.value(metadata i32 1, metadata !25, metadata !DIExpression(DW_OP_constu, 0, DW_OP_swap, DW_OP_xderef, DW_OP_LLVM_fragment, 0, 16)), !dbg !30
  ret void
}
define void @h() !dbg !40 {
  ret void
}
declare void @llvm.dbg.declare(metadata, metadata, metadata)
declare void @llvm.dbg.value(metadata, metadata, metadata)

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!99}
!99 = !{i32 2, !"Debug Info Version", i32 3}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, producer: "hand", emissionKind: FullDebug)
!1 = !DIFile(filename: "e.c", directory: "/src")
!5 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!10 = distinct !DISubprogram(name: "f", linkageName: "\01_f", scope: !12, file: !1, line: 2, type: !11, spFlags: DISPFlagDefinition | DISPFlagLocalToUnit, unit: !0)
!11 = !DISubroutineType(types: !{null})
!12 = !DINamespace(scope: null)
!20 = !DILocalVariable(name: "c", scope: !10, file: !1, line: 3, type: !5)
!21 = !DILocalVariable(name: "d", scope: !10, file: !1, line: 4, type: !5)
!22 = !DILocalVariable(name: "e", scope: !10, file: !1, line: 5, type: !5)
!23 = !DILocalVariable(name: "s", scope: !10, file: !1, line: 6, type: !5)
!24 = !DILocalVariable(name: "t", scope: !10, file: !1, line: 6, type: !5)
!25 = !DILocalVariable(name: "u", scope: !10, file: !1, line: 6, type: !5)
!30 = !DILocation(line: 3, scope: !10)
!40 = distinct !DISubprogram(name: "h", scope: !41, file: !1, line: 9, type: !43, spFlags: DISPFlagDefinition, unit: !0, declaration: !42)
!41 = distinct !DICompositeType(tag: DW_TAG_structure_type, name: "S", file: !1, line: 8, size: 32, elements: !{!42})
!42 = !DISubprogram(name: "h", scope: !41, file: !1, line: 8, type: !43, spFlags: 0)
!43 = !DISubroutineType(types: !{!5, !5, !5})
)";

// Fixture that parses a piece of IR text, runs the debug builder over it once and lets a test walk
// the entry tree that comes out. Build must come first in each test, since the lookups below read
// the builder and the module it sets up. The helpers find entries by function or variable name,
// and IR values by position, so that a test can compare the two by pointer.
class DebugModule : public IRTest
{
  protected:
	// Returns void because gtest's fatal assertions work only in void functions. When the text
	// does not parse, the assertion leaves before a builder exists, which is why TearDown tests
	// for one.
	void Build(const char *text)
	{
		Parse(text);
		ASSERT_TRUE(module);
		builder = std::make_unique<UniflexDebugBuilder>(module.get());
		// The builder and the pointer cache are given the same API kind, so that both read the
		// module's functions under the same rules.
		builder->apiKind = API_KIND_OPENCL;
		pointers.InitForBaseQueries(*module, API_KIND_OPENCL);
		graph = std::make_unique<CallGraph>(*module);
		// The builder gets plain addresses here, and the fixture keeps ownership of the cache and
		// the graph. Both are filled from the module beforehand, so they are ready when
		// BuildModuleEntries runs.
		builder->pointerInfo = &pointers;
		builder->callGraph = graph.get();
		// This call makes the entries, so the API kind, pointer cache and call graph are all set
		// before it.
		builder->BuildModuleEntries();
	}
	void TearDown() override
	{
		// The tree is printed only after a failed check, and before the base class tears down.
		// Each compile unit is the root of its own dump, so a module without units prints nothing.
		if (HasFailure() && builder)
		{
			for (DebugCompileUnit *unit : builder->compileUnits)
			{
				std::fprintf(stderr, "--- entries ---\n%s\n", DumpTree(unit, "").c_str());
			}
		}
		IRTest::TearDown();
	}

	// Goes from the IR function to its entry id through the functions map, then from the id to the
	// entry through nodes. Gives null both when the function has no entry and when the entry is of
	// another kind, so callers check the result before using it.
	DebugSubprogram *Subprogram(const char *function)
	{
		auto mapped = builder->functions.find(module->getFunction(function));
		if (mapped == builder->functions.end())
		{
			return nullptr;
		}
		DebugEntry *entry = builder->nodes[mapped->second];
		return entry->kind == DEBUG_ENTRY_SUBPROGRAM ? static_cast<DebugSubprogram *>(entry) : nullptr;
	}
	// Looks at direct children only, so a variable in a nested block is found by passing that
	// block, not the function. The first match wins, and null means there is none. The leading ::
	// is needed because LLVM has a DebugVariable of its own, which the using directive would make
	// ambiguous.
	static ::DebugVariable *Variable(const DebugEntry *scope, const std::string &name)
	{
		for (DebugEntry *child : scope->children)
		{
			if (child->kind == DEBUG_ENTRY_VARIABLE && static_cast<::DebugVariable *>(child)->name == name)
			{
				return static_cast<::DebugVariable *>(child);
			}
		}
		return nullptr;
	}
	// Gives the first direct child of the kind, or null. Chained calls go down one nesting level
	// at a time.
	static DebugEntry *ChildOfKind(const DebugEntry *scope, uint32_t kind)
	{
		for (DebugEntry *child : scope->children)
		{
			if (child->kind == kind)
			{
				return child;
			}
		}
		return nullptr;
	}
	// Indexing the map with a variable that has no values adds an empty list for it, so the result
	// is then empty and no error. The list is returned as a copy, in the order the builder
	// recorded the values.
	std::vector<const Value *> Values(::DebugVariable *variable) { return builder->variableValues[variable]; }
	// Arguments count from 0 here, while arg: in the metadata counts from 1: Named("k", 2) is %2,
	// the variable m with arg: 3.
	Value *Named(const char *function, unsigned argument) { return module->getFunction(function)->getArg(argument); }
	// Counts instructions from 0 through the whole function, across block borders, and includes
	// the llvm.dbg calls. In k, indices 0 to 2 are debug calls, 3 is %4, 4 is %5 and 5 is %6. The
	// index must be less than the function's instruction count, and adding a line to a sample
	// shifts the indices after it.
	llvm::Instruction *Inst(const char *function, unsigned index)
	{
		auto iterator = inst_begin(module->getFunction(function));
		std::advance(iterator, index);
		return &*iterator;
	}

	// Holds the entries under test, and points into the module and the two members below. It stays
	// null until Build has parsed the text.
	std::unique_ptr<UniflexDebugBuilder> builder;
	PointerInfoCache pointers;
	std::unique_ptr<CallGraph> graph;
};

// Both calls of scale in k were inlined, and their instructions carry inlinedAt !62 or !69. The
// test follows one function in its three forms: the abstract scale and one copy for each of those
// locations.
TEST_F(DebugModule, InlinedCallsGetOneCopyPerLocation)
{
	Build(g_inlinedTwice);
	ASSERT_EQ(builder->compileUnits.size(), 1u);
	DebugCompileUnit *unit = builder->compileUnits[0];
	EXPECT_EQ(unit->fileName, "k.cl");
	EXPECT_EQ(unit->directory, "/src");
	EXPECT_EQ(unit->language, (uint32_t)dwarf::DW_LANG_OpenCL);
	EXPECT_EQ(unit->producer, "clang");

	::DebugVariable *counter = Variable(unit, "counter");
	ASSERT_NE(counter, nullptr);
	// Follows from isLocal: false on the global's metadata.
	EXPECT_EQ(counter->external, 1u);
	EXPECT_EQ(counter->tag, (uint32_t)dwarf::DW_TAG_variable);
	EXPECT_EQ(AsType(counter->type)->name, "int");
	EXPECT_EQ(Values(counter), std::vector<const Value *>{module->getGlobalVariable("counter")});

	DebugSubprogram *kernel = Subprogram("k");
	DebugSubprogram *scale = Subprogram("scale");
	ASSERT_TRUE(kernel && scale);
	// The metadata scope of k is the file !3, yet the entry hangs from the compile unit.
	EXPECT_EQ(kernel->parent, unit);
	EXPECT_EQ(kernel->line, 5u);
	// notStatic is set because spFlags lacks DISPFlagLocalToUnit; the function f in g_edges has
	// that flag and is checked for 0. prototyped comes from DIFlagPrototyped.
	EXPECT_TRUE(kernel->definition && kernel->notStatic && kernel->prototyped);
	// Marks the subprogram that has been copied into another, not the one that received the
	// copies.
	EXPECT_EQ(scale->inlined, 1u);
	EXPECT_EQ(kernel->inlined, 0u);

	// Copies belong to the function they were inlined into. Their order matters below: the first
	// is the call at column 12, the second the one at column 30.
	ASSERT_EQ(kernel->inlinedInstances.size(), 2u);
	DebugSubprogram *first = kernel->inlinedInstances[0];
	DebugSubprogram *second = kernel->inlinedInstances[1];
	EXPECT_NE(builder->GetEntryId(first), builder->GetEntryId(second));
	for (DebugSubprogram *copy : kernel->inlinedInstances)
	{
		// A copy points back to the abstract subprogram through origin, while its parent is the
		// kernel that holds its code.
		EXPECT_EQ(copy->origin, scale);
		// The line is taken from the inlinedAt location, 6 for both, and not from scale's own
		// line, 4.
		EXPECT_EQ(copy->line, 6u) << "the call's line";
		EXPECT_EQ(copy->fileName, "k.cl");
		EXPECT_EQ(copy->parent, kernel);
		for (const char *name : {"x", "t", "y"})
		{
			::DebugVariable *variable = Variable(copy, name);
			ASSERT_NE(variable, nullptr) << name;
			EXPECT_EQ(variable->tag, (uint32_t)dwarf::DW_TAG_variable) << "inlined parameters are plain variables";
		}
	}
	// The abstract subprogram keeps x as a parameter, because its metadata has arg: 1. Only the
	// copies turn it into a plain variable.
	EXPECT_EQ(Variable(scale, "x")->tag, (uint32_t)dwarf::DW_TAG_formal_parameter);

	/* The values bind to the copy of their call, not the abstract one. */
	EXPECT_EQ(Values(Variable(scale, "x")), std::vector<const Value *>{Named("scale", 0)});
	// The first call passes s.c, a char widened to int, so x is held by %6, the sext at index 5.
	EXPECT_EQ(Values(Variable(first, "x")), std::vector<const Value *>{Inst("k", 5)});
	// The second call passes m directly, so x is the kernel's own argument %2 with no instruction
	// between.
	EXPECT_EQ(Values(Variable(second, "x")), std::vector<const Value *>{Named("k", 2)});
	// s is passed byval and described by llvm.dbg.declare, so its value is the pointer argument
	// %1, the address of the structure.
	EXPECT_EQ(Values(Variable(Subprogram("k"), "s")), std::vector<const Value *>{Named("k", 1)});

	// Only k has the spir_kernel calling convention. scale is an ordinary function and gets a
	// subprogram but no kernel record.
	ASSERT_EQ(builder->kernels.size(), 1u);
	DebugKernel *record = builder->kernels[0];
	EXPECT_EQ(record->kernelSubprogram, kernel);
	EXPECT_EQ(record->parent, unit);
	// k loads counter into %15, and the record names the very entry that hangs from the unit, not
	// a copy.
	EXPECT_EQ(record->globals, std::vector<::DebugVariable *>{counter});
	// k still holds calls to llvm.dbg.value and llvm.dbg.declare, so an empty list also shows that
	// these do not count as called subprograms.
	EXPECT_TRUE(record->calledSubprograms.empty()) << "scale is no longer called";

	/* The pointer argument is refined to its address space, with a
	 * private-class copy of its pointee. */
	auto *pointer = AsDerivedType(Variable(kernel, "out")->type);
	ASSERT_NE(pointer, nullptr);
	EXPECT_EQ(pointer->addressClass, 0u);
	EXPECT_EQ(AsType(pointer->derivedFrom)->name, "int");
	// The pointee of out and the type of counter both come from the metadata node !6. Different
	// entries for one node show that the pointee was copied, so that refining the pointer leaves
	// the shared int as it was.
	EXPECT_NE(pointer->derivedFrom, counter->type);

	// Beginning the function finds the entry that BuildModuleEntries made instead of making a
	// second one, and stores the third argument as its label.
	EXPECT_EQ(builder->BeginFunctionDebugInfo(*module->getFunction("k"), nullptr, 7), kernel);
	EXPECT_EQ(kernel->label, 7u);
}

// The retainedNodes list of b is empty, so the llvm.dbg.declare calls are the only source from
// which its variables can be made.
TEST_F(DebugModule, UnretainedVariablesAreMadeAtTheirDeclarations)
{
	Build(g_blocks);
	DebugSubprogram *function = Subprogram("b");
	ASSERT_NE(function, nullptr);
	// The last column is an instruction index for Inst. The allocas open the function, so out is
	// held by %3 at index 0, n by %4 at 1 and a by %5 at 2. The tag depends on whether the
	// metadata has arg:, which out and n have and a has not.
	const struct
	{
		const char *name;
		uint32_t tag;
		unsigned alloca;
	} cases[] = {{"out", dwarf::DW_TAG_formal_parameter, 0},
	             {"n", dwarf::DW_TAG_formal_parameter, 1},
	             {"a", dwarf::DW_TAG_variable, 2}};
	for (const auto &c : cases)
	{
		::DebugVariable *variable = Variable(function, c.name);
		ASSERT_NE(variable, nullptr) << c.name;
		EXPECT_EQ(variable->tag, c.tag) << c.name;
		// The value is the stack slot that the declaration names. For out and n this is the alloca
		// and not the function argument that is stored into it.
		EXPECT_EQ(Values(variable), std::vector<const Value *>{Inst("b", c.alloca)}) << c.name;
	}
	// The if statement gives two nested blocks, !29 for the statement and !33 for its braces. The
	// outer one holds no variable, but z reaches the function only through it, so it must have an
	// entry too.
	DebugEntry *outer = ChildOfKind(function, DEBUG_ENTRY_LEXICAL_BLOCK);
	ASSERT_NE(outer, nullptr);
	DebugEntry *inner = ChildOfKind(outer, DEBUG_ENTRY_LEXICAL_BLOCK);
	ASSERT_NE(inner, nullptr);
	EXPECT_EQ(static_cast<DebugLexicalBlock *>(inner)->line, 3u);
	EXPECT_EQ(static_cast<DebugLexicalBlock *>(inner)->fileName, "b.cl");
	::DebugVariable *z = Variable(inner, "z");
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(z->fileName, "b.cl");
	// The slot of z is %6, the fourth alloca, in the entry block, although its declaration call
	// stands in block 10. The scope comes from the metadata and not from the block where the slot
	// is made.
	EXPECT_EQ(Values(z), std::vector<const Value *>{Inst("b", 3)});
	EXPECT_EQ(AsType(z->type)->name, "int");
}

TEST_F(DebugModule, ValuesScopesAndSubprogramsClangDoesNotShow)
{
	Build(g_edges);
	DebugSubprogram *f = Subprogram("f");
	ASSERT_NE(f, nullptr);
	// The metadata name opens with the byte 1, written \01 in IR text. It is dropped, and the
	// underscore after it stays.
	EXPECT_EQ(f->linkageName, "_f");
	EXPECT_EQ(f->notStatic, 0u);
	// The scope of f is a namespace, but its parent is the unit. Parent and child lists differ
	// here on purpose of the layout: the loop below finds f among the namespace's children.
	EXPECT_EQ(f->parent, builder->compileUnits[0]);
	bool inNamespace = false;
	for (DebugEntry *child : builder->compileUnits[0]->children)
	{
		if (child->kind == DEBUG_ENTRY_NAMESPACE)
		{
			EXPECT_EQ(static_cast<DebugNamespace *>(child)->name, "(anonymous namespace)");
			// Counting, instead of searching, also fails when f is listed twice. The flag stays
			// false if the unit has no namespace child at all, so the check after the loop covers
			// that case too.
			inNamespace = std::count(child->children.begin(), child->children.end(), f) == 1;
		}
	}
	EXPECT_TRUE(inNamespace);

	/* Held only by a constant: listed under the constant, with no values. */
	::DebugVariable *c = Variable(f, "c");
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(Values(c).empty());
	// LLVM keeps one ConstantInt per type and value in a context, so this gives the same object
	// that the llvm.dbg.value call in the module names, and it can serve as the key.
	const Value *seven = ConstantInt::get(Type::getInt32Ty(context), 7);
	EXPECT_EQ(builder->valueVariables[seven], std::vector<::DebugVariable *>{c});
	// Two declarations name d, one with %a and one with %b. Both addresses are kept, in the order
	// of the calls, and the second does not replace the first.
	EXPECT_EQ(Values(Variable(f, "d")), (std::vector<const Value *>{Inst("f", 0), Inst("f", 1)}));
	// f has no retained variables, so passing over the call means that no entry for e is made at
	// all, not one without values.
	EXPECT_EQ(Variable(f, "e"), nullptr) << "a call with an expression is passed over";
	/* The SPIR targets' mark of address space 0 on every variable reads as
	 * no expression; another space, or more after it, does not. */
	ASSERT_NE(Variable(f, "s"), nullptr);
	// The expression of s is constu 0, swap, xderef, which is the mark for space 0, so s binds to
	// %a like a variable with an empty expression.
	EXPECT_EQ(Values(Variable(f, "s")), std::vector<const Value *>{Inst("f", 0)});
	// t differs from s only in the constant, 1 instead of 0.
	EXPECT_EQ(Variable(f, "t"), nullptr);
	// u opens with the same three operations as s but has a fragment after them, so the whole
	// expression must match, not just its start.
	EXPECT_EQ(Variable(f, "u"), nullptr);

	/* A member function stays in its structure but hangs from the unit;
	 * its declaration lists the parameters. */
	DebugSubprogram *h = Subprogram("h");
	ASSERT_NE(h, nullptr);
	// As with f and its namespace, the parent is the unit while the structure lists h among its
	// children.
	EXPECT_EQ(h->parent, builder->compileUnits[0]);
	ASSERT_NE(h->declaration, nullptr);
	DebugEntry *structure = h->declaration->parent;
	// Fatal, because the next check reads the structure's children. The declaration is the one
	// whose parent is the structure itself.
	ASSERT_EQ(structure->kind, (uint32_t)DEBUG_ENTRY_TYPE);
	EXPECT_EQ(std::count(structure->children.begin(), structure->children.end(), h), 1);
	// The type lists three ints, the first of which is the return type, so two parameters remain.
	EXPECT_EQ(h->declaration->children.size(), 2u);
	for (DebugEntry *argument : h->declaration->children)
	{
		EXPECT_EQ(static_cast<DebugArgument *>(argument)->tag, (uint32_t)dwarf::DW_TAG_formal_parameter);
	}
	EXPECT_TRUE(h->children.empty()) << "a definition lists no parameter types";
	// Neither f nor h has the spir_kernel calling convention.
	EXPECT_TRUE(builder->kernels.empty()) << "no entry point";
}

// Block !20 lies in !21, which lies in !20 again, and !22 is its own scope. A walk up the scopes
// would never meet a unit, so the builder has to notice the return and stop. The test covers both
// a loop of two and a loop of one.
TEST_F(DebugModule, ScopesThatLeadBackEndAtTheUnit)
{
	/* Unattached, for the verifier itself would loop over them. */
	Build(R"(
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!99}
!test.scopes = !{!20, !22}
!99 = !{i32 2, !"Debug Info Version", i32 3}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, producer: "hand", emissionKind: FullDebug)
!1 = !DIFile(filename: "c.c", directory: "/src")
!20 = distinct !DILexicalBlock(scope: !21, file: !1, line: 1)
!21 = distinct !DILexicalBlock(scope: !20, file: !1, line: 2)
!22 = distinct !DILexicalBlock(scope: !22, file: !1, line: 3)
)");
	ASSERT_EQ(builder->compileUnits.size(), 1u);
	// The named list is the way to reach these blocks, as no function refers to them. It holds !20
	// and !22; !21 is met only as the scope of !20.
	for (const MDNode *block : module->getNamedMetadata("test.scopes")->operands())
	{
		DebugEntry *entry = builder->GetOrCreateScope(block);
		ASSERT_NE(entry, nullptr);
		// Even !20 is expected directly under the unit and not under !21. Each block in a loop
		// still gets an entry, and that entry has a parent from which the unit is reached.
		EXPECT_EQ(entry->parent, builder->compileUnits[0]);
	}
}

// The function is a kernel by its calling convention, so the empty kernel list shows that a kernel
// alone brings no record without a compile unit to hang it from.
TEST_F(DebugModule, AModuleWithoutCompileUnitsGetsNothing)
{
	Build(R"(
define spir_kernel void @k() {
  ret void
}
)");
	EXPECT_TRUE(builder->Entries().empty());
	EXPECT_TRUE(builder->functions.empty());
	EXPECT_TRUE(builder->kernels.empty());
}

} // namespace
