/*
 * The writer's register model and instruction records: descriptors handed
 * out by the allocators and derived from one another, and the records the
 * builders append.
 */
#include "target/tests/writer_test_support.h"

namespace
{

using RegistersTest = WriterTest;

// The four fields that say where a register lives. Format and array tag are left out, so registers
// of two constant buffers can have the same shape; a test that cares about those compares them
// itself.
struct Shape
{
	uint32_t regType;
	uint32_t regNumber;
	uint16_t swizzle;
	uint32_t componentCount;
};

// Uses EXPECT for all four fields, so one call reports each mismatch and not just the first. The
// descriptor is read without a null check, so callers pass one they know exists.
void ExpectShape(const UniflexRegisterDesc *desc, const Shape &shape, const char *what)
{
	EXPECT_EQ(desc->regType, shape.regType) << what;
	EXPECT_EQ(desc->regNumber, shape.regNumber) << what;
	EXPECT_EQ(desc->swizzle, shape.swizzle) << what << ": " << PrintOperand(desc);
	EXPECT_EQ(desc->componentCount, shape.componentCount) << what;
}

TEST_F(RegistersTest, ImmediatesAreSharedPerPatternAndFormat)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	// An immediate's register number is its bit pattern, here 1.0f. The comparisons are of
	// pointers: asking again with the same pattern and format must return the same descriptor,
	// while another format makes a separate one.
	const UniflexRegisterDesc *one = w.GetImmediateRegister(0x3F800000, UF_REGFORMAT_F32);
	EXPECT_EQ(one, w.GetImmediateRegister(0x3F800000, UF_REGFORMAT_F32));
	EXPECT_NE(one, w.GetImmediateRegister(0x3F800000, UF_REGFORMAT_U32));
	ExpectShape(one, {UFREG_TYPE_IMMEDIATE, 0x3F800000, SWIZZLE_XXXX, 1}, "immediate");
}

TEST_F(RegistersTest, TemporariesStartAtChannelXOfTheNextFreeRegister)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	ExpectShape(w.NewTempRegister(UF_REGFORMAT_F32, 1, nullptr), {UFREG_TYPE_TEMP, 0, SWIZZLE_XXXX, 1}, "one");
	// The first temporary used just channel X of register 0, yet the two-component one starts at
	// register 1: temporaries are not packed. The unused swizzle slots repeat the pair, giving
	// XYXY.
	ExpectShape(w.NewTempRegister(UF_REGFORMAT_F32, 2, nullptr), {UFREG_TYPE_TEMP, 1, SWIZZLE_XYXY, 2}, "two");
	// The counter is in channels, rounded up to whole registers: one and two components take 4
	// each, which makes 8.
	EXPECT_EQ(w.RegisterClassCounter(REGCLASS_TEMP), 8u);
	ExpectShape(w.NewTempRegister(UF_REGFORMAT_F32, 3, nullptr), {UFREG_TYPE_TEMP, 2, SWIZZLE_XYZZ, 3}, "three");
	// Six components fill register 3 and half of register 4. The swizzle has four slots, so it
	// stops at XYZW, and the counter moves on to 5 * 4 = 20.
	ExpectShape(w.NewTempRegister(UF_REGFORMAT_F32, 6, nullptr), {UFREG_TYPE_TEMP, 3, SWIZZLE_XYZW, 6}, "six");
	EXPECT_EQ(w.RegisterClassCounter(REGCLASS_TEMP), 20u);
}

/* Records are handed out in order for the three source kinds, never past
 * the list's end, and never for a module of no known kind. */
TEST_F(RegistersTest, ProgramRecordsAreReservedInOrderWithinTheList)
{
	for (uint32_t kind : {API_KIND_NONE, API_KIND_OPENCL, API_KIND_GLSL, API_KIND_SPIRV})
	{
		GlintorWriter &w = MakeWriter(kind);
		int records[2] = {};
		// Starts empty with room for two records, so the third request below meets the end of the
		// list.
		ProgramRecordList<int> list{records, 0, 2};
		int *first = w.ReserveProgramRecord(list);
		int *second = w.ReserveProgramRecord(list);
		int *third = w.ReserveProgramRecord(list);
		if (kind == API_KIND_NONE)
		{
			EXPECT_EQ(first, nullptr);
			// The refusal must also leave the count alone, or the list would claim records that
			// were not handed out.
			EXPECT_EQ(list.count, 0u);
			continue;
		}
		EXPECT_EQ(first, &records[0]) << kind;
		EXPECT_EQ(second, &records[1]) << kind;
		EXPECT_EQ(third, nullptr) << kind;
		EXPECT_EQ(list.count, 2u) << kind;
	}
}

TEST_F(RegistersTest, ComponentsRunOnThroughChannelsAndRegisters)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	// Twelve components fill registers 0 to 2, which puts the next temporary at register 3 and
	// makes a wrong base number visible.
	w.NewTempRegister(UF_REGFORMAT_F32, 12, nullptr);
	const UniflexRegisterDesc *six = w.NewTempRegister(UF_REGFORMAT_F32, 6, nullptr);
	ASSERT_EQ(six->regNumber, 3u);
	// Component 5 is one full register plus one channel: 3 + 5 / 4 = 4, and 5 % 4 = 1 is Y.
	ExpectShape(w.GetRegisterComponent(six, 5), {UFREG_TYPE_TEMP, 4, SWIZZLE_YYYY, 1}, "component 5");
	// Derived descriptors are shared too: the same component gives the same pointer, which other
	// tests rely on when they compare destinations.
	EXPECT_EQ(w.GetRegisterComponent(six, 5), w.GetRegisterComponent(six, 5));

	/* A one-component register at W: its next component is X of the next number. */
	w.NewRegisterInClass(REGCLASS_CONSTANT_DATA, UF_REGFORMAT_F32, 3, nullptr);
	// The three-component register before it took X, Y and Z of register 0, so this one lands in
	// the channel left over, W. Without that earlier allocation it would start at X and the step
	// over the register's end would go untested.
	const UniflexRegisterDesc *atW = w.NewRegisterInClass(REGCLASS_CONSTANT_DATA, UF_REGFORMAT_F32, 1, nullptr);
	ASSERT_EQ(atW->swizzle, SWIZZLE_WWWW);
	ExpectShape(w.GetRegisterComponent(atW, 1), {UFREG_TYPE_CONST, atW->regNumber + 1, SWIZZLE_XXXX, 1}, "after W");

	/* Control-point data holds one component per register number. */
	UniflexRegisterDesc points;
	points.regType = UFREG_TYPE_CONTROLPOINTDATA;
	points.regNumber = 10;
	points.componentCount = 4;
	// The index is added straight to the register number, 10 + 3 = 13, and the channel stays X.
	ExpectShape(w.GetRegisterComponent(&points, 3), {UFREG_TYPE_CONTROLPOINTDATA, 13, SWIZZLE_XXXX, 1}, "points");

	// An immediate's number is its value, so stepping it like a register would turn 7 into another
	// constant. Asking for component 3 therefore gives back the same shared immediate.
	EXPECT_EQ(w.GetScalarComponent(w.GetImmediateRegister(7, UF_REGFORMAT_U32), 3),
	          w.GetImmediateRegister(7, UF_REGFORMAT_U32));
}

TEST_F(RegistersTest, ReshapeAndSplitDeriveSwizzlesFromTheStartChannel)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	UniflexRegisterDesc atZ;
	atZ.swizzle = SWIZZLE_ZZZZ;
	atZ.componentCount = 1;
	// A swizzle argument of 0 asks for one derived from the start channel. From Z, three
	// components run Z, W and then wrap to X; the fourth slot is Z.
	EXPECT_EQ(w.ReshapeRegister(&atZ, 3, 0)->swizzle,
	          UF_SWIZZLE(UFREG_SWIZ_Z, UFREG_SWIZ_W, UFREG_SWIZ_X, UFREG_SWIZ_Z));
	EXPECT_EQ(w.ReshapeRegister(&atZ, 2, 0)->swizzle,
	          UF_SWIZZLE(UFREG_SWIZ_Z, UFREG_SWIZ_W, UFREG_SWIZ_Z, UFREG_SWIZ_W));
	// A swizzle other than 0 is taken as given, and the start channel Z plays no part.
	EXPECT_EQ(w.ReshapeRegister(&atZ, 2, SWIZZLE_XYZW)->swizzle, SWIZZLE_XYZW);

	const UniflexRegisterDesc *five = w.NewTempRegister(UF_REGFORMAT_F32, 5, nullptr);
	RegisterDescList pairs = w.SplitRegisterComponents(five, 2);
	// Five components in steps of two round up to three pieces, starting at components 0, 2 and 4.
	// The last starts at X of register 1 and is still described as two wide, although one
	// component of the five is left for it.
	ASSERT_EQ(pairs.size(), 3u);
	ExpectShape(pairs[0], {UFREG_TYPE_TEMP, 0, SWIZZLE_XYXY, 2}, "pair 0");
	ExpectShape(pairs[1], {UFREG_TYPE_TEMP, 0, UF_SWIZZLE(2, 3, 2, 3), 2}, "pair 1");
	ExpectShape(pairs[2], {UFREG_TYPE_TEMP, 1, SWIZZLE_XYXY, 2}, "pair 2");
	EXPECT_EQ(w.SplitRegisterComponents(five, 1).size(), 5u);
}

TEST_F(RegistersTest, ClassesFixRegisterTypeAndArrayTag)
{
	// For constant registers the array tag is the constant buffer's number; the other register
	// types in this table carry 0. A 0 on a constant row therefore means buffer 0.
	struct Row
	{
		uint32_t registerClass;
		uint32_t regType;
		uint8_t arrayTag;
	};
	// The tag cannot be worked out from the class number by an offset: the neighbours 32 and 33
	// map to buffers 15 and 31. A change to one class needs its own row here.
	const Row rows[] = {
		{REGCLASS_TEMP, UFREG_TYPE_TEMP, 0},
		{REGCLASS_VS_INPUT, UFREG_TYPE_VSINPUT, 0},
		{REGCLASS_LOCAL, UFREG_TYPE_LOCAL, 0},
		{REGCLASS_CONTROL_POINT_B, UFREG_TYPE_CONTROLPOINTDATA, 0},
		{REGCLASS_OUTPUT, UFREG_TYPE_OUTPUT, 0},
		{REGCLASS_VARYING, UFREG_TYPE_VARYING, 0},
		{REGCLASS_LINK_OUT, UFREG_TYPE_LINK_OUT, 0},
		{REGCLASS_INDEXABLE_TEMP, UFREG_TYPE_INDEXABLETEMP, 0},
		{REGCLASS_MEMORY_BUFFER_COHERENT, UFREG_TYPE_MEMORY_BUFFER_COHERENT, 0},
		{REGCLASS_PATCH_CONSTANT, UFREG_TYPE_PATCHCONSTANT, 0},
		{REGCLASS_CONST_FIRST, UFREG_TYPE_CONST, 21},
		{REGCLASS_CONSTANT_DATA, UFREG_TYPE_CONST, UF_CONSTBUFFERID_STATIC_CONSTANTS},
		{REGCLASS_DRIVER_CONST_B, UFREG_TYPE_CONST, 1},
		{REGCLASS_KERNEL_ARGUMENT, UFREG_TYPE_CONST, 0},
		{REGCLASS_ARGUMENT_CONST, UFREG_TYPE_CONST, 2},
		{32, UFREG_TYPE_CONST, 15},
		{33, UFREG_TYPE_CONST, 31},
		{REGCLASS_CONST_LAST, UFREG_TYPE_CONST, 38},
		{41, UFREG_TYPE_CONTROLPOINTDATA, 0},
	};
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	for (const Row &row : rows)
	{
		// One writer serves all rows, so each allocation moves its counters on. Type and tag are
		// compared but not the register number, which keeps the rows independent of their order.
		const UniflexRegisterDesc *desc = w.NewRegisterInClass(row.registerClass, UF_REGFORMAT_F32, 1, nullptr);
		EXPECT_EQ(desc->regType, row.regType) << "class " << row.registerClass;
		EXPECT_EQ(desc->arrayTag, row.arrayTag) << "class " << row.registerClass;
	}
}

TEST_F(RegistersTest, ClassRegistersPackSmallRegistersAndNumberLabelsOneByOne)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	// Labels take one number each and are not packed four to a register, so the second label is 1
	// and not channel Y of 0.
	for (uint32_t label = 0; label < 3; ++label)
	{
		ExpectShape(w.NewRegisterInClass(REGCLASS_LABEL, UF_REGFORMAT_F32, 1, nullptr),
		            {UFREG_TYPE_LABEL, label, SWIZZLE_XXXX, 1}, "label");
	}
	const uint32_t c = REGCLASS_CONSTANT_DATA;
	ExpectShape(w.NewRegisterInClass(c, UF_REGFORMAT_F32, 1, nullptr), {UFREG_TYPE_CONST, 0, SWIZZLE_XXXX, 1}, "x");
	// The counter stands at 1, but the pair skips Y and starts at Z, position 2. Class registers
	// repeat their start channel in the swizzle, giving ZZZZ where a temporary would spell out its
	// pair.
	ExpectShape(w.NewRegisterInClass(c, UF_REGFORMAT_F32, 2, nullptr), {UFREG_TYPE_CONST, 0, SWIZZLE_ZZZZ, 2}, "zw");
	ExpectShape(w.NewRegisterInClass(c, UF_REGFORMAT_F32, 3, nullptr), {UFREG_TYPE_CONST, 1, SWIZZLE_XXXX, 3}, "3");
	// The three components began at position 4, so the counter ends at 7. Unlike the temporary
	// counter it is not rounded up, which lets a following scalar use W.
	EXPECT_EQ(w.RegisterClassCounter(c), 7u);
}

/* Both classes of constant buffer 1 draw from one counter, so their
 * registers never share a position; either class alone starts at 0. */
TEST_F(RegistersTest, DriverConstantClassesShareOnePositionCounter)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	const UniflexRegisterDesc *a = w.NewRegisterInClass(REGCLASS_DRIVER_CONST_A, UF_REGFORMAT_F32, 4, nullptr);
	const UniflexRegisterDesc *b = w.NewRegisterInClass(REGCLASS_DRIVER_CONST_B, UF_REGFORMAT_F32, 4, nullptr);
	EXPECT_EQ(a->arrayTag, b->arrayTag);
	EXPECT_EQ(a->regNumber, 0u);
	// The first register took positions 0 to 3 of the common counter, so this one starts at
	// position 4, which is register 1. Separate counters would give 0 for both and make them
	// overlap.
	EXPECT_EQ(b->regNumber, 1u);

	// Making a second writer destroys the first, so w must not be used from here on. The new one
	// starts with its counters at zero.
	GlintorWriter &fresh = MakeWriter(API_KIND_OPENCL);
	EXPECT_EQ(fresh.NewRegisterInClass(REGCLASS_DRIVER_CONST_B, UF_REGFORMAT_F32, 4, nullptr)->regNumber, 0u);
}

TEST_F(RegistersTest, FormatAndSignednessVariantsKeepTheRegister)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	const UniflexRegisterDesc *i32 = w.NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
	const UniflexRegisterDesc *u32 = w.GetRegisterWithSignedness(i32, false);
	EXPECT_EQ(u32->format, (uint32_t)UF_REGFORMAT_U32);
	EXPECT_EQ(u32->regNumber, i32->regNumber);
	EXPECT_EQ(w.GetRegisterWithSignedness(i32, true), i32);
	// The sign change works within a width: the unsigned byte format becomes the signed byte
	// format and not I32.
	EXPECT_EQ(w.GetRegisterWithSignedness(w.GetRegisterWithFormat(i32, UF_REGFORMAT_U8_UN), true)->format,
	          (uint32_t)UF_REGFORMAT_I8_UN);
	const UniflexRegisterDesc *f32 = w.GetRegisterWithFormat(i32, UF_REGFORMAT_F32);
	// A float format has no signed or unsigned twin, so the register comes back unchanged.
	EXPECT_EQ(w.GetRegisterWithSignedness(f32, true), f32);
	EXPECT_EQ(w.GetRegisterWithFormat(i32, UF_REGFORMAT_I32), i32);
	// Asking for the format a register already has returns the register itself, but cloning makes
	// a new descriptor even then. Use the clone where the result must be distinct from its source.
	EXPECT_NE(w.CloneRegisterWithFormat(i32, UF_REGFORMAT_I32), i32);
}

TEST_F(RegistersTest, FormatsForTypes)
{
	// The declaration exists for its parameter list: the rows below pick a type by its index
	// there.
	Parse(R"(
%pair = type { half, i32 }
declare void @use(i8, i16, i32, half, float, double, i1, <2 x i1>, %pair, [2 x %pair], <4 x i8>)
)");
	GlintorWriter &w = MakeWriter(API_KIND_GLSL);
	llvm::FunctionType *types = module->getFunction("use")->getFunctionType();
	struct Row
	{
		unsigned parameter;
		unsigned addressSpace;
		bool mediumPrecision;
		bool isSigned;
		uint32_t format;
	};
	// Bytes widen to 16 bits in address space 10 but stay bytes in spaces 0 and 1. Booleans and
	// doubles are U32 whatever the signedness asked for, vectors go by their element, and medium
	// precision turns float into F16. A structure on its own is F32, though its first member is
	// half.
	const Row rows[] = {
		/* Unsigned bytes are never the normalised U8, in any address space. */
		{0, 1, false, false, UF_REGFORMAT_U8_UN},
		{0, 0, false, false, UF_REGFORMAT_U8_UN},
		{0, 10, false, false, UF_REGFORMAT_U16},
		{0, 1, false, true, UF_REGFORMAT_I8_UN},
		{0, 10, false, true, UF_REGFORMAT_I16},
		{10, 2, false, false, UF_REGFORMAT_U8_UN},
		{1, 0, false, false, UF_REGFORMAT_U16},
		{1, 0, false, true, UF_REGFORMAT_I16},
		{2, 0, false, false, UF_REGFORMAT_U32},
		{2, 0, false, true, UF_REGFORMAT_I32},
		{3, 0, false, false, UF_REGFORMAT_F16},
		{4, 0, false, false, UF_REGFORMAT_F32},
		{4, 0, true, false, UF_REGFORMAT_F16},
		{5, 0, false, false, UF_REGFORMAT_U32},
		{6, 0, false, true, UF_REGFORMAT_U32},
		{7, 0, false, true, UF_REGFORMAT_U32},
		{8, 0, false, false, UF_REGFORMAT_F32},
		{9, 0, false, false, UF_REGFORMAT_F16}, /* an array element structure is its first member */
	};
	for (const Row &row : rows)
	{
		EXPECT_EQ(w.GetRegisterFormatForType(types->getParamType(row.parameter), row.addressSpace, row.mediumPrecision,
		                                     row.isSigned),
		          row.format)
			<< "parameter " << row.parameter << " in space " << row.addressSpace;
	}
	// A type with no format of its own falls back to a 32-bit integer, here signed because the
	// last argument is true.
	EXPECT_EQ(w.GetRegisterFormatForType(llvm::Type::getVoidTy(context), 0, false, true), (uint32_t)UF_REGFORMAT_I32);
}

TEST_F(RegistersTest, BindingAnAlreadyBoundValueMovesIntoItsRegister)
{
	Parse("define void @f(i32 %x) {\n  ret void\n}\n");
	GlintorWriter &w = MakeWriter(API_KIND_SPIRV, "f");
	llvm::Value *x = module->getFunction("f")->getArg(0);
	const UniflexRegisterDesc *home = w.GetValueRegister(x);
	const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
	// The value already has a home, which earlier records may name, so the binding does not
	// replace it. The home is returned and a MOV copies the source into it.
	EXPECT_EQ(w.BindValueToRegister(x, source), home);
	EXPECT_EQ(PrintRecords(w.CurrentList()), "MOV r0.F32.x <- r1.F32.x\n");

	llvm::Value *freshValue = llvm::UndefValue::get(llvm::Type::getInt16Ty(context));
	const UniflexRegisterDesc *bound = w.BindValueToRegister(freshValue, source);
	EXPECT_EQ(bound->value, freshValue);
	// An unbound value takes over the source's register number through a descriptor of its own,
	// and later lookups return that descriptor.
	EXPECT_EQ(bound->regNumber, source->regNumber);
	EXPECT_EQ(w.GetValueRegister(freshValue), bound);
}

TEST_F(RegistersTest, HalfRegistersOfFloatValuesArePromoted)
{
	Parse("define void @f(float %x, half %h) {\n  ret void\n}\n");
	GlintorWriter &w = MakeWriter(API_KIND_GLSL, "f");
	const UniflexRegisterDesc *f16 = w.NewTempRegister(UF_REGFORMAT_F16, 1, nullptr);
	// The type of the value decides: the same F16 register is widened for the float argument and
	// returned untouched for the half one.
	EXPECT_EQ(w.PromoteHalfFloatFormat(f16, module->getFunction("f")->getArg(0))->format, (uint32_t)UF_REGFORMAT_F32);
	EXPECT_EQ(w.PromoteHalfFloatFormat(f16, module->getFunction("f")->getArg(1)), f16);
}

TEST_F(RegistersTest, LoadImmediate64MovesBothWordsLowFirst)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	// The two words differ, so the text shows which goes where: 2, the low word, in X and 1, the
	// high word, in Y.
	const UniflexRegisterDesc *pair = w.LoadImmediate64(0x0000000100000002ull);
	EXPECT_EQ(pair->componentCount, 2u);
	EXPECT_EQ(PrintRecords(w.CurrentList()), "MOV r0.U32.x <- #0x2.U32\n"
	                                         "MOV r0.U32.y <- #0x1.U32\n");
}

TEST_F(RegistersTest, RecordsCarrySourcesFlagsAndLocation)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	UniflexInstructionList &list = w.CurrentList();
	UniflexInstructionRecord *empty = list.AddWithoutOperands(UFOP_NOP);
	EXPECT_EQ(empty->SourceCount(), 0u);
	for (const UniflexRegisterDesc *source : empty->sources)
	{
		EXPECT_EQ(source, nullptr);
	}

	struct Row
	{
		uint32_t order;
		uint32_t scope;
		uint32_t flags;
	};
	// The flags join one bit for the order with one for the scope: acquire-release 0x80 and
	// work-group 0x800 make 0x880. A non-atomic record gets 0 even when a scope is given, and the
	// two widest scopes share 0x2000.
	const Row rows[] = {
		{MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_WORK_GROUP, 0},
		{MEMORY_ORDER_ACQUIRE_RELEASE, MEMORY_SCOPE_WORK_GROUP, 0x80 | 0x800},
		{MEMORY_ORDER_MONOTONIC, MEMORY_SCOPE_INVOCATION, 0x10 | 0x200},
		{MEMORY_ORDER_SEQUENTIALLY_CONSISTENT, MEMORY_SCOPE_ALL_DEVICES, 0x100 | 0x2000},
		{MEMORY_ORDER_RELEASE, MEMORY_SCOPE_ALL_SVM_DEVICES, 0x40 | 0x2000},
	};
	for (const Row &row : rows)
	{
		EXPECT_EQ(list.AddWithoutOperands(UFOP_FENCE_L, row.order, row.scope)->flags, row.flags)
			<< row.order << "/" << row.scope;
	}

	list.SetDebugLocation(12, 3, nullptr, nullptr);
	EXPECT_EQ(w.AddMov(w.GetImmediateRegister(1, UF_REGFORMAT_U32))->line, 12u);
	EXPECT_EQ(list.AddWithoutOperands(UFOP_NOP)->line, 12u);

	EXPECT_EQ(w.EmitMove(w.GetImmediateRegister(0, UF_REGFORMAT_F32), 2, 3)->opcode, (uint32_t)UFOP_MOV);
	// The second argument selects the opcode, 2 for a plain MOV and 1 for MOV_RTE; the third lands
	// in the destination modifier.
	UniflexInstructionRecord *rte = w.EmitMove(w.GetImmediateRegister(0, UF_REGFORMAT_F32), 1, 3);
	EXPECT_EQ(rte->opcode, (uint32_t)UFOP_MOV_RTE);
	EXPECT_EQ(rte->destModifier, 3u);
	EXPECT_TRUE(w.CanEmit());
}

/* The back end's record has 19 source slots: a longer record is refused. */
TEST_F(RegistersTest, RecordWithTooManySourcesClearsTheEmitFlag)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	const UniflexRegisterDesc *one = w.GetImmediateRegister(1, UF_REGFORMAT_U32);
	const UniflexRegisterDesc *sources[UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT + 1];
	std::fill(std::begin(sources), std::end(sources), one);
	// Exactly the limit must still be accepted. This record comes first because the longer one
	// below clears the flag that is checked after it.
	UniflexInstructionRecord *full = w.CurrentList().Add(UFOP_MEMLD, sources, UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT,
	                                                     false, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
	EXPECT_EQ(full->SourceCount(), UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT);
	EXPECT_TRUE(w.CanEmit());
	UniflexInstructionRecord *over = w.CurrentList().Add(UFOP_MEMLD, sources, UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT + 1,
	                                                     false, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
	// The refused record is still returned, not null, but holds no sources. Callers learn of the
	// refusal from the emit flag.
	EXPECT_EQ(over->SourceCount(), 0u);
	EXPECT_FALSE(w.CanEmit());
}

TEST_F(RegistersTest, SecondDestinationOnlyForTwoDestinationOpcodes)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	const UniflexRegisterDesc *pair = w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
	UniflexInstructionRecord *add = w.AddAdd(pair, pair);
	w.SetDestinationsFromRegister(add, pair);
	EXPECT_EQ(add->dest, w.GetRegisterComponent(pair, 0));
	// The opcode has a single destination, so the pair's second component is dropped and dest2
	// stays null.
	EXPECT_EQ(add->dest2, nullptr);
	UniflexInstructionRecord *wide = w.AppendInstruction(UFOP_ADD64, {pair, pair});
	w.SetDestinationsFromRegister(wide, pair);
	EXPECT_EQ(wide->dest2, w.GetRegisterComponent(pair, 1));
	UniflexInstructionRecord *scalar = w.AppendInstruction(UFOP_ADD64, {pair, pair});
	w.SetDestinationsFromRegister(scalar, w.GetRegisterComponent(pair, 0));
	// Here the opcode could take two destinations, but a one-component register has no second
	// component to offer.
	EXPECT_EQ(scalar->dest2, nullptr);
}

TEST_F(RegistersTest, PackHalf2TakesItsFixedOperands)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	const UniflexRegisterDesc *pair = w.NewTempRegister(UF_REGFORMAT_F32, 2, nullptr);
	const UniflexRegisterDesc *packed = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// The builder leaves the destination open, and the caller fills it in on the returned record.
	// The three trailing immediates in the text come from the builder; they print as raw patterns,
	// so 0x9.F32 is not 9.0.
	w.AddPackHalf2(pair, true)->dest = packed;
	EXPECT_EQ(PrintRecords(w.CurrentList()), "PACKF32 r1.U32.x <- r0.F32.xy, #0x9.F32, #0x0.F32, #0x2.F32\n");
}

} // namespace
