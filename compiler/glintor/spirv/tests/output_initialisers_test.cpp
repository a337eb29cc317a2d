/*
 * Passes initialisePosition, initialisePointSize, initialiseXfbOutputs,
 * rewriteVariableAdconInitialisers and rewriteOutputInitialisers: the entry
 * stores they make, on shaders compiled at test time and on small modules.
 */
#include <cstring>

#include "reader_fixture.h"
#include "spirv/passes/bil_interface_blocks.h"
#include "spirv/passes/bil_output_initialisers.h"

namespace
{

// Gives the tests two ways to a module, compiled GLSL or a minimal hand-made entry point, and
// helpers that turn what a pass inserted into plain pairs and numbers.
class OutputInitialisersTest : public SpirvReaderTest
{
  protected:
	// Set by Entry() and null until then. Tests that read GLSL go through m.entryPoints instead.
	// The module holds the node.
	BILEntryPoint *entry = nullptr;
	BILBlock *first = nullptr;

	/* An entry point of the model whose one block holds a return. */
	void Entry(uint32_t model)
	{
		entry = new BILEntryPoint(Void()->GetFunctionType({}), 0, model);
		m.AddNode(entry, 0);
		first = Block(entry);
		// The return is already in place when a pass runs, so a store that was appended after it
		// would not be seen by EntryStores().
		Emit(first, BILOpReturn, nullptr, {});
	}
	/* The stores at the start of the entry point: (pointer, value). */
	std::vector<std::pair<BILNode *, BILNode *>> EntryStores(const BILFunction *function) const
	{
		std::vector<std::pair<BILNode *, BILNode *>> stores;
		// Stops at the first instruction that is not a store. The result can therefore include
		// stores of the shader's own that directly follow the inserted ones, and the expected
		// counts allow for that. The function must have at least one block.
		for (BILInstruction *i = function->blocks[0]->firstInstruction; i != nullptr && i->opcode == BILOpStore;
		     i = i->next)
		{
			stores.emplace_back(i->OperandNode(0), i->OperandNode(1));
		}
		return stores;
	}
	// Flattens a constant by recursion, so a vec4 constant gives four numbers. Constants of other
	// kinds give an empty list, which fails the comparison in the calling test.
	static std::vector<double> FloatValues(BILNode *constant)
	{
		std::vector<double> values;
		if (constant->kind == BILKindFloatConstant)
		{
			// Only the low 32 bits are read and reinterpreted as a float, so this suits 32-bit
			// floats: 0x3f800000 gives 1.0.
			uint32_t bits = static_cast<uint32_t>(static_cast<BILFloatConstant *>(constant)->bits);
			float value;
			std::memcpy(&value, &bits, sizeof(value));
			values.push_back(value);
		}
		else if (constant->kind == BILKindCompositeConstant)
		{
			for (BILNode *element : static_cast<BILCompositeConstant *>(constant)->constituents)
			{
				std::vector<double> inner = FloatValues(element);
				values.insert(values.end(), inner.begin(), inner.end());
			}
		}
		return values;
	}
};

TEST_F(OutputInitialisersTest, AVertexShaderAloneGetsAPositionOfZeroZeroZeroOne)
{
	ReadGlsl("vert", "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n");
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnPositionOut), nullptr);
	EXPECT_TRUE(initialisePosition(&m));
	BILVariable *position = Var("gl_Position");
	ASSERT_NE(position, nullptr);
	uint32_t builtIn = 0;
	EXPECT_TRUE(position->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn));
	EXPECT_EQ(builtIn, static_cast<uint32_t>(BILBuiltInPosition));
	// The pass also enters its new variable in the set of kept interface variables.
	EXPECT_EQ(m.keptInterfaceVariables.count(position), 1u);
	auto stores = EntryStores(m.entryPoints[0]);
	ASSERT_EQ(stores.size(), 2u) << "the new store, then the shader's own";
	EXPECT_EQ(stores[0].first, position);
	EXPECT_EQ(FloatValues(stores[0].second), (std::vector<double>{0, 0, 0, 1}));
}

TEST_F(OutputInitialisersTest, StagesFeedingTessellationAreLeftAlone)
{
	ReadGlsl("vert", "#version 450\nvoid main() { gl_Position = vec4(2.0); }\n");
	ASSERT_TRUE(flattenInputOutputBlocks(&m)) << "the position is a variable of its own";
	// Tessellation control now comes next after vertex, and all three passes must decline.
	client.stageMask = 1u << BILModelTessellationControl | 1u << BILModelFragment;
	EXPECT_FALSE(initialisePosition(&m));
	EXPECT_FALSE(initialiseXfbOutputs(&m));
	EXPECT_FALSE(initialisePointSize(&m));
	// Only the mask changes, and the same module is now acted on: the earlier refusals came from
	// the following stage and not from the shader.
	client.stageMask = 1u << BILModelFragment;
	EXPECT_TRUE(initialisePosition(&m));
	auto stores = EntryStores(m.entryPoints[0]);
	ASSERT_GE(stores.size(), 1u);
	EXPECT_EQ(stores[0].first, m.FindBuiltInVariable(BILOwnPositionOut)) << "the existing output, stored first";
}

TEST_F(OutputInitialisersTest, PointSizeIsSetWherePointsAreDrawn)
{
	client.stageMask = 1u << BILModelFragment;
	// For a vertex shader the client's drawsPoints decides. For tessellation evaluation and
	// geometry the shader's own output mode decides, so the triangles row is refused with the flag
	// set and both point rows act without it.
	const struct
	{
		const char *stage;
		const char *text;
		uint8_t drawsPoints;
		bool acts;
	} rows[] = {
		{"vert", "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n", 1, true},
		{"vert", "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n", 0, false},
		{"tese", "#version 450\nlayout(triangles) in;\nvoid main() { gl_Position = vec4(0.0); }\n", 1, false},
		{"tese",
	     "#version 450\nlayout(triangles, point_mode) in;\n"
	     "void main() { gl_Position = vec4(0.0); gl_PointSize = 4.0; }\n",
	     0, true},
		{"geom",
	     "#version 450\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
	     "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
	     0, true},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.text);
		// Passes change the module, so each row reads its shader into a fresh one. The client is
		// shared and is set up again before the read.
		std::unique_ptr<BILModule> module(new BILModule());
		module->client = &client;
		client.drawsPoints = row.drawsPoints;
		std::vector<uint32_t> words = Glsl(row.stage, row.text);
		ASSERT_TRUE(BILReadStream(module.get(), words.data(), static_cast<uint32_t>(words.size())));
		flattenInputOutputBlocks(module.get());
		BILVariable *existing = module->FindBuiltInVariable(BILOwnPointSizeOut);
		// Counted after flattening, which can itself change the list of variables, so that a
		// difference can come only from the pass.
		size_t before = module->globalVariables.size();
		EXPECT_EQ(initialisePointSize(module.get()), row.acts);
		if (!row.acts)
		{
			continue;
		}
		BILVariable *size = module->FindBuiltInVariable(BILOwnPointSizeOut);
		ASSERT_NE(size, nullptr);
		if (existing != nullptr)
		{
			EXPECT_EQ(size, existing);
			EXPECT_EQ(module->globalVariables.size(), before) << "no new variable";
		}
		else
		{
			EXPECT_EQ(size->name, "gl_PointSize");
		}
		auto stores = EntryStores(module->entryPoints[0]);
		ASSERT_GE(stores.size(), 1u);
		EXPECT_EQ(stores[0].first, size);
		// The stored value is 1.0 even where the shader writes 4.0. The shader's own store runs
		// later and overrides this default.
		EXPECT_EQ(FloatValues(stores[0].second), std::vector<double>{1.0});
	}
}

TEST_F(OutputInitialisersTest, ATessellationControlStageFeedingFragmentIsRefused)
{
	Entry(BILModelTessellationControl);
	client.stageMask = 1u << BILModelFragment;
	// False here means that nothing was changed, as it does for an ordinary refusal. Only the
	// recorded error tells the two apart.
	EXPECT_FALSE(initialisePointSize(&m));
	ASSERT_EQ(m.errors.size(), 1u);
	EXPECT_NE(m.errors[0].find("tessellation-control stage cannot feed the fragment stage"), std::string::npos);
}

TEST_F(OutputInitialisersTest, UnwrittenTransformFeedbackOutputsAreStoredZeroAtTheEntry)
{
	ReadGlsl("vert", "#version 450\nlayout(xfb_buffer = 0, xfb_offset = 0, location = 0) out vec4 unused;\n"
	                 "layout(xfb_buffer = 0, xfb_offset = 16, location = 1) out vec4 written;\n"
	                 "void main() { written = vec4(1.0); gl_Position = vec4(0.0); }\n");
	BILVariable *unused = Var("unused");
	ASSERT_NE(unused, nullptr);
	// This pass only attaches a zero initialiser to the output nobody writes. The store itself is
	// made by rewriteOutputInitialisers, which therefore has to run afterwards.
	EXPECT_TRUE(initialiseXfbOutputs(&m));
	ASSERT_NE(unused->initializer, nullptr);
	EXPECT_EQ(FloatValues(unused->initializer), (std::vector<double>{0, 0, 0, 0}));
	EXPECT_EQ(Var("written")->initializer, nullptr);
	EXPECT_TRUE(rewriteOutputInitialisers(&m));
	auto stores = EntryStores(m.entryPoints[0]);
	// The shader also assigns gl_Position, but that goes through an access chain into its block,
	// and EntryStores() stops there.
	ASSERT_EQ(stores.size(), 2u) << "the new store, then the shader's own";
	EXPECT_EQ(stores[0].first, unused);
	EXPECT_EQ(unused->initializer, stores[0].second) << "the initialiser stays";
}

TEST_F(OutputInitialisersTest, TwoOutputInitialisersStoreTheSecondFirst)
{
	Entry(BILModelFragment);
	BILVariable *a = m.CreateVariable("a", BILStorageOutput, Int(), nullptr, Int()->GetIntConstant(1), {});
	BILVariable *b = m.CreateVariable("b", BILStorageOutput, Int(), nullptr, Int()->GetIntConstant(2), {});
	EXPECT_TRUE(rewriteOutputInitialisers(&m));
	auto stores = EntryStores(entry);
	ASSERT_EQ(stores.size(), 2u);
	// The order is the reverse of creation, as when each store is put at the very start of the
	// block: a's goes in, then b's lands in front of it.
	EXPECT_EQ(stores[0].first, b);
	EXPECT_EQ(stores[1].first, a);
}

TEST_F(OutputInitialisersTest, AddressInitialisersBecomeStores)
{
	Entry(BILModelGLCompute);
	BILFunction *helper = Function("helper");
	BILBlock *helperBlock = Block(helper);
	Emit(helperBlock, BILOpReturn, nullptr, {});
	// A variable's type is a pointer type, so `shared` can serve as the initial value of variables
	// declared with that type.
	BILVariable *shared = Variable(Int(), BILStorageWorkgroup);
	BILType *pointer = shared->GetType();
	BILVariable *global = m.CreateVariable("g", BILStoragePrivate, pointer, nullptr, shared, {});
	// A local of `helper` must be stored in that function's first block, while the private global
	// is stored in the entry point.
	BILVariable *local = m.CreateVariable("l", BILStorageFunction, pointer, helper, shared, {});
	BILVariable *constant = m.CreateVariable("c", BILStoragePrivate, Int(), nullptr, Int()->GetIntConstant(5), {});
	EXPECT_TRUE(rewriteVariableAdconInitialisers(&m));
	EXPECT_EQ(global->initializer, nullptr);
	EXPECT_EQ(local->initializer, nullptr);
	EXPECT_NE(constant->initializer, nullptr) << "constants stay";
	auto entryStores = EntryStores(entry);
	ASSERT_EQ(entryStores.size(), 1u);
	EXPECT_EQ(entryStores[0], std::make_pair(static_cast<BILNode *>(global), static_cast<BILNode *>(shared)));
	auto helperStores = EntryStores(helper);
	ASSERT_EQ(helperStores.size(), 1u);
	EXPECT_EQ(helperStores[0], std::make_pair(static_cast<BILNode *>(local), static_cast<BILNode *>(shared)));
	// The address initialisers were removed when their stores were made, so a second run has no
	// work. Contrast rewriteOutputInitialisers, which leaves the initialiser on the variable.
	EXPECT_FALSE(rewriteVariableAdconInitialisers(&m));
}

} // namespace
