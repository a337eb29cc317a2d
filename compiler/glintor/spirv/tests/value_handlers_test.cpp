/*
 * The value instructions: small exported functions, one per opcode family,
 * translated and run on the host against expected values over the edges of
 * their inputs; where a handler emits a built-in call, the callee's mangled
 * name and operands are checked instead.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <llvm/IR/InstIterator.h>

#include "translator_fixture.h"

namespace
{

// The tests find these functions by their linkage names, which differ from some result ids: %fmod
// is "fmodulo", %dot is "dot3" and %select is "pick". Where an instruction gives several values,
// the function folds them into one number: carry and borrow return the low word times 2 plus the
// carry or borrow bit, and shuffle returns a weighted sum. readm loads the whole matrix from the
// buffer and indexes a local copy, while writem stores a whole matrix, so each of them crosses
// between the buffer's layout and the plain one.
const char *const valueModule = R"(
OpCapability Shader
OpCapability Linkage
OpCapability Int64
OpCapability Int16
OpCapability Int8
OpExtension "SPV_KHR_storage_buffer_storage_class"
%glsl = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %sdiv LinkageAttributes "sdiv" Export
OpDecorate %srem LinkageAttributes "srem" Export
OpDecorate %smod LinkageAttributes "smod" Export
OpDecorate %udiv LinkageAttributes "udiv" Export
OpDecorate %umod LinkageAttributes "umod" Export
OpDecorate %fmod LinkageAttributes "fmodulo" Export
OpDecorate %shl64 LinkageAttributes "shl64" Export
OpDecorate %ashr16 LinkageAttributes "ashr16" Export
OpDecorate %olt LinkageAttributes "olt" Export
OpDecorate %ult LinkageAttributes "ult" Export
OpDecorate %one LinkageAttributes "one" Export
OpDecorate %une LinkageAttributes "une" Export
OpDecorate %carry LinkageAttributes "carry" Export
OpDecorate %borrow LinkageAttributes "borrow" Export
OpDecorate %dot LinkageAttributes "dot3" Export
OpDecorate %shuffle LinkageAttributes "shuffle" Export
OpDecorate %insert LinkageAttributes "insert" Export
OpDecorate %narrow LinkageAttributes "narrow" Export
OpDecorate %widen LinkageAttributes "widen" Export
OpDecorate %ftos LinkageAttributes "ftos" Export
OpDecorate %utof LinkageAttributes "utof" Export
OpDecorate %roundeven LinkageAttributes "roundeven" Export
OpDecorate %umax LinkageAttributes "umax" Export
OpDecorate %smin LinkageAttributes "smin" Export
OpDecorate %select LinkageAttributes "pick" Export
OpDecorate %logic LinkageAttributes "logic" Export
OpDecorate %readm LinkageAttributes "readm" Export
OpDecorate %writem LinkageAttributes "writem" Export
OpDecorate %Block Block
OpMemberDecorate %Block 0 Offset 0
OpMemberDecorate %Block 0 RowMajor
OpMemberDecorate %Block 0 MatrixStride 16
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%bool = OpTypeBool
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%long = OpTypeInt 64 1
%short = OpTypeInt 16 1
%uchar = OpTypeInt 8 0
%float = OpTypeFloat 32
%v2 = OpTypeVector %float 2
%v3 = OpTypeVector %float 3
%v4 = OpTypeVector %float 4
%m2x3 = OpTypeMatrix %v3 2
%Block = OpTypeStruct %m2x3
%pblock = OpTypePointer StorageBuffer %Block
%buf = OpVariable %pblock StorageBuffer
%pm = OpTypePointer StorageBuffer %m2x3
%pfm = OpTypePointer Function %m2x3
%pff = OpTypePointer Function %float
%carryT = OpTypeStruct %uint %uint
%fnvoid = OpTypeFunction %void
%fnii = OpTypeFunction %int %int %int
%fnuu = OpTypeFunction %uint %uint %uint
%fnff = OpTypeFunction %float %float %float
%fnf = OpTypeFunction %float %float
%fnls = OpTypeFunction %long %long %int
%fnss = OpTypeFunction %short %short %int
%fnbff = OpTypeFunction %bool %float %float
%fndot = OpTypeFunction %float %float %float %float %float %float %float
%fnins = OpTypeFunction %float %float %float %float %float
%fnnarrow = OpTypeFunction %uchar %uint
%fnwiden = OpTypeFunction %long %short
%fnftos = OpTypeFunction %int %float
%fnutof = OpTypeFunction %float %uint
%fnsel = OpTypeFunction %int %bool %int %int
%fnlogic = OpTypeFunction %bool %bool %bool
%fnreadm = OpTypeFunction %float %int %int
%fnwritem = OpTypeFunction %void %float
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%uint2 = OpConstant %uint 2
%c10 = OpConstant %float 10
%main = OpFunction %void None %fnvoid
%l0 = OpLabel
OpReturn
OpFunctionEnd
%sdiv = OpFunction %int None %fnii
%a1 = OpFunctionParameter %int
%b1 = OpFunctionParameter %int
%l1 = OpLabel
%r1 = OpSDiv %int %a1 %b1
OpReturnValue %r1
OpFunctionEnd
%srem = OpFunction %int None %fnii
%a2 = OpFunctionParameter %int
%b2 = OpFunctionParameter %int
%l2 = OpLabel
%r2 = OpSRem %int %a2 %b2
OpReturnValue %r2
OpFunctionEnd
%smod = OpFunction %int None %fnii
%a3 = OpFunctionParameter %int
%b3 = OpFunctionParameter %int
%l3 = OpLabel
%r3 = OpSMod %int %a3 %b3
OpReturnValue %r3
OpFunctionEnd
%udiv = OpFunction %uint None %fnuu
%a4 = OpFunctionParameter %uint
%b4 = OpFunctionParameter %uint
%l4 = OpLabel
%r4 = OpUDiv %uint %a4 %b4
OpReturnValue %r4
OpFunctionEnd
%umod = OpFunction %uint None %fnuu
%a5 = OpFunctionParameter %uint
%b5 = OpFunctionParameter %uint
%l5 = OpLabel
%r5 = OpUMod %uint %a5 %b5
OpReturnValue %r5
OpFunctionEnd
%fmod = OpFunction %float None %fnff
%a6 = OpFunctionParameter %float
%b6 = OpFunctionParameter %float
%l6 = OpLabel
%r6 = OpFMod %float %a6 %b6
OpReturnValue %r6
OpFunctionEnd
%shl64 = OpFunction %long None %fnls
%a7 = OpFunctionParameter %long
%b7 = OpFunctionParameter %int
%l7 = OpLabel
%r7 = OpShiftLeftLogical %long %a7 %b7
OpReturnValue %r7
OpFunctionEnd
%ashr16 = OpFunction %short None %fnss
%a8 = OpFunctionParameter %short
%b8 = OpFunctionParameter %int
%l8 = OpLabel
%r8 = OpShiftRightArithmetic %short %a8 %b8
OpReturnValue %r8
OpFunctionEnd
%olt = OpFunction %bool None %fnbff
%a9 = OpFunctionParameter %float
%b9 = OpFunctionParameter %float
%l9 = OpLabel
%r9 = OpFOrdLessThan %bool %a9 %b9
OpReturnValue %r9
OpFunctionEnd
%ult = OpFunction %bool None %fnbff
%a10 = OpFunctionParameter %float
%b10 = OpFunctionParameter %float
%l10 = OpLabel
%r10 = OpFUnordLessThan %bool %a10 %b10
OpReturnValue %r10
OpFunctionEnd
%one = OpFunction %bool None %fnbff
%a11 = OpFunctionParameter %float
%b11 = OpFunctionParameter %float
%l11 = OpLabel
%r11 = OpFOrdNotEqual %bool %a11 %b11
OpReturnValue %r11
OpFunctionEnd
%une = OpFunction %bool None %fnbff
%a12 = OpFunctionParameter %float
%b12 = OpFunctionParameter %float
%l12 = OpLabel
%r12 = OpFUnordNotEqual %bool %a12 %b12
OpReturnValue %r12
OpFunctionEnd
%carry = OpFunction %uint None %fnuu
%a13 = OpFunctionParameter %uint
%b13 = OpFunctionParameter %uint
%l13 = OpLabel
%s13 = OpIAddCarry %carryT %a13 %b13
%lo13 = OpCompositeExtract %uint %s13 0
%hi13 = OpCompositeExtract %uint %s13 1
%x13 = OpIMul %uint %lo13 %uint2
%r13 = OpIAdd %uint %x13 %hi13
OpReturnValue %r13
OpFunctionEnd
%borrow = OpFunction %uint None %fnuu
%a14 = OpFunctionParameter %uint
%b14 = OpFunctionParameter %uint
%l14 = OpLabel
%s14 = OpISubBorrow %carryT %a14 %b14
%lo14 = OpCompositeExtract %uint %s14 0
%hi14 = OpCompositeExtract %uint %s14 1
%x14 = OpIMul %uint %lo14 %uint2
%r14 = OpIAdd %uint %x14 %hi14
OpReturnValue %r14
OpFunctionEnd
%dot = OpFunction %float None %fndot
%a15 = OpFunctionParameter %float
%b15 = OpFunctionParameter %float
%c15 = OpFunctionParameter %float
%d15 = OpFunctionParameter %float
%e15 = OpFunctionParameter %float
%f15 = OpFunctionParameter %float
%l15 = OpLabel
%u15 = OpCompositeConstruct %v3 %a15 %b15 %c15
%v15 = OpCompositeConstruct %v3 %d15 %e15 %f15
%r15 = OpDot %float %u15 %v15
OpReturnValue %r15
OpFunctionEnd
%shuffle = OpFunction %float None %fndot
%a16 = OpFunctionParameter %float
%b16 = OpFunctionParameter %float
%c16 = OpFunctionParameter %float
%d16 = OpFunctionParameter %float
%e16 = OpFunctionParameter %float
%f16 = OpFunctionParameter %float
%l16 = OpLabel
%u16 = OpCompositeConstruct %v2 %a16 %b16
%v16 = OpCompositeConstruct %v4 %c16 %d16 %e16 %f16
%s16 = OpVectorShuffle %v3 %u16 %v16 0 3 5
%x16 = OpCompositeExtract %float %s16 0
%y16 = OpCompositeExtract %float %s16 1
%z16 = OpCompositeExtract %float %s16 2
%t16 = OpVectorTimesScalar %v3 %s16 %c10
%w16 = OpCompositeExtract %float %t16 2
%p16 = OpFMul %float %y16 %c10
%q16 = OpFAdd %float %x16 %p16
%r16 = OpFAdd %float %q16 %w16
%k16 = OpFAdd %float %r16 %z16
OpReturnValue %k16
OpFunctionEnd
%insert = OpFunction %float None %fnins
%a17 = OpFunctionParameter %float
%b17 = OpFunctionParameter %float
%c17 = OpFunctionParameter %float
%d17 = OpFunctionParameter %float
%l17 = OpLabel
%u17 = OpCompositeConstruct %v3 %a17 %b17 %c17
%v17 = OpCompositeInsert %v3 %d17 %u17 1
%w17 = OpVectorExtractDynamic %float %v17 %i1
%x17 = OpVectorInsertDynamic %v3 %v17 %a17 %i0
%y17 = OpCompositeExtract %float %x17 0
%r17 = OpFSub %float %w17 %y17
OpReturnValue %r17
OpFunctionEnd
%narrow = OpFunction %uchar None %fnnarrow
%a18 = OpFunctionParameter %uint
%l18 = OpLabel
%r18 = OpUConvert %uchar %a18
OpReturnValue %r18
OpFunctionEnd
%widen = OpFunction %long None %fnwiden
%a19 = OpFunctionParameter %short
%l19 = OpLabel
%r19 = OpSConvert %long %a19
OpReturnValue %r19
OpFunctionEnd
%ftos = OpFunction %int None %fnftos
%a20 = OpFunctionParameter %float
%l20 = OpLabel
%r20 = OpConvertFToS %int %a20
OpReturnValue %r20
OpFunctionEnd
%utof = OpFunction %float None %fnutof
%a21 = OpFunctionParameter %uint
%l21 = OpLabel
%r21 = OpConvertUToF %float %a21
OpReturnValue %r21
OpFunctionEnd
%roundeven = OpFunction %float None %fnf
%a22 = OpFunctionParameter %float
%l22 = OpLabel
%r22 = OpExtInst %float %glsl RoundEven %a22
OpReturnValue %r22
OpFunctionEnd
%umax = OpFunction %int None %fnii
%a23 = OpFunctionParameter %int
%b23 = OpFunctionParameter %int
%l23 = OpLabel
%r23 = OpExtInst %int %glsl UMax %a23 %b23
OpReturnValue %r23
OpFunctionEnd
%smin = OpFunction %int None %fnii
%a24 = OpFunctionParameter %int
%b24 = OpFunctionParameter %int
%l24 = OpLabel
%r24 = OpExtInst %int %glsl SMin %a24 %b24
OpReturnValue %r24
OpFunctionEnd
%select = OpFunction %int None %fnsel
%a25 = OpFunctionParameter %bool
%b25 = OpFunctionParameter %int
%c25 = OpFunctionParameter %int
%l25 = OpLabel
%n25 = OpSNegate %int %c25
%r25 = OpSelect %int %a25 %b25 %n25
OpReturnValue %r25
OpFunctionEnd
%logic = OpFunction %bool None %fnlogic
%a26 = OpFunctionParameter %bool
%b26 = OpFunctionParameter %bool
%l26 = OpLabel
%o26 = OpLogicalAnd %bool %a26 %b26
%n26 = OpLogicalNot %bool %o26
%r26 = OpLogicalNotEqual %bool %n26 %a26
OpReturnValue %r26
OpFunctionEnd
%readm = OpFunction %float None %fnreadm
%a27 = OpFunctionParameter %int
%b27 = OpFunctionParameter %int
%l27 = OpLabel
%local27 = OpVariable %pfm Function
%p27 = OpAccessChain %pm %buf %i0
%m27 = OpLoad %m2x3 %p27
OpStore %local27 %m27
%e27 = OpAccessChain %pff %local27 %a27 %b27
%r27 = OpLoad %float %e27
OpReturnValue %r27
OpFunctionEnd
%writem = OpFunction %void None %fnwritem
%a28 = OpFunctionParameter %float
%l28 = OpLabel
%x28 = OpFAdd %float %a28 %c10
%c0_28 = OpCompositeConstruct %v3 %a28 %x28 %a28
%c1_28 = OpCompositeConstruct %v3 %x28 %a28 %x28
%m28 = OpCompositeConstruct %m2x3 %c0_28 %c1_28
%p28 = OpAccessChain %pm %buf %i0
OpStore %p28 %m28
OpReturn
OpFunctionEnd
)";

/* The "transpose" built-in's body for the host run: the rows of its
 * argument become the columns of its result, through any one-member
 * wrappers the layout adds. */
void DefineTranspose(llvm::Function *function)
{
	llvm::LLVMContext &context = function->getContext();
	llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", function));
	// Follows structs with a single member down to the first type that is something else, adding a
	// 0 to the path for each one passed. A type without wrappers leaves the path empty.
	auto unwrap = [](llvm::Type *type, std::vector<unsigned> &path)
	{
		while (type->isStructTy() && type->getStructNumElements() == 1)
		{
			path.push_back(0);
			type = type->getStructElementType(0);
		}
		return type;
	};
	// These paths lead from the argument and the return value to their arrays of vectors; every
	// extract and insert below has to start with them.
	std::vector<unsigned> in;
	std::vector<unsigned> outPath;
	llvm::Type *source = unwrap(function->getArg(0)->getType(), in);
	llvm::Type *target = unwrap(function->getReturnType(), outPath);
	// Starts undefined and is filled lane by lane. Every lane gets a value only if the source has
	// as many vectors as a target vector has lanes, as the two shapes of a transpose do.
	llvm::Value *result = llvm::UndefValue::get(function->getReturnType());
	for (unsigned i = 0; i < source->getArrayNumElements(); i++)
	{
		// With one wrapper around the array and one around each vector, the path to vector i is
		// {0, i, 0}; with none it is just {i}.
		std::vector<unsigned> row = in;
		row.push_back(i);
		std::vector<unsigned> rowInner;
		unwrap(source->getArrayElementType(), rowInner);
		row.insert(row.end(), rowInner.begin(), rowInner.end());
		llvm::Value *vector = builder.CreateExtractValue(function->getArg(0), row);
		for (unsigned j = 0; j < target->getArrayNumElements(); j++)
		{
			std::vector<unsigned> column = outPath;
			column.push_back(j);
			std::vector<unsigned> columnInner;
			unwrap(target->getArrayElementType(), columnInner);
			column.insert(column.end(), columnInner.begin(), columnInner.end());
			// The vector at this path is read back, given one more lane and stored again, because
			// an insertvalue path cannot reach into a vector. Lane j of source vector i becomes
			// lane i of target vector j: for i = 2 and j = 1, lane 1 of the third source vector
			// lands in lane 2 of the second target vector.
			llvm::Value *old = builder.CreateExtractValue(result, column);
			llvm::Value *lane = builder.CreateExtractElement(vector, builder.getInt32(j));
			result =
				builder.CreateInsertValue(result, builder.CreateInsertElement(old, lane, builder.getInt32(i)), column);
		}
	}
	builder.CreateRet(result);
}

// Adds two routes to the translation fixture. Malformed bodies go through ExpectRefused, which
// looks only at the error text. Modules to be run go through TranslateForHost, which translates,
// fills in what the host lacks and compiles, after which the tests fetch functions by name with
// Lookup.
class ValueHandlersTest : public SpirvTranslateTest
{
  protected:
	/* A function body after a module's header, and the refusal it meets. */
	struct Refusal
	{
		const char *body;
		const char *message;
	};
	/* Each body, assembled after the header and not validated, is refused
	 * by the translation with its message. */
	void ExpectRefused(const char *header, const std::vector<Refusal> &rows)
	{
		for (const Refusal &row : rows)
		{
			// The header must end inside an open block of a function, since each body is placed
			// straight after it and the return and function end are added here.
			std::string text = std::string(header) + row.body + "OpReturn\nOpFunctionEnd\n";
			source = text;
			std::vector<uint32_t> words = SpirvFromAssembly(text, log, false);
			// Text that does not assemble stops the whole table, whereas a row that is wrongly
			// accepted or has another message lets the remaining rows run.
			ASSERT_FALSE(words.empty()) << log;
			EXPECT_FALSE(Translate(words)) << row.body;
			// The message needs to be only a part of the error, so the table can leave out the
			// text around it.
			EXPECT_NE(error.find(row.message), std::string::npos) << row.body << ": " << error;
		}
	}
	/* The called functions' names, in order of the calls in the function. */
	std::vector<std::string> Callees(const char *function) const
	{
		std::vector<std::string> names;
		for (const llvm::BasicBlock &block : *out->getFunction(function))
		{
			for (const llvm::Instruction &instruction : block)
			{
				// Intrinsics are calls too, so names such as llvm.fabs.f32 appear in the list
				// beside the built-ins.
				if (const auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				{
					// An indirect call has no called function to name, so this holds only for
					// functions whose calls are all direct.
					names.push_back(call->getCalledFunction()->getName().str());
				}
			}
		}
		return names;
	}
	/* Gives the translated module what the passes and the host would: the
	 * block's matrix laid out row-major with its stride on the type (the
	 * matrix-layout passes move it there), storage for the buffer, and a
	 * body for "transpose". */
	bool TranslateForHost(const std::string &text)
	{
		// Must be set before TranslateLinked below, as it changes the module on its way through
		// the translation.
		prepare = [](BILModule *module)
		{
			// Walks a copy of the type list, because GetMatrixType can add a type to the module
			// and so invalidate iterators into the original.
			for (BILType *type : std::vector<BILType *>(module->types))
			{
				if (type->kind != BILKindStructType || !type->decorations.Find(BILDecorationBlock))
				{
					continue;
				}
				// Takes the first member for a matrix, which holds for valueModule, where the only
				// Block struct has a single mat2x3 member.
				BILType *matrix = type->SubType(0);
				BILDecorationMap layout;
				layout.Set(BILDecorationRowMajor, BILOperandList());
				BILOperandList stride;
				stride.push_back(BILOperand::Literal(16));
				layout.Set(BILDecorationMatrixStride, stride);
				// Same column count and column type as before; only the layout on the type
				// differs, which makes it a type apart from the plain matrix.
				BILType *rowMajor = module->GetMatrixType(matrix->ElementCount(), matrix->SubType(0), layout);
				type->SetSubType(0, rowMajor);
				for (BILType *pointer : std::vector<BILType *>(module->types))
				{
					// Storage buffer pointers to the matrix have to follow the changed member, or
					// the access chains would still name the plain type. Pointers of other classes
					// are left alone, so the Function copy in readm keeps the plain layout and the
					// load in between needs a transpose.
					if (pointer->kind == BILKindPointerType && pointer->SubType(0) == matrix &&
					    static_cast<BILPointerType *>(pointer)->storageClass == BILStorageStorageBuffer)
					{
						pointer->SetSubType(0, rowMajor);
					}
				}
			}
		};
		if (!TranslateLinked(text))
		{
			return false;
		}
		for (llvm::GlobalVariable &global : out->globals())
		{
			// A global without an initializer is only a declaration; a zero value turns it into a
			// definition with storage that the tests can read and write.
			if (global.isDeclaration())
			{
				global.setInitializer(llvm::Constant::getNullValue(global.getValueType()));
			}
		}
		for (llvm::Function &function : *out)
		{
			// The name is mangled with its argument types, so it is searched for the word instead
			// of compared whole.
			if (function.isDeclaration() && function.getName().contains("transpose"))
			{
				// Counts the declared functions that receive a body. Reading and writing a
				// non-square matrix transpose different shapes, so the two directions need two
				// declarations.
				transposeCalls++;
				DefineTranspose(&function);
			}
		}
		// Comes last, since the compiled code needs the buffer storage and the transpose bodies
		// added above.
		return CompileForHost();
	}
	// Each test runs on a new fixture object, so the count starts from zero every time.
	uint32_t transposeCalls = 0;

	bool TranslateLinked(const std::string &text)
	{
		source = text;
		std::vector<uint32_t> words = SpirvFromAssembly(text, log, true, "spv1.4", "spv1.4");
		// An ASSERT needs a function that returns void, so a failure to assemble is reported here
		// and turned into false on the next line.
		EXPECT_FALSE(words.empty()) << log;
		return !words.empty() && Translate(words);
	}
};

} // namespace

TEST_F(ValueHandlersTest, RoadSpirvValuesIntegerArithmeticRunsOnTheHost)
{
	ASSERT_TRUE(TranslateForHost(valueModule)) << error;

	// The remainder takes the sign of the dividend and the modulo that of the divisor. For -7 and
	// 3 the quotient truncates to -2, the remainder is -7 + 6 = -1, and the modulo adds the
	// divisor to give 2. When the signs agree, as for -7 and -3, both are -1. INT32_MIN is divided
	// by 1 and not by -1, whose quotient does not fit in 32 bits; INT32_MAX by -1 does fit.
	const struct
	{
		int32_t a, b, div, rem, mod;
	} divisions[] = {
		{7, 3, 2, 1, 1},
		{-7, 3, -2, -1, 2},
		{7, -3, -2, 1, -2},
		{-7, -3, 2, -1, -1},
		{6, -3, -2, 0, 0},
		{-6, 3, -2, 0, 0},
		{0, 5, 0, 0, 0},
		{INT32_MIN, 1, INT32_MIN, 0, 0},
		{INT32_MAX, -1, -INT32_MAX, 0, 0},
	};
	// The signature given to Lookup has to match the translated function, as the pointer is called
	// directly.
	auto sdiv = Lookup<int32_t(int32_t, int32_t)>("sdiv");
	auto srem = Lookup<int32_t(int32_t, int32_t)>("srem");
	auto smod = Lookup<int32_t(int32_t, int32_t)>("smod");
	// Stops here if a name was not found, before the loop calls through a null pointer.
	ASSERT_TRUE(sdiv && srem && smod);
	for (const auto &row : divisions)
	{
		EXPECT_EQ(sdiv(row.a, row.b), row.div) << row.a << " / " << row.b;
		EXPECT_EQ(srem(row.a, row.b), row.rem) << row.a << " rem " << row.b;
		EXPECT_EQ(smod(row.a, row.b), row.mod) << row.a << " mod " << row.b;
	}
	auto udiv = Lookup<uint32_t(uint32_t, uint32_t)>("udiv");
	auto umod = Lookup<uint32_t(uint32_t, uint32_t)>("umod");
	// 0xFFFFFFF9 is 4294967289, which is 3 * 1431655763 with nothing left over. Read as signed it
	// would be -7, with quotient -2 and remainder -1, so these rows tell the two divisions apart.
	EXPECT_EQ(udiv(0xFFFFFFF9u, 3), 0x55555553u);
	EXPECT_EQ(umod(0xFFFFFFF9u, 3), 0u);
	// A signed reading would make the divisor -1 and the remainder 0.
	EXPECT_EQ(umod(7, 0xFFFFFFFFu), 7u);

	auto shl64 = Lookup<int64_t(int64_t, int32_t)>("shl64");
	auto ashr16 = Lookup<int16_t(int16_t, int32_t)>("ashr16");
	// The shift count is a 32-bit int while the value has 64 bits, so the count has to be widened
	// without cutting the value down.
	EXPECT_EQ(shl64(1, 40), int64_t(1) << 40);
	// Of the two set bits of 3, the lower one reaches the sign bit and the upper one is shifted
	// out.
	EXPECT_EQ(shl64(3, 63), INT64_MIN);
	// Copies of the sign bit fill the 16-bit value, giving -1; the next row has a clear sign bit
	// and fills with zeros.
	EXPECT_EQ(ashr16(-32768, 15), -1);
	EXPECT_EQ(ashr16(0x4000, 14), 1);

	auto carry = Lookup<uint32_t(uint32_t, uint32_t)>("carry");
	auto borrow = Lookup<uint32_t(uint32_t, uint32_t)>("borrow");
	// The function returns low * 2 + carry. The sum wraps to 0 with carry 1, giving 1; 5 + 6 gives
	// 11 without a carry, so 22.
	EXPECT_EQ(carry(0xFFFFFFFFu, 1), 1u) << "{0, 1}";
	EXPECT_EQ(carry(5, 6), 22u) << "{11, 0}";
	// The difference wraps to 0xFFFFFFFF with borrow 1. Doubling it wraps once more, in the shader
	// as in this expected value, so both sides come to 0xFFFFFFFF.
	EXPECT_EQ(borrow(0, 1), 0xFFFFFFFFu * 2 + 1) << "{0xFFFFFFFF, 1}";
	EXPECT_EQ(borrow(9, 4), 10u) << "{5, 0}";

	auto narrow = Lookup<uint8_t(uint32_t)>("narrow");
	auto widen = Lookup<int64_t(int16_t)>("widen");
	// Only the low 8 bits of 0x1234 are kept.
	EXPECT_EQ(narrow(0x1234u), 0x34u);
	// Sign extension keeps negative values; filling with zeros would give 65534 here.
	EXPECT_EQ(widen(-2), -2);
	EXPECT_EQ(widen(INT16_MIN), INT16_MIN);

	auto umax = Lookup<int32_t(int32_t, int32_t)>("umax");
	auto smin = Lookup<int32_t(int32_t, int32_t)>("smin");
	// The operands are declared as signed ints, so the unsigned order has to come from the
	// instruction and not from their type.
	EXPECT_EQ(umax(-1, 5), -1) << "unsigned: -1 is the largest";
	EXPECT_EQ(smin(-1, 5), -1);
	EXPECT_EQ(smin(INT32_MIN, INT32_MAX), INT32_MIN);

	// Booleans cross the host boundary as bytes, hence uint8_t in these signatures.
	auto select = Lookup<int32_t(uint8_t, int32_t, int32_t)>("pick");
	auto logic = Lookup<uint8_t(uint8_t, uint8_t)>("logic");
	EXPECT_EQ(select(1, 4, 9), 4);
	// The function negates its third argument before selecting, so the false side gives -9 and not
	// 9.
	EXPECT_EQ(select(0, 4, 9), -9);
	EXPECT_EQ(select(2, 4, 9), 4) << "any non-zero byte is true";
	/* !(a && b) != a */
	EXPECT_EQ(logic(1, 1), 1);
	// With a = 1 and b = 0 the negated "and" is 1, which equals a, so the result is 0. With a = 0
	// it is again 1 but now differs from a.
	EXPECT_EQ(logic(1, 0), 0);
	EXPECT_EQ(logic(0, 1), 1);
	// Both bytes count as true, so the result is that of (1, 1).
	EXPECT_EQ(logic(2, 3), 1);
}

TEST_F(ValueHandlersTest, FloatArithmeticComparisonsAndConversionsRunOnTheHost)
{
	ASSERT_TRUE(TranslateForHost(valueModule)) << error;
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();

	/* FMod takes the sign of the divisor, and a zero remainder is +0.0. */
	auto fmod = Lookup<float(float, float)>("fmodulo");
	ASSERT_TRUE(fmod);
	// For -5.5 and 2 the quotient -2.75 is floored to -3, and -5.5 + 6 gives 0.5; for 5.5 and -2
	// the floor is the same and 5.5 - 6 gives -0.5. The last three rows have a remainder of zero,
	// reached from negative, positive and negative zero dividends.
	const struct
	{
		float a, b, expected;
	} mods[] = {
		{-5.5f, 2.0f, 0.5f}, {5.5f, -2.0f, -0.5f}, {5.5f, 2.0f, 1.5f},  {-5.5f, -2.0f, -1.5f},
		{-4.0f, 2.0f, 0.0f}, {4.0f, -2.0f, 0.0f},  {-0.0f, 3.0f, 0.0f},
	};
	for (const auto &row : mods)
	{
		float r = fmod(row.a, row.b);
		EXPECT_EQ(r, row.expected) << row.a << " mod " << row.b;
		// -0.0 compares equal to 0.0, so the sign of a zero result needs a check of its own.
		if (row.expected == 0.0f)
		{
			EXPECT_FALSE(std::signbit(r)) << row.a << " mod " << row.b << " is +0.0";
		}
	}
	// The floored quotient is infinite, and subtracting infinity from infinity gives NaN.
	EXPECT_TRUE(std::isnan(fmod(inf, 2.0f)));
	/* The "mod" built-in is a - b * floor(a / b), whose precision Vulkan
	 * gives FMod: an infinite divisor makes it NaN. */
	EXPECT_TRUE(std::isnan(fmod(1.0f, inf)));
	// Dividing by zero makes the quotient infinite, and zero times infinity is NaN.
	EXPECT_TRUE(std::isnan(fmod(1.0f, 0.0f)));
	EXPECT_TRUE(std::isnan(fmod(nan, 1.0f)));

	/* Without SignedZeroInfNanPreserve the comparisons may assume no NaNs
	 * (nnan): the predicates carry the ordered and unordered forms, and
	 * the host run checks the values without NaNs. */
	const struct
	{
		const char *function;
		llvm::CmpInst::Predicate predicate;
	} predicates[] = {{"olt", llvm::CmpInst::FCMP_OLT},
	                  {"ult", llvm::CmpInst::FCMP_ULT},
	                  {"one", llvm::CmpInst::FCMP_ONE},
	                  {"une", llvm::CmpInst::FCMP_UNE}};
	for (const auto &row : predicates)
	{
		const llvm::FCmpInst *compare = nullptr;
		for (const llvm::Instruction &instruction : out->getFunction(row.function)->getEntryBlock())
		{
			// Keeps the first comparison found in the entry block and passes over later ones.
			compare = compare != nullptr ? compare : llvm::dyn_cast<llvm::FCmpInst>(&instruction);
		}
		// A missing comparison has to stop the test, since the next line reads through the
		// pointer.
		ASSERT_NE(compare, nullptr) << row.function;
		EXPECT_EQ(compare->getPredicate(), row.predicate) << row.function;
	}
	auto olt = Lookup<uint8_t(float, float)>("olt");
	auto ult = Lookup<uint8_t(float, float)>("ult");
	auto one = Lookup<uint8_t(float, float)>("one");
	auto une = Lookup<uint8_t(float, float)>("une");
	// One expected value serves the ordered and the unordered form, because they differ only when
	// an operand is NaN. Negative and positive zero are equal, so the last row is neither less nor
	// unequal.
	const struct
	{
		float a, b;
		uint8_t lt, ne;
	} compares[] = {
		{1, 2, 1, 1}, {2, 1, 0, 1}, {1, 1, 0, 0}, {-inf, inf, 1, 1}, {-0.0f, 0.0f, 0, 0},
	};
	for (const auto &row : compares)
	{
		EXPECT_EQ(olt(row.a, row.b), row.lt) << row.a << " < " << row.b;
		EXPECT_EQ(ult(row.a, row.b), row.lt) << row.a << " <u " << row.b;
		EXPECT_EQ(one(row.a, row.b), row.ne) << row.a << " != " << row.b;
		EXPECT_EQ(une(row.a, row.b), row.ne) << row.a << " !=u " << row.b;
	}

	auto dot = Lookup<float(float, float, float, float, float, float)>("dot3");
	// 1 * 4 + 2 * 5 + 3 * 6 = 32.
	EXPECT_EQ(dot(1, 2, 3, 4, 5, 6), 32.0f);
	auto shuffle = Lookup<float(float, float, float, float, float, float)>("shuffle");
	/* Components 0, 3, 5 of (1, 2) and (3, 4, 5, 6): 1, 4, 6;
	 * 1 + 10 * 4 + 10 * 6 + 6. */
	EXPECT_EQ(shuffle(1, 2, 3, 4, 5, 6), 107.0f);
	auto insert = Lookup<float(float, float, float, float)>("insert");
	// Component 1 of (1, 2, 3) becomes 9 and is read back with a dynamic index. Component 0 is
	// then overwritten with the first argument, 1, and the result is 9 - 1 = 8.
	EXPECT_EQ(insert(1, 2, 3, 9), 8.0f);

	auto ftos = Lookup<int32_t(float)>("ftos");
	auto utof = Lookup<float(uint32_t)>("utof");
	// The conversion drops the fraction towards zero, so -2.7 becomes -2 and not -3.
	EXPECT_EQ(ftos(2.7f), 2);
	EXPECT_EQ(ftos(-2.7f), -2);
	// The lowest int is a power of two and thus exact as a float, which makes it a valid input at
	// the very edge of the range.
	EXPECT_EQ(ftos(-2147483648.0f), INT32_MIN);
	// A float has 24 significant bits, so 2^32 - 1 rounds up to 2^32. A signed conversion would
	// return -1.
	EXPECT_EQ(utof(0xFFFFFFFFu), 4294967296.0f);

	/* RoundEven rounds halves to even, not away from zero. */
	auto roundeven = Lookup<float(float)>("roundeven");
	EXPECT_EQ(roundeven(2.5f), 2.0f);
	EXPECT_EQ(roundeven(3.5f), 4.0f);
	EXPECT_EQ(roundeven(-2.5f), -2.0f);
	// Not a tie, so it goes to the nearest integer, 3, as in other rounding modes to nearest.
	EXPECT_EQ(roundeven(2.6f), 3.0f);
	// The results alone would not show how the rounding is done; this requires exactly one call,
	// to the intrinsic.
	EXPECT_EQ(Callees("roundeven"), std::vector<std::string>{"llvm.roundeven.f32"});
}

/* FMod leaves no frem for the writer: shaders call "mod", kernels "fmod"
 * and then "copysign" with the divisor. */
TEST_F(ValueHandlersTest, FModCallsTheModBuiltinInShadersAndFmodWithCopysignInKernels)
{
	// Collects the calls of the whole module in order, not of one function, and checks on the way
	// that no instruction is an frem. It reads the current output module, so it is called once
	// after each translation.
	auto callees = [this]()
	{
		std::vector<std::string> names;
		for (llvm::Function &function : *out)
		{
			for (llvm::Instruction &instruction : llvm::instructions(function))
			{
				EXPECT_NE(instruction.getOpcode(), llvm::Instruction::FRem);
				if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				{
					names.push_back(call->getCalledFunction()->getName().str());
				}
			}
		}
		return names;
	};
	ASSERT_TRUE(Translate(Glsl("frag", "#version 450\nlayout(location = 0) in vec2 c;\n"
	                                   "layout(location = 0) out float o;\nvoid main() { o = mod(c.x, c.y); }\n"),
	                      "main", 4, {"o"}))
		<< error;
	// The list is compared whole, so any further call in the shader would fail the test as well.
	EXPECT_EQ(callees(), (std::vector<std::string>{"_Z3modff"}));
	ASSERT_TRUE(Translate(Assembly(R"(
OpCapability Kernel
OpCapability Addresses
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %k "k"
%void = OpTypeVoid
%float = OpTypeFloat 32
%p = OpTypePointer CrossWorkgroup %float
%fn = OpTypeFunction %void %p %float %float
%k = OpFunction %void None %fn
%out = OpFunctionParameter %p
%a = OpFunctionParameter %float
%b = OpFunctionParameter %float
%l = OpLabel
%r = OpFMod %float %a %b
OpStore %out %r
OpReturn
OpFunctionEnd
)",
	                               false)))
		<< error;
	// The order matters here: fmod has to come before the copysign that works on its result.
	EXPECT_EQ(callees(), (std::vector<std::string>{"_Z4fmodff", "_Z8copysignff"}));
}

TEST_F(ValueHandlersTest, ARowMajorNonSquareMatrixIsTransposedBothWays)
{
	ASSERT_TRUE(TranslateForHost(valueModule)) << error;
	EXPECT_EQ(transposeCalls, 2u) << "one transpose each way";
	// The variable's name is not fixed by the module text, so the buffer is found by its shape, as
	// the global that is a struct and not constant. If there were several, the last one would win.
	std::string bufferName;
	for (const llvm::GlobalVariable &global : out->globals())
	{
		if (global.getValueType()->isStructTy() && !global.isConstant())
		{
			bufferName = global.getName().str();
		}
	}
	ASSERT_FALSE(bufferName.empty());
	// For a variable, Lookup gives the address of its storage, which is used as an array of floats
	// from here on.
	auto *buffer = Lookup<float>(bufferName.c_str());
	auto readm = Lookup<float(int32_t, int32_t)>("readm");
	auto writem = Lookup<void(float)>("writem");
	ASSERT_TRUE(buffer && readm && writem);
	/* mat2x3 stored row-major with a 16-byte stride: element (column c,
	 * row r) at byte 16 r + 4 c. */
	for (int r = 0; r < 3; r++)
	{
		for (int c = 0; c < 2; c++)
		{
			// Each row takes four floats, of which the last two are padding. The value tells its
			// place: column 1, row 2 holds 12 and sits at buffer[9], byte 36.
			buffer[4 * r + c] = static_cast<float>(10 * c + r);
		}
	}
	for (int c = 0; c < 2; c++)
	{
		for (int r = 0; r < 3; r++)
		{
			// Every element has a different value, so an element read from the wrong row or column
			// shows up in the comparison.
			EXPECT_EQ(readm(c, r), static_cast<float>(10 * c + r)) << "column " << c << " row " << r;
		}
	}
	/* Columns (a, a + 10, a) and (a + 10, a, a + 10) stored back as rows. */
	std::memset(buffer, 0, 12 * sizeof(float));
	// Here a is 1 and a + 10 is 11, so the columns are (1, 11, 1) and (11, 1, 11). Read across,
	// they give the rows {1, 11}, {11, 1} and {1, 11} below.
	writem(1.0f);
	const float rows[3][2] = {{1, 11}, {11, 1}, {1, 11}};
	for (int r = 0; r < 3; r++)
	{
		for (int c = 0; c < 2; c++)
		{
			// Only the two used floats of each row are compared; the padding is not looked at.
			EXPECT_EQ(buffer[4 * r + c], rows[r][c]) << "row " << r << " column " << c;
		}
	}
}

TEST_F(ValueHandlersTest, StructIndicesThatAreNotConstantOrNameNoMemberAreRefused)
{
	// Ends inside the open block of main, as ExpectRefused needs. %n works out to 0, which would
	// be a valid member, but it is the result of an instruction and not a constant.
	const char *const header = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%S = OpTypeStruct %float %int
%pS = OpTypePointer Function %S
%pf = OpTypePointer Function %float
%fn = OpTypeFunction %void
%i0 = OpConstant %int 0
%i5 = OpConstant %int 5
%f1 = OpConstant %float 1
%s0 = OpConstantComposite %S %f1 %i0
%main = OpFunction %void None %fn
%l = OpLabel
%v = OpVariable %pS Function
%n = OpBitwiseAnd %int %i0 %i0
)";
	// The struct has members 0 and 1. The rows use an index that is not constant, then 5, 7 and 2,
	// the last being the first index past the end.
	const std::vector<Refusal> rows = {
		{"%p = OpAccessChain %pf %v %n\n%x = OpLoad %float %p\n", "not a constant"},
		{"%p = OpAccessChain %pf %v %i5\n%x = OpLoad %float %p\n", "names no member"},
		{"%x = OpCompositeExtract %float %s0 7\n", "names no member"},
		{"%x = OpCompositeInsert %S %f1 %s0 2\n", "names no member"},
	};
	ExpectRefused(header, rows);
}

/* Vector and memory operations of a malformed module whose operands do
 * not fit: refused, never read as the vectors or pointers they are not. */
TEST_F(ValueHandlersTest, OperationsOnOperandsThatDoNotFitAreRefused)
{
	// Offers constants of several shapes, a scalar float and int, float vectors of two and four
	// components and an int vector, so that a row can pair operands that disagree in just the
	// respect it tests.
	const char *const header = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%v2 = OpTypeVector %float 2
%v4 = OpTypeVector %float 4
%iv2 = OpTypeVector %int 2
%pf = OpTypePointer Function %float
%fn = OpTypeFunction %void
%i1 = OpConstant %int 1
%f1 = OpConstant %float 1
%c2 = OpConstantComposite %v2 %f1 %f1
%c4 = OpConstantComposite %v4 %f1 %f1 %f1 %f1
%ci2 = OpConstantComposite %iv2 %i1 %i1
%main = OpFunction %void None %fn
%l = OpLabel
)";
	// The two OpCopyObject rows declare a pointer result for a float constant, so %p is a pointer
	// by its declared type only, and the access chain built on it must not be trusted to have one.
	// The two OpDot rows separate vectors of different sizes from operands that are no vectors at
	// all.
	const std::vector<Refusal> rows = {
		{"%x = OpVectorTimesScalar %v4 %f1 %f1\n", "of a value that is not a vector"},
		{"%x = OpVectorTimesScalar %v4 %c4 %i1\n", "of a scalar that is not of the vector's component type"},
		{"%x = OpDot %float %c4 %c2\n", "OpDot of two vectors of different types"},
		{"%x = OpDot %float %f1 %f1\n", "of a value that is not a vector"},
		{"%x = OpVectorShuffle %v4 %c2 %ci2 0 1 2 3\n", "OpVectorShuffle of vectors with different component types"},
		{"%x = OpVectorShuffle %v2 %c2 %f1 0 1\n", "of a value that is not a vector"},
		{"OpCopyMemory %f1 %f1\n", "of a value that is not a pointer"},
		{"%x = OpVectorExtractDynamic %v4 %f1 %f1\n", "of a value that is not a vector"},
		{"%x = OpVectorExtractDynamic %float %c4 %f1\n", "OpVectorExtractDynamic with an index that is not an integer"},
		{"%x = OpVectorInsertDynamic %v4 %c4 %i1 %i1\n", "of a component that is not of the vector's component type"},
		{"%p = OpCopyObject %pf %f1\n%q = OpAccessChain %pf %p\n", "of a value that is not a pointer"},
		{"%p = OpCopyObject %pf %f1\n%q = OpPtrAccessChain %pf %p %i1\n", "of a value that is not a pointer"},
		{"%x = OpFAdd %int %i1 %i1\n", "a binary operation on operands of a type it does not take"},
		{"%x = OpIAdd %float %f1 %f1\n", "a binary operation on operands of a type it does not take"},
		{"%x = OpNot %float %f1\n", "OpNot of a value that is not an integer"},
	};
	ExpectRefused(header, rows);
}

/* The assembler writes an extended instruction with all its operands: the
 * words lose the last one, as a malformed module's might. One instruction
 * translated in place, one as a built-in call. */
TEST_F(ValueHandlersTest, GlslInstructionsShortOfAnOperandAreRefused)
{
	// The calls are written with all their operands, while the messages give the count after one
	// is taken away: UMin goes from 2 to 1 and SClamp from 3 to 2.
	const struct
	{
		const char *call;
		const char *message;
	} rows[] = {
		{"UMin %i1 %i1", "GLSL.std.450 instruction 38 with 1 operands instead of 2"},
		{"SClamp %i1 %i1 %i1", "GLSL.std.450 instruction 45 with 2 operands instead of 3"},
	};
	for (const auto &row : rows)
	{
		// Adds the current call to any failure message in this round, since both rows share the
		// same checks.
		SCOPED_TRACE(row.call);
		std::vector<uint32_t> words = Assembly(std::string(R"(
OpCapability Shader
%glsl = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%int = OpTypeInt 32 1
%fn = OpTypeFunction %void
%i1 = OpConstant %int 1
%main = OpFunction %void None %fn
%l = OpLabel
%x = OpExtInst %int %glsl )") + row.call + "\nOpReturn\nOpFunctionEnd\n");
		bool cut = false;
		// A SPIR-V module starts with five header words. After them, the first word of each
		// instruction holds its length in words in the upper 16 bits and its opcode in the lower
		// 16, so adding the length leads to the next instruction. A length of zero ends the walk,
		// which would otherwise stay in place for ever.
		for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0 && !cut; i += words[i] >> 16)
		{
			if ((words[i] & 0xFFFF) == BILOpExtInst)
			{
				uint32_t count = words[i] >> 16;
				// The stored length and the removed word have to change together, or the reader
				// would take the start of the next instruction for an operand. UMin takes 7 words:
				// the first word, result type, result id, instruction set, instruction number and
				// two operands. Its length becomes 6, and word i + 6 is erased.
				words[i] = ((count - 1) << 16) | BILOpExtInst;
				words.erase(words.begin() + static_cast<std::ptrdiff_t>(i + count - 1));
				cut = true;
			}
		}
		// Without a cut the module would still be whole, and the refusal expected below would test
		// nothing.
		ASSERT_TRUE(cut);
		EXPECT_FALSE(Translate(words));
		EXPECT_NE(error.find(row.message), std::string::npos) << error;
	}
}

TEST_F(ValueHandlersTest, BuiltinCallsByOpcodeAndExtendedInstructionsNameTheirCallees)
{
	// The function returns its first parameter, so the results of its other instructions are
	// unused; their calls are still expected in the output. The operand types are chosen to differ
	// from the instruction in places: SClamp takes unsigned values and the unsigned bit field
	// extract takes signed ones.
	const char *const text = R"(
OpCapability Shader
OpCapability Linkage
OpCapability Float16
OpCapability DerivativeControl
%glsl = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %f LinkageAttributes "f" Export
OpDecorate %rs RelaxedPrecision
OpDecorate %ra RelaxedPrecision
%void = OpTypeVoid
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%v4h = OpTypeVector %half 4
%v2 = OpTypeVector %float 2
%v4 = OpTypeVector %float 4
%m4 = OpTypeMatrix %v4 4
%fn = OpTypeFunction %void
%fnf = OpTypeFunction %float %float %v4h %v4h %int %uint %m4 %v4 %v2
%main = OpFunction %void None %fn
%l0 = OpLabel
OpReturn
OpFunctionEnd
%f = OpFunction %float None %fnf
%x = OpFunctionParameter %float
%h = OpFunctionParameter %v4h
%g = OpFunctionParameter %v4h
%i = OpFunctionParameter %int
%u = OpFunctionParameter %uint
%m = OpFunctionParameter %m4
%v = OpFunctionParameter %v4
%w = OpFunctionParameter %v2
%l = OpLabel
%q = OpFDiv %v4h %h %g
%rs = OpExtInst %float %glsl Sin %x
%ra = OpExtInst %float %glsl Atan2 %x %x
%cl = OpExtInst %int %glsl SClamp %u %u %u
%fr = OpFRem %float %x %x
%mv = OpMatrixTimesVector %v4 %m %v
%pk = OpExtInst %uint %glsl PackUnorm2x16 %w
%bf = OpBitFieldUExtract %int %i %i %i
%bc = OpBitCount %int %i
%fa = OpExtInst %float %glsl FAbs %x
OpReturnValue %x
OpFunctionEnd
)";
	ASSERT_TRUE(TranslateLinked(text)) << error;
	std::vector<std::string> callees = Callees("f");
	// One entry per call, in the order of the instructions in %f. The half4 division shows only
	// its conversion back from float4, as the division itself is not a call. The relaxed Sin
	// becomes a native_sin, while the relaxed Atan2 keeps the plain name. SClamp uses the signed
	// clamp although its operands are unsigned.
	const std::vector<std::string> expected = {
		"_Z17convert_half4_rteDv4_f",
		"_Z12l:native_sinf",
		"_Z5atan2ff",
		"_Z5clampiii",
		"_Z3remff",
		"_Z4fmul4m4x4Dv4_f",
		"llvm.qlu.packscaleu.i32.v2f32",
		"llvm.qlu.ubfe.glcommon.i32",
		"llvm.ctpop.i32",
		"llvm.fabs.f32",
	};
	// Equal lengths are required first, so that the loop can index both lists.
	ASSERT_EQ(callees.size(), expected.size());
	for (size_t i = 0; i < expected.size(); i++)
	{
		EXPECT_EQ(callees[i], expected[i]) << i;
	}
}

TEST_F(ValueHandlersTest, AccessChainsKeepTheirStorageClassesSpacesAndShapes)
{
	// The first five chains take the same path, member 1 and then component 2, each in a different
	// storage class, and their loads are written in that order. %E has five floats, 20 bytes, but
	// an array stride of 32, so stepping %h by the size of its type would go to the wrong place.
	const char *const text = R"(
OpCapability Shader
OpCapability VariablePointers
OpExtension "SPV_KHR_storage_buffer_storage_class"
OpExtension "SPV_KHR_variable_pointers"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %wg %priv %pc %sb %ub %rb
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %S Block
OpMemberDecorate %S 0 Offset 0
OpMemberDecorate %S 1 Offset 16
OpDecorate %U Block
OpMemberDecorate %U 0 Offset 0
OpMemberDecorate %U 1 Offset 16
OpDecorate %P Block
OpMemberDecorate %P 0 Offset 0
OpMemberDecorate %P 1 Offset 16
OpDecorate %sb DescriptorSet 0
OpDecorate %sb Binding 0
OpDecorate %ub DescriptorSet 0
OpDecorate %ub Binding 1
OpDecorate %rt ArrayStride 32
OpMemberDecorate %E 0 Offset 0
OpMemberDecorate %E 1 Offset 4
OpMemberDecorate %E 2 Offset 8
OpMemberDecorate %E 3 Offset 12
OpMemberDecorate %E 4 Offset 16
OpMemberDecorate %R 0 Offset 0
OpDecorate %R Block
OpDecorate %rb DescriptorSet 0
OpDecorate %rb Binding 2
OpDecorate %pelem ArrayStride 32
%void = OpTypeVoid
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%S = OpTypeStruct %float %v4
%U = OpTypeStruct %float %v4
%P = OpTypeStruct %float %v4
%T = OpTypeStruct %float %v4
%E = OpTypeStruct %float %float %float %float %float
%rt = OpTypeRuntimeArray %E
%R = OpTypeStruct %rt
%psb = OpTypePointer StorageBuffer %S
%pub = OpTypePointer Uniform %U
%ppc = OpTypePointer PushConstant %P
%pwg = OpTypePointer Workgroup %T
%ppr = OpTypePointer Private %T
%pfn = OpTypePointer Function %T
%prb = OpTypePointer StorageBuffer %R
%pelem = OpTypePointer StorageBuffer %E
%fsb = OpTypePointer StorageBuffer %float
%fub = OpTypePointer Uniform %float
%fpc = OpTypePointer PushConstant %float
%fwg = OpTypePointer Workgroup %float
%fpr = OpTypePointer Private %float
%ffn = OpTypePointer Function %float
%sb = OpVariable %psb StorageBuffer
%ub = OpVariable %pub Uniform
%pc = OpVariable %ppc PushConstant
%wg = OpVariable %pwg Workgroup
%priv = OpVariable %ppr Private
%rb = OpVariable %prb StorageBuffer
%fn = OpTypeFunction %void
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i2 = OpConstant %int 2
%i3 = OpConstant %int 3
%main = OpFunction %void None %fn
%l = OpLabel
%local = OpVariable %pfn Function
%a = OpAccessChain %fsb %sb %i1 %i2
%b = OpInBoundsAccessChain %fub %ub %i1 %i2
%c = OpAccessChain %fpc %pc %i1 %i2
%d = OpAccessChain %fwg %wg %i1 %i2
%e = OpAccessChain %fpr %priv %i1 %i2
%f = OpAccessChain %ffn %local %i0
%g = OpAccessChain %pelem %rb %i0 %i0
%h = OpPtrAccessChain %pelem %g %i3
%x1 = OpLoad %float %a
%x2 = OpLoad %float %b
%x3 = OpLoad %float %c
%x4 = OpLoad %float %d
%x5 = OpLoad %float %e
%s1 = OpFAdd %float %x1 %x2
%s2 = OpFAdd %float %s1 %x3
%s3 = OpFAdd %float %s2 %x4
%s4 = OpFAdd %float %s3 %x5
OpStore %f %s4
OpStore %a %s4
%hx = OpAccessChain %fsb %h %i0
OpStore %hx %s4
OpReturn
OpFunctionEnd
)";
	source = text;
	std::vector<uint32_t> words = SpirvFromAssembly(text, log, true, "spv1.4", "spv1.4");
	ASSERT_FALSE(words.empty()) << log;
	ASSERT_TRUE(Translate(words)) << error;
	std::vector<const llvm::LoadInst *> loads;
	std::vector<const llvm::GEPOperator *> geps;
	for (const llvm::BasicBlock &block : *out->getFunction("_Z4main"))
	{
		for (const llvm::Instruction &instruction : block)
		{
			if (const auto *load = llvm::dyn_cast<llvm::LoadInst>(&instruction))
			{
				loads.push_back(load);
			}
			// Chains with constant indices into global variables may be constant expressions,
			// which are not instructions of any block, so they are reached through the operands
			// that use them.
			for (const llvm::Use &operand : instruction.operands())
			{
				// Goes from an operand towards its base pointer, through address computations and
				// operators with a single operand such as casts, and stops at anything else.
				for (const llvm::Value *value = operand.get(); value != nullptr;)
				{
					const auto *gep = llvm::dyn_cast<llvm::GEPOperator>(value);
					const auto *cast = llvm::dyn_cast<llvm::Operator>(value);
					if (gep != nullptr)
					{
						// The same computation can be added more than once when several
						// instructions use it. That does no harm, because the list is only
						// searched for a match.
						geps.push_back(gep);
					}
					value = gep != nullptr                                   ? gep->getPointerOperand()
					        : cast != nullptr && cast->getNumOperands() == 1 ? cast->getOperand(0)
					                                                         : nullptr;
				}
			}
		}
	}
	/* The five component loads, by storage class: each reads through a
	 * pointer of its class's space, the last step through an array of
	 * one-member structs ({0, 2, 0}). */
	const uint32_t classes[] = {BILStorageStorageBuffer, BILStorageUniform, BILStoragePushConstant, BILStorageWorkgroup,
	                            BILStoragePrivate};
	// Other loads may follow, so at least five are asked for; the first five have to match the
	// order of the storage classes above.
	ASSERT_GE(loads.size(), 5u);
	for (size_t i = 0; i < 5; i++)
	{
		/* Constant chains fold into constant expressions. */
		const auto *component = llvm::dyn_cast<llvm::GEPOperator>(loads[i]->getPointerOperand());
		ASSERT_NE(component, nullptr) << i;
		// The expected space comes from the translator itself, so the check is that the chain kept
		// the space of its variable's class, whatever its number.
		EXPECT_EQ(component->getPointerAddressSpace(), translator->AddressSpaceOf(classes[i])) << i;
		ASSERT_EQ(component->getNumIndices(), 3u) << i;
		// Operand 0 is the pointer and the indices start at operand 1, so operand 2 is the second
		// index, the vector component.
		EXPECT_EQ(llvm::cast<llvm::ConstantInt>(component->getOperand(2))->getZExtValue(), 2u) << i;
		EXPECT_TRUE(component->getSourceElementType()->getArrayElementType()->isStructTy()) << i;
	}
	/* The pointer access chain over a 20-byte element with a 32-byte
	 * stride steps by hand: 3 * 32 bytes on an i8 pointer. */
	bool byteStep = false;
	for (const llvm::GEPOperator *gep : geps)
	{
		// A step in bytes shows as an address computation over i8, with the distance as its first
		// index.
		if (gep->getSourceElementType()->isIntegerTy(8))
		{
			const auto *offset = llvm::dyn_cast<llvm::ConstantInt>(gep->getOperand(1));
			// Stepping by the size of the element would give 3 * 20 = 60 bytes. An offset that is
			// not constant leaves the pointer null and does not count, and one match anywhere in
			// the function is enough.
			byteStep = byteStep || (offset != nullptr && offset->getZExtValue() == 96);
		}
	}
	EXPECT_TRUE(byteStep);
}
