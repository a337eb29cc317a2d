/*
 * Pass addExtraHWSymbols and the built-in dependency map: the variables a
 * module gets for what it uses, checked on modules compiled from GLSL and
 * assembled at test time.
 */
#include <cstring>

#include "api/builtin_dependencies.h"
#include "reader_fixture.h"
#include "spirv/passes/bil_extra_hw_symbols.h"

namespace
{

// Run works on the fixture's own module m, RunOther on further modules for tests that need several
// shaders. Both kinds of module share one client, so a test sets client fields such as sampleCount
// or stageMask before the call whose pass should see them.
class ExtraHWSymbolsTest : public SpirvReaderTest
{
  protected:
	/* Reads the GLSL and runs the pass; false when it reports an error. */
	bool Run(const std::string &stage, const std::string &text)
	{
		ReadGlsl(stage, text);
		// The true expected here does not mean success: a refused module also returns true and
		// carries its error in the module. That is why HasErrors is asked separately and gives the
		// result.
		EXPECT_TRUE(addExtraHWSymbols(&m));
		return !m.HasErrors();
	}

	uint32_t BuiltInOf(const BILVariable *variable) const
	{
		// FindLiteral's own result is not looked at, so the start value is all ones rather than 0.
		// A missing decoration then cannot pass for built-in 0 or, in LocationOf, for location 0.
		uint32_t value = 0xFFFFFFFFu;
		variable->decorations.FindLiteral(BILDecorationBuiltIn, &value);
		return value;
	}
	uint32_t LocationOf(const BILVariable *variable) const
	{
		uint32_t value = 0xFFFFFFFFu;
		variable->decorations.FindLiteral(BILDecorationLocation, &value);
		return value;
	}
	/* A further module of its own, read from GLSL, with the pass run. */
	std::vector<std::unique_ptr<BILModule>> others;
	// The returned reference stays valid when later calls grow others, because the vector holds
	// pointers and the modules themselves do not move. Unlike Run, this does not look at the
	// module's errors: a test that expects a refusal reads them from the returned module.
	BILModule &RunOther(const std::string &stage, const std::string &text)
	{
		others.emplace_back(new BILModule());
		BILModule &module = *others.back();
		// The client is shared by pointer, not copied. A test that loops over settings changes the
		// client first and then asks for a fresh module.
		module.client = &client;
		std::vector<uint32_t> words = Glsl(stage, text);
		EXPECT_TRUE(BILReadStream(&module, words.data(), static_cast<uint32_t>(words.size())));
		EXPECT_TRUE(addExtraHWSymbols(&module));
		return module;
	}
	void TearDown() override
	{
		// HasFailure speaks for the whole test, so one failed check prints all further modules,
		// including those whose own checks passed. The base TearDown follows for m.
		for (const auto &module : others)
		{
			if (HasFailure())
			{
				std::cerr << "further module at failure:\n" << DumpModule(*module);
			}
		}
		SpirvReaderTest::TearDown();
	}

	// Reads the table back from its initializer, a composite of two-float composites, in sample
	// order. Without a table or an initializer the result is empty, so a comparison fails with a
	// readable difference instead of following a null pointer.
	static std::vector<std::pair<float, float>> TablePositions(const BILModule &module)
	{
		std::vector<std::pair<float, float>> positions;
		BILVariable *table = module.FindBuiltInVariable(BILOwnSamplePositionTable);
		if (table == nullptr || table->initializer == nullptr)
		{
			return positions;
		}
		for (BILNode *element : static_cast<BILCompositeConstant *>(table->initializer)->constituents)
		{
			auto *pair = static_cast<BILCompositeConstant *>(element);
			float xy[2];
			for (int i = 0; i < 2; i++)
			{
				// The constant keeps its value as a bit pattern, with a 32-bit float in the low
				// half. Copying the bytes recovers the number without a numeric conversion:
				// 0x3F000000 becomes 0.5, not 1056964608.
				uint32_t bits = static_cast<uint32_t>(static_cast<BILFloatConstant *>(pair->constituents[i])->bits);
				std::memcpy(&xy[i], &bits, sizeof(float));
			}
			positions.emplace_back(xy[0], xy[1]);
		}
		return positions;
	}
};

} // namespace

TEST(BuiltInDependencyMapTest, HoldsItsFifteenEntries)
{
	const BILBuiltInDependencyMap &map = BuiltInDependencyMap();
	// The keys looked up below come to fourteen, so the size also accounts for the one entry that
	// is not looked up by key here.
	EXPECT_EQ(map.size(), 15u);
	EXPECT_EQ(map.at(BILBuiltInSamplePosition), std::vector<int32_t>{BILBuiltInSampleId});
	EXPECT_EQ(map.at(BILBuiltInSubgroupId), std::vector<int32_t>{BILBuiltInLocalInvocationIndex});
	// Vectors compare in order, so this fixes the order of the sources as well as which ones they
	// are.
	EXPECT_EQ(map.at(BILBuiltInGlobalInvocationId),
	          (std::vector<int32_t>{BILBuiltInLocalInvocationId, BILBuiltInWorkgroupId}));
	EXPECT_EQ(map.at(BILBuiltInObjectRayDirectionKHR),
	          (std::vector<int32_t>{BILBuiltInWorldRayDirectionKHR, BILBuiltInInstanceId}));
	EXPECT_EQ(map.at(BILBuiltInObjectRayOriginKHR),
	          (std::vector<int32_t>{BILBuiltInWorldRayOriginKHR, BILBuiltInInstanceId}));
	for (int32_t key : {BILBuiltInObjectToWorldKHR, BILBuiltInWorldToObjectKHR, BILBuiltInInstanceCustomIndexKHR})
	{
		EXPECT_EQ(map.at(key), std::vector<int32_t>{BILBuiltInInstanceId});
	}
	// The loop relies on the five mask built-ins having consecutive values, as they do in SPIR-V:
	// Eq, Ge, Gt, Le, Lt.
	for (int32_t key = BILBuiltInSubgroupEqMask; key <= BILBuiltInSubgroupLtMask; key++)
	{
		EXPECT_EQ(map.at(key), std::vector<int32_t>{BILOwnInstanceNum});
	}
	EXPECT_EQ(map.at(BILBuiltInSubgroupLocalInvocationId), std::vector<int32_t>{BILOwnInstanceNum});
	// Comparing addresses rather than contents shows that a second call hands out the same object,
	// so references held by callers refer to one map.
	EXPECT_EQ(&map, &BuiltInDependencyMap()) << "one table, built once";
}

TEST_F(ExtraHWSymbolsTest, ComputeBuiltInsGetWhatTheyAreComputedFrom)
{
	const struct
	{
		const char *body;
		// Names expected in keptInterfaceVariables, including those needed indirectly.
		// gl_SubgroupID needs gl_LocalInvocationIndex, which in turn needs gl_LocalInvocationID,
		// so its row lists both.
		std::vector<std::string> added;
	} rows[] = {
		{"uint x = gl_GlobalInvocationID.x;", {"gl_LocalInvocationID", "gl_WorkGroupID"}},
		{"uint x = gl_SubgroupID;", {"gl_LocalInvocationIndex", "gl_LocalInvocationID", "ZUL::InstanceNum"}},
		{"uint x = gl_SubgroupInvocationID;", {"ZUL::InstanceNum"}},
		{"uint x = gl_SubgroupLtMask.x;", {"ZUL::InstanceNum"}},
		{"bool x = subgroupElect();", {"ZUL::InstanceNum"}},
		{"uint x = gl_LocalInvocationIndex;", {"gl_LocalInvocationID"}},
	};
	for (const auto &row : rows)
	{
		// Each body declares x with its own type. The shared uint(x) conversion lets the bool of
		// subgroupElect go through the same store as the integers.
		std::string text = std::string("#version 450\n#extension GL_KHR_shader_subgroup_ballot : enable\n") +
		                   "layout(local_size_x = 8) in;\nlayout(set=0, binding=0) buffer B { uint o; };\n" +
		                   "void main() { " + row.body + " o = uint(x); }\n";
		BILModule &module = RunOther("comp", text);
		std::vector<std::string> added;
		// The built-in a shader names itself is not expected here. For gl_GlobalInvocationID the
		// set holds its two sources but not gl_GlobalInvocationID.
		for (BILVariable *variable : module.keptInterfaceVariables)
		{
			EXPECT_EQ(variable->storageClass, BILStorageInput) << variable->name;
			added.push_back(variable->name);
		}
		// Both lists are sorted because the set's iteration order is no part of the result.
		// Duplicates still show, as the vectors are compared whole.
		std::sort(added.begin(), added.end());
		std::vector<std::string> expected = row.added;
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(added, expected) << row.body;
	}
}

TEST_F(ExtraHWSymbolsTest, KernelsAreLeftAlone)
{
	Stage(BILModelKernel);
	size_t before = m.globalVariables.size();
	// False is the answer for a module the pass does not handle. The unchanged variable count
	// shows that it returned before adding anything.
	EXPECT_FALSE(addExtraHWSymbols(&m));
	EXPECT_EQ(m.globalVariables.size(), before);
}

TEST_F(ExtraHWSymbolsTest, InterpolateAtSampleGetsTheStandardPositionsOfTheSampleCount)
{
	const char *text = "#version 450\nlayout(location=0) in vec4 v;\nlayout(location=0) out vec4 c;\n"
					   "void main() { c = interpolateAtSample(v, 1); }\n";
	// Coordinates run from 0 to 1 across the pixel, and the index in the list is the sample
	// number. The shader asks for sample 1, at (0.875, 0.375), yet the whole row is expected,
	// since the table is indexed by sample.
	const std::vector<std::pair<float, float>> four = {
		{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};
	// The count comes from the client, not from the shader text, so it must be set before the pass
	// runs.
	client.sampleCount = 4;
	ASSERT_TRUE(Run("frag", text));
	EXPECT_EQ(TablePositions(m), four);
	BILVariable *table = Var("gl_KVTSamplePositionTable");
	ASSERT_NE(table, nullptr);
	// Private storage keeps the table out of the stage interface: it is constant data with an
	// initializer, not something an earlier stage supplies.
	EXPECT_EQ(table->storageClass, BILStoragePrivate);
	// The lookup by built-in number must reach the same variable as the lookup by name, as
	// TablePositions and other code rely on the number.
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnSamplePositionTable), table);
}

TEST_F(ExtraHWSymbolsTest, SamplePositionGetsTheSampleIdAndEveryStandardCountHasItsRow)
{
	const char *text = "#version 450\nlayout(location=0) out vec4 c;\n"
					   "void main() { c = vec4(gl_SamplePosition, 0.0, 1.0); }\n";
	// Keyed by sample count. The row for 4 is checked by the interpolateAtSample test.
	const std::map<uint32_t, std::vector<std::pair<float, float>>> rows = {
		{1, {{0.5f, 0.5f}}},
		{2, {{0.75f, 0.75f}, {0.25f, 0.25f}}},
		{8,
	     {{0.5625f, 0.3125f},
	      {0.4375f, 0.6875f},
	      {0.8125f, 0.5625f},
	      {0.3125f, 0.1875f},
	      {0.1875f, 0.8125f},
	      {0.0625f, 0.4375f},
	      {0.6875f, 0.9375f},
	      {0.9375f, 0.0625f}}},
	};
	for (const auto &row : rows)
	{
		client.sampleCount = row.first;
		// A new module for each count is needed because the table, once added, belongs to the
		// module and would hold the previous count's positions.
		BILModule &module = RunOther("frag", text);
		EXPECT_EQ(TablePositions(module), row.second) << row.first << " samples";
		// The shader does not name gl_SampleID. It arrives through the dependency map, because a
		// sample's position is looked up by its number.
		BILVariable *sampleId = module.FindBuiltInVariable(BILBuiltInSampleId);
		ASSERT_NE(sampleId, nullptr);
		EXPECT_EQ(sampleId->name, "gl_SampleId");
	}
}

/* A count without a standard row would read past the table: the compile
 * is refused instead. */
TEST_F(ExtraHWSymbolsTest, ASampleCountWithoutStandardPositionsIsRefused)
{
	// The counts cover zero, a gap between supported values and a number above the largest row, so
	// a plain upper bound would not be enough.
	for (uint32_t count : {0u, 3u, 16u})
	{
		client.sampleCount = count;
		BILModule &module = RunOther("frag", "#version 450\nlayout(location=0) out vec4 c;\n"
		                                     "void main() { c = vec4(gl_SamplePosition, 0.0, 1.0); }\n");
		// RunOther has already expected the pass to return true, so the refusal shows up as
		// exactly one error in the module.
		ASSERT_EQ(module.errors.size(), 1u) << count;
		EXPECT_EQ(module.errors[0], "a sample count of " + std::to_string(count) + " has no standard sample positions");
		// No table may be left behind, because later code could otherwise take its presence as a
		// sign that valid positions exist.
		EXPECT_EQ(module.FindBuiltInVariable(BILOwnSamplePositionTable), nullptr);
	}
}

TEST_F(ExtraHWSymbolsTest, FragmentControlAndMultiviewGetTheirSources)
{
	// The shader never mentions gl_ViewIndex. The client's multiview setting alone must bring in
	// the view index variable checked at the end.
	client.multiview = 1;
	// Two needs are hidden in this text: subpassLoad needs the pixel position, and demote with
	// helperInvocationEXT needs the helper state. Neither gl_FragCoord nor gl_HelperInvocation is
	// named in the source.
	ASSERT_TRUE(Run("frag", "#version 450\n#extension GL_EXT_demote_to_helper_invocation : enable\n"
	                        "layout(input_attachment_index=0, set=0, binding=0) uniform subpassInput s;\n"
	                        "layout(location=0) out vec4 c;\n"
	                        "void main() { c = subpassLoad(s); if (c.x > 0.5) demote; "
	                        "if (helperInvocationEXT()) c.y = 1.0; }\n"));
	BILVariable *helper = m.FindBuiltInVariable(BILBuiltInHelperInvocation);
	ASSERT_NE(helper, nullptr);
	EXPECT_EQ(helper->storageClass, BILStorageInput);
	// Types are compared by pointer, which works because the module holds one node for each
	// distinct basic type.
	EXPECT_EQ(helper->PointeeType(), Bool());
	BILVariable *fragCoord = m.FindBuiltInVariable(BILBuiltInFragCoord);
	ASSERT_NE(fragCoord, nullptr);
	// Unlike the helper flag, which is a real input, the position added here is a private
	// variable.
	EXPECT_EQ(fragCoord->storageClass, BILStoragePrivate);
	EXPECT_EQ(fragCoord->PointeeType(), Vec(4, Float()));
	BILVariable *view = m.FindBuiltInVariable(BILOwnViewIndex);
	ASSERT_NE(view, nullptr);
	EXPECT_EQ(view->name, "gl_ViewIndex");
	EXPECT_EQ(view->storageClass, BILStoragePrivate);
}

TEST_F(ExtraHWSymbolsTest, ViewIndexReadsGoToThePrivateCopy)
{
	ASSERT_TRUE(Run("vert", "#version 450\n#extension GL_EXT_multiview : enable\n"
	                        "void main() { gl_Position = vec4(float(gl_ViewIndex)); }\n"));
	BILVariable *input = m.FindBuiltInVariable(BILBuiltInViewIndex);
	BILVariable *own = m.FindBuiltInVariable(BILOwnViewIndex);
	ASSERT_NE(input, nullptr);
	ASSERT_NE(own, nullptr);
	// The original input stays in the module, but nothing reads it any more. A use left behind
	// would bypass the private copy.
	EXPECT_FALSE(input->HasOperandUse());
	EXPECT_TRUE(own->HasOperandUse());
	// Equal types let the redirected loads keep their result type, so the code after them needs no
	// conversion.
	EXPECT_EQ(own->PointeeType(), input->PointeeType());
}

TEST_F(ExtraHWSymbolsTest, TessellationStagesGetTheirLevels)
{
	const struct
	{
		const char *stage;
		const char *text;
		// The direction depends on the stage: evaluation shaders receive the levels and control
		// shaders produce them.
		uint32_t storageClass;
	} rows[] = {
		{"tese", "#version 450\nlayout(triangles) in;\nvoid main() { gl_Position = vec4(gl_TessCoord, 1.0); }\n",
	     BILStorageInput},
		{"tesc", "#version 450\nlayout(vertices = 3) out;\nvoid main() { }\n", BILStorageOutput},
	};
	for (const auto &row : rows)
	{
		// Neither shader mentions a tessellation level, and the control shader's main is even
		// empty, so whatever is found below was added by the pass.
		BILModule &module = RunOther(row.stage, row.text);
		// The outer level has four elements and the inner one two, whatever the domain. The
		// triangle shader still gets the full arrays.
		for (auto level : {std::make_pair(BILBuiltInTessLevelOuter, 4u), std::make_pair(BILBuiltInTessLevelInner, 2u)})
		{
			BILVariable *variable = module.FindBuiltInVariable(level.first);
			ASSERT_NE(variable, nullptr) << row.stage;
			EXPECT_EQ(variable->storageClass, row.storageClass) << row.stage;
			EXPECT_TRUE(variable->decorations.Find(BILDecorationPatch)) << row.stage;
			BILType *type = variable->PointeeType();
			ASSERT_EQ(type->kind, BILKindArrayType);
			// An array's length is a constant node, not a plain number, so it is wrapped as an
			// operand to read its integer value.
			EXPECT_EQ(BILOperand::Node(static_cast<BILArrayType *>(type)->length).IntegerValue(), level.second);
		}
	}
}

TEST_F(ExtraHWSymbolsTest, GeometryPrimitiveIdComesFromAPerVertexVarying)
{
	// Shifts bind tighter than the bitwise or, so the mask has one bit for each stage present in
	// the pipeline.
	client.stageMask = 1u << BILModelVertex | 1u << BILModelGeometry | 1u << BILModelFragment;
	// The pass takes the location from this slot table. The value set here must come back as the
	// varying's Location below.
	client.varyingSlots[BILOwnPrimitiveIdVaryingIn] = 275;
	ASSERT_TRUE(Run("geom", "#version 450\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
	                        "layout(location=0) out int id;\n"
	                        "void main() { id = gl_PrimitiveIDIn; EmitVertex(); }\n"));
	BILVariable *old = m.FindBuiltInVariable(BILOwnPrimitiveIdIn);
	ASSERT_NE(old, nullptr);
	// The old input is not deleted but marked excluded, and its uses have moved elsewhere. Both
	// must hold, or a read would refer to a variable that is left out.
	EXPECT_TRUE(old->excluded);
	EXPECT_FALSE(old->HasOperandUse());
	BILVariable *varying = Var("gl_KVTPrimitiveIdVaryingInput");
	ASSERT_NE(varying, nullptr);
	EXPECT_EQ(BuiltInOf(varying), static_cast<uint32_t>(BILOwnPrimitiveIdVaryingIn));
	EXPECT_EQ(LocationOf(varying), 275u);
	EXPECT_EQ(m.keptInterfaceVariables.count(varying), 0u);
	ASSERT_EQ(varying->PointeeType()->kind, BILKindArrayType);
	// A null length marks an array without a fixed size. The varying has one element per input
	// vertex, although the shader itself reads a single integer.
	EXPECT_EQ(static_cast<BILArrayType *>(varying->PointeeType())->length, nullptr);
	BILVariable *scalar = Var("gl_KVTPrimitiveIdVaryingInput_scalar");
	ASSERT_NE(scalar, nullptr);
	EXPECT_EQ(scalar->storageClass, BILStoragePrivate);
	EXPECT_EQ(scalar->PointeeType(), old->PointeeType());
	/* The entry point starts by copying element 0 into it. */
	BILInstruction *first = m.entryPoints[0]->blocks[0]->firstInstruction;
	// The copy is three instructions in a row: address of an element, load, store to the scalar.
	// It has to open the entry block so that reads redirected to the scalar find it filled.
	ASSERT_EQ(first->opcode, BILOpAccessChain);
	EXPECT_EQ(first->OperandNode(0), varying);
	ASSERT_EQ(first->next->opcode, BILOpLoad);
	ASSERT_EQ(first->next->next->opcode, BILOpStore);
	EXPECT_EQ(first->next->next->OperandNode(0), scalar);
	// needsPrimitiveId is left unset here. Reading the ID in this stage does not by itself create
	// an output for the next one.
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnPrimitiveIdVaryingOut), nullptr) << "no later stage asks for it";
}

TEST_F(ExtraHWSymbolsTest, APrimitiveIdNeededLaterIsPassedOnAtEveryEmittedVertex)
{
	client.stageMask = 1u << BILModelVertex | 1u << BILModelGeometry | 1u << BILModelFragment;
	// This request from a later stage is the sole reason for the output: the shader below neither
	// reads nor writes a primitive ID.
	client.needsPrimitiveId = 1;
	client.varyingSlots[BILOwnPrimitiveIdVaryingOut] = 275;
	ASSERT_TRUE(Run("geom", "#version 450\nlayout(points) in;\nlayout(points, max_vertices = 2) out;\n"
	                        "void main() { EmitVertex(); EmitVertex(); }\n"));
	BILVariable *output = m.FindBuiltInVariable(BILOwnPrimitiveIdVaryingOut);
	ASSERT_NE(output, nullptr);
	EXPECT_EQ(output->storageClass, BILStorageOutput);
	EXPECT_EQ(LocationOf(output), 275u);
	// An integer cannot be interpolated between vertices, so the varying must be flat.
	EXPECT_TRUE(output->decorations.Find(BILDecorationFlat));
	size_t stores = 0;
	// Outputs become undefined after EmitVertex, so one store at the start would serve the first
	// vertex alone. Each emit needs its own store directly before it.
	for (BILInstruction *emit : m.InstructionsWithOpcode(BILOpEmitVertex))
	{
		ASSERT_EQ(emit->prev->opcode, BILOpStore);
		EXPECT_EQ(emit->prev->OperandNode(0), output);
		stores++;
	}
	// The loop passes trivially when it finds no emit, so the count confirms that both were
	// visited.
	EXPECT_EQ(stores, 2u);
}

TEST_F(ExtraHWSymbolsTest, ViewportIndexTravelsAsAVaryingToTheFragmentShader)
{
	client.stageMask = 1u << BILModelVertex | 1u << BILModelFragment;
	// The two ends use the same slot, which is how the vertex output and the fragment input meet.
	// The test checks each end in its own module.
	client.varyingSlots[BILOwnViewportIndexVaryingIn] = 276;
	client.varyingSlots[BILOwnViewportIndexVaryingOut] = 276;
	client.viewportIndexUsed = 1;
	ASSERT_TRUE(Run("frag", "#version 450\nlayout(location=0) out vec4 c;\n"
	                        "void main() { c = vec4(float(gl_ViewportIndex)); }\n"));
	BILVariable *input = Var("gl_KVTViewportIndexInput");
	ASSERT_NE(input, nullptr);
	EXPECT_EQ(LocationOf(input), 276u);
	EXPECT_TRUE(input->decorations.Find(BILDecorationFlat));
	// The built-in the shader read is excluded, because the value now arrives through the flat
	// varying at location 276.
	EXPECT_TRUE(m.FindBuiltInVariable(BILBuiltInViewportIndex)->excluded);
	ASSERT_EQ(m.InstructionsWithOpcode(BILOpFunctionCall).size(), 1u) << "the input is read on every path";
	BILInstruction *anchor = m.InstructionsWithOpcode(BILOpFunctionCall)[0];
	EXPECT_EQ(anchor->OperandNode(0)->name, "ZUL::AnchorVal");
	// Placing the call immediately before the return makes it run even if the shader's own reads
	// sit in a branch that is not taken.
	EXPECT_EQ(anchor->next->opcode, BILOpReturn);

	BILModule &module = RunOther("vert", "#version 450\n#extension GL_ARB_shader_viewport_layer_array : enable\n"
	                                     "void main() { gl_ViewportIndex = 2; gl_Position = vec4(0.0); }\n");
	BILVariable *hardware = module.FindBuiltInVariable(BILOwnViewportIndex);
	BILVariable *varying = module.FindBuiltInVariable(BILOwnViewportIndexVaryingOut);
	ASSERT_NE(hardware, nullptr);
	ASSERT_NE(varying, nullptr);
	EXPECT_EQ(hardware->name, "gl_KVTViewportIndex");
	// The number the shader used no longer finds a variable. Its role is split between the
	// hardware output and the varying, each with its own number.
	EXPECT_EQ(module.FindBuiltInVariable(BILBuiltInViewportIndex), nullptr);
	EXPECT_EQ(LocationOf(varying), 276u);
	/* The return copies the varying into the hardware output. */
	BILInstruction *ret = module.entryPoints[0]->blocks.back()->lastInstruction;
	// Reading backwards from the return gives the store and then the load that feeds it. The
	// shader's 2 lands in the varying first, and this pair carries it to the hardware output.
	ASSERT_EQ(ret->prev->opcode, BILOpStore);
	EXPECT_EQ(ret->prev->OperandNode(0), hardware);
	EXPECT_EQ(ret->prev->prev->OperandNode(0), varying);
}

TEST_F(ExtraHWSymbolsTest, HitDistancesBecomeTraversalCalls)
{
	/* Not valid Vulkan (the hit distance is an input): built to see the
	 * store rewritten as well as the load. */
	std::vector<uint32_t> words = Assembly(R"(
OpCapability RayTracingKHR
OpExtension "SPV_KHR_ray_tracing"
OpMemoryModel Logical GLSL450
OpEntryPoint IntersectionKHR %main "main" %t
OpDecorate %t BuiltIn HitTNV
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%pf = OpTypePointer Input %float
%t = OpVariable %pf Input
%two = OpConstant %float 2
%main = OpFunction %void None %fn
%l = OpLabel
%v = OpLoad %float %t
%w = OpFMul %float %v %two
OpStore %t %w
OpReturn
OpFunctionEnd
)",
	                                       false);
	ASSERT_TRUE(Read(words));
	EXPECT_TRUE(addExtraHWSymbols(&m));
	ASSERT_FALSE(m.HasErrors());
	std::vector<BILInstruction *> calls = m.InstructionsWithOpcode(BILOpFunctionCall);
	// One load and one store in the input, so one call for each, in the same order.
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0]->OperandNode(0)->name, "ZUL::RayLoadCommittedT");
	// The load's callee is marked pure, since it reads a value and changes nothing.
	EXPECT_EQ(static_cast<BILFunction *>(calls[0]->OperandNode(0))->control, static_cast<uint32_t>(BILFunctionPure));
	EXPECT_EQ(calls[1]->OperandNode(0)->name, "ZUL::RayStoreCommittedT");
	// Operand 0 is the callee and operand 3 the value to store, which the next checks follow back.
	ASSERT_EQ(calls[1]->operandCount, 4u);
	EXPECT_EQ(calls[1]->OperandNode(3)->kind, BILKindInstruction);
	// Traces the data through the rewrite: the product v * 2 is what gets stored, and its first
	// factor is now the result of the load call instead of the removed OpLoad.
	EXPECT_EQ(static_cast<BILInstruction *>(calls[1]->OperandNode(3))->opcode, BILOpFMul);
	EXPECT_EQ(static_cast<BILInstruction *>(calls[1]->OperandNode(3))->OperandNode(0), calls[0]);
	// No direct access to the hit distance may survive, and this shader has no other loads or
	// stores, so both lists must be empty.
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpLoad).empty());
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpStore).empty());
}

TEST_F(ExtraHWSymbolsTest, ABuiltInWithoutARowIsAnInternalCheck)
{
	Stage(BILModelGLCompute);
	// Asking for a built-in the compute stage has no row for is a mistake in the calling pass, not
	// in the shader. It is thrown as an exception rather than added to the module's errors.
	EXPECT_THROW(m.EnsureBuiltInVariable(BILBuiltInPosition), BILInternalError);
}
