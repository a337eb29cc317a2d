/*
 * Values moved between layouts, constants from constant data, array
 * constructors and aggregate copies, checked on the IR a vertex translator
 * builds; a failure prints the module.
 */
#include "glsl/irgen/value_layouts.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>

#include "glsl/irgen/tests/translator_fixture.h"
#include "glsl/sema/layout_qualifiers.h"

namespace
{

// The global is an external constant with no initialiser, so the load cannot fold away and each
// test gets a real instruction to trace. The module owns the global, and LLVM renames later ones,
// so repeated calls with the same "g" do not clash.
llvm::Value *LoadOf(AST_Translator &translator, llvm::Type *type)
{
	auto *global =
		new llvm::GlobalVariable(translator.module, type, true, llvm::GlobalValue::ExternalLinkage, nullptr, "g");
	return translator.builder.CreateLoad(type, global);
}

// Gives an empty string for anything but a direct call, so a prefix check on the result fails with
// a message instead of crashing. Callers use rfind(prefix, 0), which matches at position 0 alone
// and so means "starts with".
std::string CalleeName(llvm::Value *value)
{
	auto *call = llvm::dyn_cast<llvm::CallInst>(value);
	return call != nullptr && call->getCalledFunction() != nullptr ? call->getCalledFunction()->getName().str() : "";
}

// The type keeps a pointer to the caller's array, which therefore has to outlive it. Taking a
// reference to an array of two ties the argument to the entry count of 2 set below.
GLSLFullySpecifiedType BlockMatrix(uint32_t specifier, uint32_t storage, GLSLLayoutEntry (&entries)[2])
{
	GLSLFullySpecifiedType type{};
	type.eTypeSpecifier = specifier;
	type.eStorageQualifier = storage;
	type.ui32LayoutEntryCount = 2;
	type.psLayoutEntries = entries;
	return type;
}

} // namespace

TEST(ValueLayouts, Std140MatrixReadsThroughOneLayoutCallThatConvertsBackToItsArgument)
{
	WithTranslator("",
	               [](AST_Translator &translator)
	               {
					   // The first entry carries the packing and the second the matrix order.
					   // Leaving the second unset keeps this matrix column-major, so only the
					   // std140 conversion is exercised.
					   GLSLLayoutEntry entries[2] = {{1, GLSL_LAYOUT_STD140, 0}, {0, GLSL_LAYOUT_UNSET, 0}};
					   GLSLFullySpecifiedType type = BlockMatrix(GLSL_TYPE_MAT2X2, GLSL_STORAGE_UNIFORM, entries);
					   llvm::Type *stored = translator.typeConverter->ConvertVariableType(type, 0);
					   // An assertion rather than an expectation, because the conversions below
					   // mean nothing if the stored type is not the padded one.
					   ASSERT_EQ(ShortText(stored), "%m2x2std140");
					   llvm::Value *loaded = LoadOf(translator, stored);
					   // The true argument selects the read direction, from the stored layout to
					   // the plain one; the row-major test passes false for the way back.
					   llvm::Value *plain = ConvertMatrixLayout(translator, true, type, loaded);
					   EXPECT_EQ(ShortText(plain->getType()), "%m2x2");
					   // The mangled name holds the length of the function name, 12 for
					   // layoutStd430. Only the prefix is compared, so the parameter encoding
					   // after it may vary.
					   EXPECT_EQ(CalleeName(plain).rfind("_Z12layoutStd430", 0), 0u) << CalleeName(plain);
					   EXPECT_TRUE(llvm::cast<llvm::CallInst>(plain)->isTailCall());
					   EXPECT_NE(translator.options->pipelineFlags & GLSL_PIPELINE_EXPAND_BUILTINS, 0u);
					   // Converting back has to yield the original load itself, compared by
					   // pointer, not a second layout call wrapped around the first.
					   EXPECT_EQ(ConvertValueToType(translator, stored, plain, 0, 0), loaded);
					   /* A plain value going into std140 storage takes the other direction. */
					   llvm::Value *stored140 =
						   ConvertValueToType(translator, stored, LoadOf(translator, plain->getType()), 0, 0);
					   EXPECT_EQ(CalleeName(stored140).rfind("_Z12layoutStd140", 0), 0u) << CalleeName(stored140);
				   });
}

TEST(ValueLayouts, RowMajorMatricesAreTransposedOnTheWayInAndOut)
{
	// Both precisions run because the name of the called function depends on the builder's
	// precision: "transpose" has 9 characters, "l:transpose" has 11, hence the two prefixes.
	for (bool low : {false, true})
	{
		WithTranslator("",
		               [low](AST_Translator &translator)
		               {
						   // With std430 packing the stored type is an ordinary matrix type, so
						   // the transpose is the only conversion to look for.
						   GLSLLayoutEntry entries[2] = {{1, GLSL_LAYOUT_STD430, 0}, {1, GLSL_LAYOUT_ROW_MAJOR, 0}};
						   GLSLFullySpecifiedType type = BlockMatrix(GLSL_TYPE_MAT2X3, GLSL_STORAGE_BUFFER, entries);
						   llvm::Type *stored = translator.typeConverter->ConvertVariableType(type, 0);
						   // A mat2x3 has two columns of three. Stored by rows it becomes three
						   // vectors of two, which is the type of a mat3x2.
						   ASSERT_EQ(ShortText(stored), "%m3x2");
						   // Precision is state on the builder, so it has to be set before the
						   // conversion that picks the callee, and it is put back at the end.
						   translator.builder.SetLowPrecision(low);
						   llvm::Value *read = ConvertMatrixLayout(translator, true, type, LoadOf(translator, stored));
						   EXPECT_EQ(ShortText(read->getType()), "%m2x3");
						   EXPECT_EQ(CalleeName(read).rfind(low ? "_Z11l:transpose" : "_Z9transpose", 0), 0u)
							   << CalleeName(read);
						   // The write direction starts from the plain matrix just read and has to
						   // arrive at exactly the stored type, otherwise the result could not be
						   // stored.
						   llvm::Value *written = ConvertMatrixLayout(translator, false, type, read);
						   EXPECT_EQ(written->getType(), stored);
						   translator.builder.SetLowPrecision(false);
					   });
	}
}

TEST(ValueLayouts, ScalarsVectorsAndArrays)
{
	WithTranslator(
		"",
		[](AST_Translator &translator)
		{
			PrecisionIRBuilder &builder = translator.builder;
			llvm::Type *i32 = builder.getInt32Ty();
			llvm::Type *f32 = builder.getFloatTy();
			/* bvec3 to bool: the AND of the three elements. */
			llvm::Value *bvec = LoadOf(translator, llvm::FixedVectorType::get(i32, 3));
			// The bvec is held as i32 elements while a single bool is i1, so both the element type
			// and the width change here. Only the outermost instruction is checked.
			llvm::Value *all = ConvertValueToType(translator, builder.getInt1Ty(), bvec, 0, 0);
			ASSERT_TRUE(llvm::isa<llvm::BinaryOperator>(all));
			EXPECT_EQ(llvm::cast<llvm::BinaryOperator>(all)->getOpcode(), llvm::Instruction::And);
			/* float to vec4: repeated into every lane. */
			llvm::Value *splat =
				ConvertValueToType(translator, llvm::FixedVectorType::get(f32, 4), LoadOf(translator, f32), 0, 0);
			auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(splat);
			ASSERT_NE(shuffle, nullptr);
			// A mask of four zeros makes each lane read element 0 of the shuffle's first operand,
			// where the scalar sits.
			EXPECT_EQ(shuffle->getShuffleMask(), llvm::ArrayRef<int>({0, 0, 0, 0}));
			/* vec2[3] from three vec2: each in member 0 of its element wrapper. */
			int32_t sizes[] = {3};
			GLSLFullySpecifiedType array{};
			array.eTypeSpecifier = GLSL_TYPE_VEC2;
			array.eStorageQualifier = GLSL_STORAGE_NONE;
			array.ui32ArrayDimensionCount = 1;
			array.pi32ArraySizes = sizes;
			llvm::Type *vec2 = llvm::FixedVectorType::get(f32, 2);
			// Three separate loads give three distinct pointers, so the loop below can tell a
			// misplaced element from a correct one.
			llvm::Value *values[] = {LoadOf(translator, vec2), LoadOf(translator, vec2), LoadOf(translator, vec2)};
			llvm::Value *built = BuildArrayConstructor(translator, array, values);
			EXPECT_EQ(ShortText(built->getType()), "[3 x { <2 x float> }]");
			// The built value is the last insertion of a chain, so it unrolls backwards: j = 0
			// sees element 2, j = 1 element 1 and j = 2 element 0. The second index, 0, is the
			// member inside the wrapper struct.
			for (unsigned j = 0; j < 3; j++)
			{
				auto *insert = llvm::cast<llvm::InsertValueInst>(built);
				EXPECT_EQ(insert->getIndices(), llvm::ArrayRef<unsigned>({2 - j, 0}));
				EXPECT_EQ(insert->getInsertedValueOperand(), values[2 - j]);
				built = insert->getAggregateOperand();
			}
			/* Components written into a vector; a float source converted to the elements. */
			llvm::Value *ivec = LoadOf(translator, llvm::FixedVectorType::get(i32, 4));
			llvm::Value *written = InsertVectorComponents(translator, ivec, LoadOf(translator, i32), {3u, 1u});
			EXPECT_TRUE(llvm::isa<llvm::InsertElementInst>(written));
			// With no components listed the vector comes back as the same value, not as a copy.
			EXPECT_EQ(InsertVectorComponents(translator, ivec, ivec, {}), ivec);
		});
}

TEST(ValueLayouts, ImpossibleConversionsFailWithTheZeroValue)
{
	WithTranslator(
		"",
		[](AST_Translator &translator)
		{
			llvm::Type *f32 = translator.builder.getFloatTy();
			// A one-member struct like the wrapper around array elements, so the first case
			// differs in array length and in nothing else.
			llvm::Type *wrapper = llvm::StructType::get(translator.context, llvm::ArrayRef<llvm::Type *>{f32});
			// Each pair breaks one thing: array length, vector width, element type at equal width,
			// and floating-point size.
			const struct
			{
				llvm::Type *from;
				llvm::Type *to;
			} cases[] = {
				{llvm::ArrayType::get(wrapper, 2), llvm::ArrayType::get(wrapper, 3)},
				{llvm::FixedVectorType::get(f32, 2), llvm::FixedVectorType::get(f32, 3)},
				{llvm::FixedVectorType::get(f32, 2), llvm::FixedVectorType::get(translator.builder.getInt32Ty(), 2)},
				{translator.builder.getDoubleTy(), f32},
			};
			for (const auto &c : cases)
			{
				// The error count keeps growing over the cases, so each one is measured against
				// its own starting value. The failed flag is cleared for the same reason: a flag
				// left from the previous case would hide a missing report.
				const uint32_t before = translator.privateState->psMessageList->ui32InternalErrorCount;
				translator.failed = false;
				llvm::Value *converted = ConvertValueToType(translator, c.to, LoadOf(translator, c.from), 0, 0);
				// LLVM keeps one null constant per type in a context, so comparing pointers is
				// enough.
				EXPECT_EQ(converted, llvm::Constant::getNullValue(c.to))
					<< TypeText(c.from) << " to " << TypeText(c.to);
				EXPECT_TRUE(translator.failed);
				EXPECT_EQ(translator.privateState->psMessageList->ui32InternalErrorCount, before + 1);
			}
			// The failures above were deliberate, so the flag is not left set on the translator.
			translator.failed = false;
		});
}

/* One GLSL struct in its std140 block form and its plain form: members move
 * between their padded and their reordered places. */
TEST(ValueLayouts, StructValuesMoveMemberByMemberBetweenLayouts)
{
	WithTranslator(
		"struct S { float a; vec3 b; mat2 m; };\nS plain;\nlayout(std140) uniform B { S s; } blk;",
		[](AST_Translator &translator)
		{
			uint32_t id = 0;
			auto *plain =
				static_cast<GLSLVariableSymbol *>(FindSymbolByName(translator.symbolTable, "plain", &id, false));
			auto *block =
				static_cast<GLSLVariableSymbol *>(FindSymbolByName(translator.symbolTable, "blk", &id, false));
			ASSERT_NE(plain, nullptr);
			ASSERT_NE(block, nullptr);
			// The block variable's type names the block struct by id; its first member, s, then
			// leads to the struct variant used inside the block.
			auto *blockStruct = static_cast<GLSLStructSymbol *>(
				GetSymbolDataById(translator.symbolTable, block->sType.ui32NamedTypeId));
			ASSERT_NE(blockStruct, nullptr);
			/* The block's member struct: the front end's std140 variant of S. */
			GLSLFullySpecifiedType member = blockStruct->psMembers[0].sVariable.sType;
			GLSLFullySpecifiedType type = plain->sType;
			// The two forms of S have different type ids. ConvertValueToType takes the target's id
			// first and the source's second, and the call below follows that order.
			const uint32_t plainId = type.ui32NamedTypeId;
			const uint32_t blockId = member.ui32NamedTypeId;
			GLSLTypeConverter &converter = *translator.typeConverter;
			llvm::Type *std140 =
				converter.ConvertGLSLType(member, blockId, GLSL_STORAGE_UNIFORM, LAYOUT_KIND_STD140, 0, false, nullptr);
			llvm::Type *local =
				converter.ConvertGLSLType(type, plainId, GLSL_STORAGE_NONE, LAYOUT_KIND_PACKED, 0, false, nullptr);
			// In std140 a vec3 starts on a 16-byte boundary: the float fills bytes 0 to 3, three
			// pads reach 16, the vec3 ends at 28 and one pad brings the matrix to 32. Pads count
			// as members, so a, b and m sit at 0, 4 and 6.
			ASSERT_EQ(BodyText(std140), "<{ float, %pd, %pd, %pd, <3 x float>, %pd, %m2x2std140 }>");
			// The plain form has no pads and reverses the declared order: m, b and a sit at 0, 1
			// and 2.
			ASSERT_EQ(BodyText(local), "<{ %m2x2, <3 x float>, float }>");
			llvm::Value *converted =
				ConvertValueToType(translator, local, LoadOf(translator, std140), plainId, blockId);
			/* Walk the insertions back to the extractions that fed them. */
			std::map<unsigned, unsigned> moved; /* target index -> source index */
			for (auto *insert = llvm::dyn_cast<llvm::InsertValueInst>(converted); insert != nullptr;
		         insert = llvm::dyn_cast<llvm::InsertValueInst>(insert->getAggregateOperand()))
			{
				llvm::Value *member = insert->getInsertedValueOperand();
				// A member may be converted between its extraction and its insertion, as the
				// matrix is by a layout call. Operand 0 is followed until the extraction appears;
				// for a call that is its first argument.
				while (!llvm::isa<llvm::ExtractValueInst>(member))
				{
					member = llvm::cast<llvm::Instruction>(member)->getOperand(0);
				}
				moved[insert->getIndices()[0]] = llvm::cast<llvm::ExtractValueInst>(member)->getIndices()[0];
			}
			// m moves from 6 to 0, b from 4 to 1 and a from 0 to 2. Comparing the whole map also
			// shows that no pad was copied.
			EXPECT_EQ(moved, (std::map<unsigned, unsigned>{{0, 6}, {1, 4}, {2, 0}}));
		});
}

TEST(ValueLayouts, ConstantsFromConstantData)
{
	llvm::LLVMContext context;
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Type *f32 = llvm::Type::getFloatTy(context);
	const uint32_t truth[] = {1};
	// The last argument asks for the boolean form, where true has all bits set; without it the
	// same 1 stays the integer 1.
	EXPECT_TRUE(BuildConstantFromScalars(i32, truth, sizeof truth, 0, true)->isAllOnesValue());
	EXPECT_EQ(
		llvm::cast<llvm::ConstantInt>(BuildConstantFromScalars(i32, truth, sizeof truth, 0, false))->getSExtValue(), 1);
	/* A struct constant leaves its pads undefined; the data has no pads. */
	llvm::StructType *pad = llvm::StructType::create(context, {i32}, "pd", true);
	llvm::Type *padded = llvm::StructType::get(context, {f32, pad, llvm::FixedVectorType::get(f32, 2)}, true);
	const float data[] = {1.0f, 2.0f, 3.0f};
	// The size is given in bytes. The float takes 1.0, the pad consumes nothing, and the vector
	// takes 2.0 and 3.0, so three floats fill a struct of three members.
	llvm::Constant *constant = BuildConstantFromScalars(padded, data, sizeof data, 0, false);
	ASSERT_NE(constant, nullptr);
	EXPECT_TRUE(llvm::isa<llvm::UndefValue>(constant->getAggregateElement(1u)));
	EXPECT_EQ(
		PrintIR(constant),
		"<{ float, %pd, <2 x float> }> <{ float 1.000000e+00, %pd undef, <2 x float> <float 2.000000e+00, float 3.000000e+00> }>");
	/* Reading past the data gives zero rather than whatever lies beyond. */
	llvm::Constant *beyond = BuildConstantFromScalars(llvm::FixedVectorType::get(f32, 4), data, sizeof data, 0, false);
	EXPECT_TRUE(beyond->getAggregateElement(3u)->isZeroValue());
	/* Doubles are 64-bit values counted in their own stride. */
	const double doubles[] = {0.5, 1.5};
	llvm::Constant *dvec = BuildConstantFromScalars(llvm::FixedVectorType::get(llvm::Type::getDoubleTy(context), 2),
	                                                doubles, sizeof doubles, 0, false);
	// Element 1 has to come from byte 8; a four-byte step would start in the middle of 0.5. Both
	// values are exact in binary, so equality is a fair test.
	EXPECT_EQ(llvm::cast<llvm::ConstantFP>(dvec->getAggregateElement(1u))->getValueAPF().convertToDouble(), 1.5);
}

TEST(ValueLayouts, ReturnsAreCollectedInBlockOrderAndStoresErased)
{
	llvm::LLVMContext context;
	llvm::Module module("returns", context);
	auto *function = llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), false),
	                                        llvm::GlobalValue::ExternalLinkage, "f", module);
	llvm::BasicBlock *entry = llvm::BasicBlock::Create(context, "entry", function);
	llvm::BasicBlock *left = llvm::BasicBlock::Create(context, "left", function);
	llvm::BasicBlock *right = llvm::BasicBlock::Create(context, "right", function);
	llvm::IRBuilder<> builder(entry);
	// The slot is stored to twice and never loaded, so nothing needs it once the stores are gone.
	llvm::Value *slot = builder.CreateAlloca(builder.getInt32Ty());
	builder.CreateStore(builder.getInt32(1), slot);
	builder.CreateStore(builder.getInt32(2), slot);
	builder.CreateCondBr(builder.getTrue(), left, right);
	builder.SetInsertPoint(left);
	llvm::ReturnInst *first = builder.CreateRetVoid();
	builder.SetInsertPoint(right);
	llvm::ReturnInst *second = builder.CreateRetVoid();
	llvm::SmallVector<llvm::ReturnInst *, 2> returns;
	CollectReturnInstructions(*function, returns);
	// The expected order is that of the blocks in the function, left before right, as they were
	// created above.
	EXPECT_EQ(returns, (llvm::SmallVector<llvm::ReturnInst *, 2>{first, second}));
	// The slot pointer must not be used after this call, since the alloca goes too. The check
	// therefore looks at the entry block, whose first instruction is now the branch.
	EraseStoresTo(slot);
	/* The stores go, and with them the alloca they left dead. */
	EXPECT_TRUE(llvm::isa<llvm::BranchInst>(entry->front())) << PrintIR(module);
}
