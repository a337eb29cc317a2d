/*
 * Checks how a module hands out, compares, rewrites and classifies types. Pointer equality stands
 * for type identity: two requests for one shape must return the same node, so most expectations
 * compare addresses. The tests ask for types through the fixture's helpers or through calls on m,
 * then query, decorate or substitute what they got. Problems are collected in m.errors instead of
 * ending the process, and the image tests count its entries.
 */
#include "spirv_fixture.h"

TEST_F(SpirvModuleTest, TypesAreUniquePerModule)
{
	EXPECT_EQ(Int(32, 1), Int(32, 1));
	EXPECT_NE(Int(32, 1), Int(32, 0));
	EXPECT_EQ(Vec(3, Float()), Vec(3, Float()));
	EXPECT_NE(Vec(3, Float()), Vec(4, Float()));
	EXPECT_EQ(Ptr(Float(), BILStorageInput), Ptr(Float(), BILStorageInput));
	EXPECT_NE(Ptr(Float(), BILStorageInput), Ptr(Float(), BILStorageOutput));

	/* A decorated vector is not returned for a plain request. */
	BILType *plain = Vec(2, Int());
	plain->SetDecoration(BILDecorationLocation, {L(0)});
	BILType *again = Vec(2, Int());
	EXPECT_NE(again, plain);
	// The undecorated replacement is shared in its turn: a third request finds it instead of
	// building another.
	EXPECT_EQ(Vec(2, Int()), again);

	/* Arrays: the same length node is one type; another node with the same value is another. */
	BILIntConstant *four = ReaderConstant(Uint(), 4);
	BILIntConstant *otherFour = ReaderConstant(Uint(), 4);
	BILType *a = m.CreateArrayType(four, Float());
	EXPECT_EQ(m.CreateArrayType(four, Float()), a);
	EXPECT_NE(m.CreateArrayType(otherFour, Float()), a);
	// A null length asks for a runtime array, which does not count as composite, while the array
	// of known length does.
	BILType *runtime = m.CreateArrayType(nullptr, Float());
	EXPECT_NE(runtime, a);
	EXPECT_FALSE(runtime->IsComposite());
	EXPECT_TRUE(a->IsComposite());
	EXPECT_EQ(a->ElementCount(), 4u);
}

TEST_F(SpirvModuleTest, RequestsConsumeSerialsAndPrototypesLeaveNoUses)
{
	BILType *f = Float();
	BILType *fn = Void()->GetFunctionType({f, f});
	size_t types = m.types.size();
	// The function type exists by now, so the repeated request below can only be a hit. It must
	// still use up a serial while adding nothing to m.types, so serials follow the number of
	// requests, not of new types.
	uint32_t before = BILPeekSerial();
	EXPECT_EQ(Void()->GetFunctionType({f, f}), fn);
	EXPECT_GT(BILPeekSerial(), before);
	EXPECT_EQ(m.types.size(), types);
	/* Only the function type itself refers to f, twice. */
	EXPECT_EQ(f->UseCount(), 2u);
}

TEST_F(SpirvModuleTest, StructsDifferByMemberDecorations)
{
	BILDecorationMap offset0, offset4;
	offset0.Set(BILDecorationOffset, {L(0)});
	offset4.Set(BILDecorationOffset, {L(4)});
	BILType *s1 = m.CreateStructType({Int()}, {"a"}, {offset0}, {});
	EXPECT_EQ(m.CreateStructType({Int()}, {"a"}, {offset0}, {}), s1);
	BILType *s2 = m.CreateStructType({Int()}, {"a"}, {offset4}, {});
	EXPECT_NE(s2, s1);
	/* Member decorations count in the relaxed mode too. */
	EXPECT_FALSE(s1->StructurallyEquals(*s2, true));

	BILDecorationMap stride4, stride8;
	stride4.Set(BILDecorationArrayStride, {L(4)});
	stride8.Set(BILDecorationArrayStride, {L(8)});
	// The stride sits on the array itself, not on a member, so the relaxed comparison (second
	// argument true) ignores 4 against 8 and the strict one does not.
	BILType *a4 = m.CreateArrayType(nullptr, Int(), stride4);
	BILType *a8 = m.CreateArrayType(nullptr, Int(), stride8);
	EXPECT_NE(a4, a8);
	EXPECT_TRUE(a4->StructurallyEquals(*a8, true));
	EXPECT_FALSE(a4->StructurallyEquals(*a8, false));
}

TEST_F(SpirvModuleTest, SubstitutionRebuildsCompositesOnly)
{
	BILDecorationMap stride;
	stride.Set(BILDecorationArrayStride, {L(16)});
	BILType *arrayOfBvec = m.CreateArrayType(ReaderConstant(Uint(), 2), Vec(3, Bool()), stride);
	BILType *widened = arrayOfBvec->WidenBool();
	ASSERT_EQ(widened->kind, BILKindArrayType);
	EXPECT_EQ(widened->SubType(0), Vec(3, Uint()));
	// Widening builds a new array node, so the stride has to be carried over to it.
	EXPECT_TRUE(widened->decorations.Find(BILDecorationArrayStride));
	EXPECT_EQ(Bool()->WidenBool(), Uint());
	BILType *boolPointer = Ptr(Bool(), BILStoragePrivate);
	// Substitution stops at pointers: a pointer to bool comes back as the same node, as does a
	// struct with no bool in it.
	EXPECT_EQ(boolPointer->WidenBool(), boolPointer);
	BILType *plain = m.CreateStructType({Int(), Float()}, {}, {}, {});
	EXPECT_EQ(plain->WidenBool(), plain);
	EXPECT_EQ(plain->Substitute(Int(), Uint())->SubType(0), Uint());
}

TEST_F(SpirvModuleTest, ChangedTypesAreFoundUnderTheirNewShape)
{
	BILType *v = Vec(2, Int());
	// This changes a node the module already knows. A lookup must then find it as a float vector,
	// and a request for the old int shape must not return it.
	v->SetSubType(0, Float());
	EXPECT_EQ(Vec(2, Float()), v);
	BILType *fresh = Vec(2, Int());
	EXPECT_NE(fresh, v);
}

// One row holds the arguments for GetImageType, the setting in force and the expected code.
// isSigned matters only when floatType is false.
struct ImageCase
{
	const char *what;
	bool floatType;
	uint8_t isSigned;
	uint32_t dim, depth;
	uint8_t arrayed, ms;
	uint32_t sampled;
	uint32_t setting;
	uint32_t code;
};

TEST_F(SpirvModuleTest, ImageTypeCodes)
{
	static const ImageCase cases[] = {
		{"sampled 2D float", true, 0, BILDim2D, 0, 0, 0, 1, 0, 0x29},
		{"sampled arrayed cube depth", true, 0, BILDimCube, 1, 1, 0, 1, 0, 0x32},
		{"storage 2D unsigned", false, 0, BILDim2D, 0, 0, 0, 2, 0, 0x58},
		{"sampled 2D unsigned", false, 0, BILDim2D, 0, 0, 0, 1, 0, 0x43},
		{"sampled float buffer", true, 0, BILDimBuffer, 0, 0, 0, 1, 0, 0x4d},
		{"sampled float buffer as 2D", true, 0, BILDimBuffer, 0, 0, 0, 1, 1, 0x88},
		{"sampled 3D arrayed", true, 0, BILDim3D, 0, 1, 0, 1, 0, 0},
		{"subpass data signed", false, 1, BILDimSubpassData, 0, 0, 0, 2, 0, 0x43},
		{"storage MS arrayed signed", false, 1, BILDim2D, 0, 1, 1, 2, 0, 0x72},
		{"storage arrayed 2D float, depth ignored", true, 0, BILDim2D, 1, 1, 0, 2, 0, 0x6e},
		{"sampled MS unsigned", false, 0, BILDim2D, 0, 0, 1, 1, 0, 0x52},
	};
	for (const ImageCase &c : cases)
	{
		// The setting lives outside m, so it is set for each row. The two float buffer rows ask
		// for the same shape and expect 0x4d under 0 but 0x88 under 1, so the code cannot be fixed
		// when the type is made.
		BILSetInitSetting(c.setting);
		BILType *sampledType = c.floatType ? Float() : Int(32, c.isSigned);
		BILType *image = sampledType->GetImageType(c.dim, c.depth, c.arrayed, c.ms, c.sampled, 0, 0);
		EXPECT_EQ(image->ImageTypeCode(), c.code) << c.what;
	}
	BILSetInitSetting(0);
	// The arrayed 3D row expects code 0 too, but without an error, unlike the images in the next
	// test.
	EXPECT_TRUE(m.errors.empty());
}

/* An application's SPIR-V can declare these: the compile must fail, the
 * process must not end. */
TEST_F(SpirvModuleTest, UnclassifiableImagesAreErrors)
{
	BILType *msDepth = Float()->GetImageType(BILDim2D, 1, 0, 1, 1, 0, 0);
	EXPECT_EQ(msDepth->ImageTypeCode(), 0u);
	EXPECT_EQ(m.errors.size(), 1u);
	BILType *strangeDim = Float()->GetImageType(77, 0, 0, 0, 1, 0, 0);
	EXPECT_EQ(strangeDim->ImageTypeCode(), 0u);
	EXPECT_EQ(m.errors.size(), 2u);
	// Errors add up in m, one per refused image, hence 1, 2, 3. Depth is refused here because of
	// multisampling; the table above has a storage image whose depth flag is merely ignored.
	BILType *storageMsDepth = Float()->GetImageType(BILDim2D, 1, 0, 1, 2, 0, 0);
	EXPECT_EQ(storageMsDepth->ImageTypeCode(), 0u);
	EXPECT_EQ(m.errors.size(), 3u);
}

TEST_F(SpirvModuleTest, TypeQueries)
{
	BILType *image = Float()->GetImageType(BILDim2D, 0, 0, 0, 1, 0, 0);
	BILType *sampledImage = m.GetSampledImageType(image);
	BILType *arrayOfSampled = m.CreateArrayType(ReaderConstant(Uint(), 3), sampledImage);
	EXPECT_TRUE(arrayOfSampled->IsOpaqueOrArrayOfOpaque());
	EXPECT_FALSE(arrayOfSampled->IsOpaqueType());
	EXPECT_EQ(sampledImage->ImageType(), image);
	BILVariable *v = Variable(arrayOfSampled, BILStorageUniformConstant);
	// The search starts at the variable and goes through its pointer type and the array to the
	// sampled image.
	EXPECT_EQ(BILType::FindImageOrSamplerType(v), sampledImage);

	BILType *mat = m.GetMatrixType(4, Vec(4, Float()));
	BILType *s = m.CreateStructType({Int(), mat}, {}, {}, {});
	EXPECT_TRUE(s->ContainsMatrixOrArray());
	// A matrix does not contain itself; the struct above answers true because one of its members
	// is a matrix.
	EXPECT_FALSE(mat->ContainsMatrixOrArray());
	EXPECT_TRUE(s->IsPlainDataType());
	EXPECT_FALSE(Ptr(Int(), BILStoragePrivate)->IsPlainDataType());
	EXPECT_EQ(mat->ReferencedElementCount(), 4u);
	EXPECT_EQ(mat->ColumnComponentType(), Float());
	EXPECT_EQ(s->ElementAtIndex(ReaderConstant(Uint(), 1)), mat);

	std::vector<BILType *> pointers;
	BILType *p1 = Ptr(s, BILStorageUniform);
	BILType *p2 = Ptr(Float(), BILStorageInput);
	// p1 points to the struct, which reaches float only through its matrix member, so the
	// collection must follow nested types; p2 points to float directly.
	Float()->CollectPointerTypesTo(pointers);
	EXPECT_NE(std::find(pointers.begin(), pointers.end(), p1), pointers.end());
	EXPECT_NE(std::find(pointers.begin(), pointers.end(), p2), pointers.end());

	EXPECT_EQ(Float()->GetHalfPrecisionType(1), Float(16));
	EXPECT_EQ(Float()->GetHalfPrecisionType(0), Float());
}
