/* Entry-point extraction and the SPIR-V writer, on modules made at test
 * time: every output validates, reads back, and writes again to the same
 * words. */
#include <map>

#include "bil_matcher.h"
#include "extraction_fixture.h"

namespace
{

// Ties a shader to the two ways its stage is named: the text the GLSL compiler takes and the
// number the extraction call takes. The two must agree, because an entry point is matched by name
// and stage, and a mismatch yields the whole module instead.
struct StageShader
{
	const char *stage;
	uint32_t apiStage;
	const char *source;
};

/* One shader per stage, with the interface kinds the writer must carry:
 * transform feedback, per-patch outputs, 64- and 16-bit types, location
 * and component layouts, gl_ViewportIndex. */
const StageShader s_stageShaders[] = {
	{"vert", 0, R"(#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
layout(location = 0) in vec4 position;
layout(location = 1) in dvec2 wide;
layout(location = 3) in f16vec4 narrow;
layout(location = 0, component = 1) out vec2 packedA;
layout(location = 0, component = 3) out float packedB;
layout(xfb_buffer = 0, xfb_offset = 0, xfb_stride = 32, location = 1) out vec4 captured;
void main() {
	gl_Position = position + vec4(float(wide.x), float(narrow.y), 0.0, 0.0);
	packedA = position.xy;
	packedB = position.z;
	captured = position;
})"},
	{"tesc", 1, R"(#version 450
layout(vertices = 3) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 colorOut[];
layout(location = 1) patch out vec4 patchData;
void main() {
	colorOut[gl_InvocationID] = color[gl_InvocationID];
	patchData = vec4(1.0);
	gl_TessLevelOuter[0] = 1.0;
	gl_TessLevelInner[0] = 1.0;
})"},
	{"tese", 2, R"(#version 450
layout(triangles, equal_spacing, ccw) in;
layout(location = 0) in vec4 color[];
layout(location = 1) patch in vec4 patchData;
layout(location = 0) out vec4 colorOut;
void main() {
	colorOut = color[0] * gl_TessCoord.x + patchData;
	gl_Position = vec4(gl_TessCoord, 1.0);
})"},
	{"geom", 3, R"(#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) in vec4 color[];
layout(location = 0) out vec4 colorOut;
void main() {
	for (int i = 0; i < 3; i++) {
		colorOut = color[i];
		gl_Position = gl_in[i].gl_Position;
		gl_ViewportIndex = 1;
		EmitVertex();
	}
	EndPrimitive();
})"},
	{"frag", 4, R"(#version 450
layout(location = 0) flat in ivec2 index;
layout(location = 1) in vec4 color;
layout(set = 0, binding = 0) uniform sampler2D image;
layout(set = 0, binding = 1) uniform Block { mat4 transform; vec4 tint; } block;
layout(location = 0) out vec4 result;
void main() {
	vec4 sum = vec4(0.0);
	for (int i = 0; i < index.x; i++) {
		sum += texture(image, color.xy + float(i)) * block.tint;
	}
	if (index.y > 2) discard;
	result = block.transform * sum;
})"},
	{"comp", 5, R"(#version 450
layout(local_size_x = 8, local_size_y = 4) in;
layout(set = 0, binding = 0) buffer Data { uint values[]; } data;
shared uint scratch[32];
uint twice(uint v) { return v * 2u; }
void main() {
	scratch[gl_LocalInvocationIndex] = twice(data.values[gl_GlobalInvocationID.x]);
	barrier();
	data.values[gl_GlobalInvocationID.x] = scratch[31u - gl_LocalInvocationIndex];
})"},
};

/* How often each opcode occurs, debug information left out, and the
 * instruction-set imports: an import nothing uses is not reached (one that
 * is used and lost would fail validation). */
std::map<uint32_t, size_t> NonDebugOpcodes(const std::vector<uint32_t> &words)
{
	std::map<uint32_t, size_t> counts;
	// The upper half of an instruction's first word is its length in words, the lower half its
	// opcode: 0x0003003E is three words of opcode 62, OpStore. A length of zero would never
	// advance, so the loop stops there.
	for (size_t i = BILSpirvHeaderWords; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16)
	{
		uint32_t opcode = words[i] & 0xffff;
		// Filtering goes by layout section instead of a list of opcodes, so the test follows the
		// same classification for all debug instructions.
		uint32_t section = LayoutSection(opcode);
		if (section != BILSectionDebugSource && section != BILSectionDebugName &&
		    section != BILSectionModuleProcessed && section != BILSectionLine && section != BILSectionExtInstImport)
		{
			counts[opcode]++;
		}
	}
	// Opcodes that never occur have no entry, so comparing two maps finds an instruction that was
	// lost, added or repeated.
	return counts;
}

TEST_F(SpirvExtractionTest, EveryStageExtractsValidatesAndRoundTrips)
{
	// Six stages, with and without debug information, with and without stripping, make 24
	// combinations. Each one is extracted a second time from byte-swapped input.
	for (const StageShader &shader : s_stageShaders)
	{
		// Names the stage in failure messages, which would otherwise not tell which pass of the
		// loop failed.
		SCOPED_TRACE(shader.stage);
		for (const char *flags : {"", "-g"})
		{
			std::vector<uint32_t> words = Glsl(shader.stage, shader.source, flags);
			ASSERT_FALSE(words.empty());
			for (bool strip : {false, true})
			{
				std::vector<uint32_t> output = Extract(words, "main", shader.apiStage, strip);
				ASSERT_FALSE(output.empty());
				CheckRoundTrip(output);
				/* The module was already one entry point: the extraction
				 * keeps every instruction outside the debug information. */
				EXPECT_EQ(NonDebugOpcodes(output), NonDebugOpcodes(words));
				// These modules hold a single entry point, so this confirms that it was neither
				// dropped nor written twice.
				EXPECT_EQ(CountOpcode(output, BILOpEntryPoint), 1u);
				// The stripped case applies to both flag settings: names are present even without
				// -g, and they must go as well.
				if (strip)
				{
					for (uint32_t opcode : {BILOpSource, BILOpSourceExtension, BILOpName, BILOpMemberName, BILOpLine,
					                        BILOpNoLine, BILOpString})
					{
						EXPECT_EQ(CountOpcode(output, opcode), 0u) << opcode;
					}
				}
				else if (flags[0] != '\0')
				{
					// Line information is required only where -g asked for it and stripping did
					// not remove it. Without -g there is no promise to check, so that case has no
					// branch.
					EXPECT_GT(CountOpcode(output, BILOpLine), 0u);
					EXPECT_EQ(CountOpcode(output, BILOpSource), 1u);
				}
				/* The byte-swapped input gives the same output. */
				EXPECT_EQ(Extract(SpirvByteSwapped(words), "main", shader.apiStage, strip), output);
			}
		}
	}
}

// vmain reaches the push constant, the position output and a struct that points to itself through
// a forward-declared pointer. fmain reaches the color output and the constant vector, and the
// private variable is reached by neither. Each piece thus shows whether extraction follows uses
// correctly. In the struct, the 8-byte pointer sits at offset 0 and the float at offset 8, which
// %int1 selects.
const char *const s_twoEntryPoints = R"(
OpCapability Shader
OpCapability PhysicalStorageBufferAddresses
OpExtension "SPV_KHR_physical_storage_buffer"
OpMemoryModel PhysicalStorageBuffer64 GLSL450
OpEntryPoint Vertex %vmain "vmain" %pos
OpEntryPoint Fragment %fmain "fmain" %color
OpExecutionMode %fmain OriginUpperLeft
OpName %node "Node"
OpMemberName %node 0 "next"
OpName %unused "unused"
OpDecorate %pos BuiltIn Position
OpDecorate %color Location 0
OpMemberDecorate %node 0 Offset 0
OpMemberDecorate %node 1 Offset 8
OpDecorate %pc Block
OpMemberDecorate %pc 0 Offset 0
OpTypeForwardPointer %pnode PhysicalStorageBuffer
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%int0 = OpConstant %int 0
%int1 = OpConstant %int 1
%v4 = OpTypeVector %float 4
%node = OpTypeStruct %pnode %float
%pnode = OpTypePointer PhysicalStorageBuffer %node
%pc = OpTypeStruct %pnode
%ppc = OpTypePointer PushConstant %pc
%ppcnode = OpTypePointer PushConstant %pnode
%psbfloat = OpTypePointer PhysicalStorageBuffer %float
%pcvar = OpVariable %ppc PushConstant
%pv4out = OpTypePointer Output %v4
%pos = OpVariable %pv4out Output
%color = OpVariable %pv4out Output
%pfloat = OpTypePointer Private %float
%unused = OpVariable %pfloat Private
%one = OpConstant %float 1
%ones = OpConstantComposite %v4 %one %one %one %one
%vmain = OpFunction %void None %fnvoid
%lv = OpLabel
%a = OpAccessChain %ppcnode %pcvar %int0
%p = OpLoad %pnode %a
%f = OpAccessChain %psbfloat %p %int1
%x = OpLoad %float %f Aligned 4
%v = OpCompositeConstruct %v4 %x %x %x %x
OpStore %pos %v
OpReturn
OpFunctionEnd
%fmain = OpFunction %void None %fnvoid
%lf = OpLabel
OpStore %color %ones
OpReturn
OpFunctionEnd
)";

TEST_F(SpirvExtractionTest, OneOfTwoEntryPointsKeepsOnlyWhatItReaches)
{
	std::vector<uint32_t> words = Assembly(s_twoEntryPoints);
	ASSERT_FALSE(words.empty());
	std::vector<uint32_t> output = Extract(words, "vmain", 0);
	CheckRoundTrip(output);
	// The other entry point must go together with its function and its execution mode. Keeping
	// OpExecutionMode alone would leave it referring to a function that is no longer there.
	EXPECT_EQ(CountOpcode(output, BILOpEntryPoint), 1u);
	EXPECT_EQ(CountOpcode(output, BILOpFunction), 1u);
	EXPECT_EQ(CountOpcode(output, BILOpExecutionMode), 0u);
	/* pcvar and pos; not color nor the private variable. */
	EXPECT_EQ(CountOpcode(output, BILOpVariable), 2u);
	// The constant vector is used by fmain alone. Its absence shows that constants are dropped
	// when no kept code reaches them.
	EXPECT_EQ(CountOpcode(output, BILOpConstantComposite), 0u);
	/* The self-pointing struct: forward pointer, struct, pointer. */
	std::vector<uint32_t> opcodes = Opcodes(output);
	// The struct's first member is a pointer that is declared only after the struct. The forward
	// declaration must therefore come before the first struct, or the member would name an unknown
	// id.
	auto forward = std::find(opcodes.begin(), opcodes.end(), BILOpTypeForwardPointer);
	auto structType = std::find(opcodes.begin(), opcodes.end(), BILOpTypeStruct);
	ASSERT_NE(forward, opcodes.end());
	EXPECT_LT(forward, structType);
	EXPECT_EQ(CountOpcode(output, BILOpTypeForwardPointer), 1u);
	// The text searched here was filled in by CheckRoundTrip. The extraction was not asked to
	// strip, so member names survive for a struct that is still used.
	EXPECT_NE(written.find("OpMemberName"), std::string::npos);
	// Loads through physical storage buffer pointers must state their alignment, so losing this
	// optional operand would make the module invalid.
	EXPECT_NE(written.find("Aligned 4"), std::string::npos);

	// The same extraction from swapped words shows that entry-point names, which are packed into
	// words, are also read correctly.
	EXPECT_EQ(Extract(SpirvByteSwapped(words), "vmain", 0), output);

	std::vector<uint32_t> fragment = Extract(words, "fmain", 4);
	CheckRoundTrip(fragment);
	// fmain never touches the linked struct, so its forward pointer goes too. Its OriginUpperLeft
	// mode stays, the reverse of the vmain result.
	EXPECT_EQ(CountOpcode(fragment, BILOpTypeForwardPointer), 0u);
	EXPECT_EQ(CountOpcode(fragment, BILOpExecutionMode), 1u);
	/* The whole module, with every entry point, when no entry point
	 * matches the name and stage. */
	BILExtractArgs args{};
	// vmain exists, but as a vertex shader, while 4 asks for a fragment shader. Name and stage
	// must both match, and a miss still counts as success.
	std::vector<uint32_t> whole = Extract(words, "vmain", 4, false, &args);
	CheckRoundTrip(whole);
	EXPECT_EQ(CountOpcode(whole, BILOpEntryPoint), 2u);
	// A miss also leaves the tessellation flag clear, as neither entry point has such a mode.
	EXPECT_EQ(args.tessPrimitiveFound, 0u);
}

TEST_F(SpirvExtractionTest, IdAndStringOperandsGetTheirOwnOpcodes)
{
	std::vector<uint32_t> words = Assembly(R"(
OpCapability Shader
OpExtension "SPV_GOOGLE_hlsl_functionality1"
OpExtension "SPV_GOOGLE_decorate_string"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionModeId %main LocalSizeId %c8 %c4 %c1
OpDecorateString %buf UserSemantic "DATA"
OpDecorateId %buf CounterBuffer %counter
OpMemberDecorateString %s 0 UserSemantic "FIELD"
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
OpDecorate %counter DescriptorSet 0
OpDecorate %counter Binding 1
OpDecorate %s BufferBlock
OpMemberDecorate %s 0 Offset 0
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%uint = OpTypeInt 32 0
%c0 = OpConstant %uint 0
%c1 = OpConstant %uint 1
%c4 = OpConstant %uint 4
%c8 = OpConstant %uint 8
%s = OpTypeStruct %uint
%ps = OpTypePointer Uniform %s
%pu = OpTypePointer Uniform %uint
%buf = OpVariable %ps Uniform
%counter = OpVariable %ps Uniform
%main = OpFunction %void None %fnvoid
%l = OpLabel
%a = OpAccessChain %pu %buf %c0
OpStore %a %c8
%b = OpAccessChain %pu %counter %c0
OpStore %b %c1
OpReturn
OpFunctionEnd
)",
	                                       false);
	ASSERT_FALSE(words.empty());
	/* LocalSizeId is outside the Vulkan 1.1 rules the fixture checks by
	 * default; the module is valid SPIR-V 1.3. */
	bool valid = false;
	// The input is validated first, so that a later validation failure points at the extraction or
	// the writer and not at the assembly above. The returned text is not needed.
	SpirvDisassemble(words, log, &valid);
	ASSERT_TRUE(valid) << log;
	for (bool strip : {false, true})
	{
		std::vector<uint32_t> output = Extract(words, "main", 5, strip);
		CheckRoundTrip(output);
		// The operands of LocalSizeId are ids of constants. Written under the plain opcode they
		// would be read as literal numbers, so the Id form must be kept.
		EXPECT_EQ(CountOpcode(output, BILOpExecutionModeId), 1u);
		EXPECT_EQ(CountOpcode(output, BILOpExecutionMode), 0u);
		// CounterBuffer names another variable by id, so it needs the Id form for the same reason.
		EXPECT_EQ(CountOpcode(output, BILOpDecorateId), 1u);
		// Semantic strings belong to decorations and are not debug information. The counts and the
		// text below must be the same whether or not stripping is on.
		EXPECT_EQ(CountOpcode(output, BILOpDecorateString), 1u);
		EXPECT_EQ(CountOpcode(output, BILOpMemberDecorateString), 1u);
		EXPECT_NE(written.find("\"DATA\""), std::string::npos);
	}
}

TEST_F(SpirvExtractionTest, KernelKeepsImageAccessAndOpaqueTypes)
{
	std::vector<uint32_t> words = Assembly(R"(
OpCapability Addresses
OpCapability Kernel
OpCapability ImageBasic
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %k "k"
OpName %opaque "thing"
%void = OpTypeVoid
%readImage = OpTypeImage %void 2D 0 0 0 0 Unknown ReadOnly
%writeImage = OpTypeImage %void 2D 0 0 0 0 Unknown WriteOnly
%opaque = OpTypeOpaque "thing"
%popaque = OpTypePointer CrossWorkgroup %opaque
%fn = OpTypeFunction %void %readImage %writeImage %popaque
%k = OpFunction %void None %fn
%a = OpFunctionParameter %readImage
%b = OpFunctionParameter %writeImage
%c = OpFunctionParameter %popaque
%l = OpLabel
OpReturn
OpFunctionEnd
)",
	                                       false);
	ASSERT_FALSE(words.empty());
	// A null name with stage 0 still gives output for a module whose single entry point is a
	// kernel.
	std::vector<uint32_t> output = Extract(words, nullptr, 0);
	CheckRoundTrip(output);
	EXPECT_EQ(Extract(SpirvByteSwapped(words), nullptr, 0), output);
	// The access qualifier is an optional last operand, and it is the only difference between the
	// two image types. Dropping it would leave two identical type declarations, which SPIR-V does
	// not allow.
	EXPECT_NE(written.find("2D 0 0 0 0 Unknown ReadOnly"), std::string::npos);
	EXPECT_NE(written.find("2D 0 0 0 0 Unknown WriteOnly"), std::string::npos);
	// The string is part of the type itself. Searching with the opcode in front keeps the OpName
	// with the same text from satisfying the check.
	EXPECT_NE(written.find("OpTypeOpaque \"thing\""), std::string::npos);
}

TEST_F(SpirvExtractionTest, DefaultNamesAreNotWritten)
{
	std::vector<uint32_t> words = Glsl("frag", R"(#version 450
layout(location = 0) out vec4 result;
void main() { result = vec4(1.0); })");
	TestClient client;
	BILModule module;
	module.client = &client;
	// The module is read directly instead of through Extract, because the default names have to be
	// given between reading and writing.
	ASSERT_TRUE(BILReadStream(&module, words.data(), static_cast<uint32_t>(words.size())));
	for (BILNode *node : module.nodeSet)
	{
		// Every node gets the chance to take a generated name, including the one that already has
		// a name from the shader.
		node->AssignDefaultName();
	}
	// Stripping is off on purpose: with it on, no names would be written at all and the test would
	// pass without showing anything.
	BILWriter writer(false);
	writer.Write(module);
	std::string text = SpirvDisassemble(writer.words, log);
	// The disassembler is run with raw ids, so names can appear only where the module really
	// stores them. The generated prefixes must be missing while the shader's own name remains.
	EXPECT_EQ(text.find("Type-"), std::string::npos) << text;
	EXPECT_EQ(text.find("\"R-"), std::string::npos) << text;
	EXPECT_NE(text.find("\"result\""), std::string::npos) << text;
}

TEST_F(SpirvExtractionTest, TessellationPrimitiveAndOutputChoices)
{
	const char *tessellation = R"(#version 450
layout(%s) in;
void main() { gl_Position = vec4(gl_TessCoord, 1.0); })";
	const struct
	{
		const char *layout;
		// The value expected for isolines is 0, the same as in a cleared structure. That is why
		// tessPrimitiveFound is checked along with it.
		uint32_t primitive;
	} rows[] = {{"triangles", 1}, {"quads", 2}, {"isolines", 0}};
	for (const auto &row : rows)
	{
		char text[256];
		// The layout name is filled into the template before compiling. 256 bytes leave ample
		// room, as the longest name has nine letters.
		std::snprintf(text, sizeof(text), tessellation, row.layout);
		std::vector<uint32_t> words = Glsl("tese", text);
		BILExtractArgs args{};
		// The output words are ignored here. Extract still expects success and copies the argument
		// structure, from which the two tessellation fields are read.
		Extract(words, "main", 2, false, &args);
		EXPECT_EQ(args.tessPrimitiveFound, 1u) << row.layout;
		EXPECT_EQ(args.tessPrimitive, row.primitive) << row.layout;
	}
	std::vector<uint32_t> fragment = Glsl("frag", "#version 450\nvoid main() {}");

	/* No output: the tessellation fields only. */
	BILExtractArgs args{};
	// The arguments are set up by hand from here on, because Extract cannot ask for no output and
	// expects each call to succeed.
	args.allocate = MallocForTest;
	args.stage = 4;
	args.entryPoint = "main";
	args.words = fragment.data();
	args.wordCount = static_cast<uint32_t>(fragment.size());
	args.noOutput = 1;
	// A value the call would not produce by itself, so the 0 found afterwards proves that the
	// field was written and not just left alone.
	args.tessPrimitiveFound = 7;
	EXPECT_EQ(BILExtractEntryPoint(&args), 1u);
	// Success with no words is the normal outcome in this mode, so a caller cannot use the pointer
	// alone to detect failure.
	EXPECT_EQ(args.outputWords, nullptr);
	EXPECT_EQ(args.outputWordCount, 0u);
	EXPECT_EQ(args.tessPrimitiveFound, 0u);

	/* An allocation that fails hands nothing over. */
	args.noOutput = 0;
	// A lambda without captures converts to the plain function pointer the field holds. It stands
	// for a client that has run out of memory.
	args.allocate = [](void *, size_t) -> void * { return nullptr; };
	// The same input succeeded just before, so the 0 can only come from the failed allocation.
	// Pointer and count must both be empty, so that no size is reported without a buffer.
	EXPECT_EQ(BILExtractEntryPoint(&args), 0u);
	EXPECT_EQ(args.outputWords, nullptr);
	EXPECT_EQ(args.outputWordCount, 0u);

	/* Unreadable input: 0, the output fields untouched. */
	uint32_t garbage[] = {0x12345678, 1, 2, 3, 4, 5};
	// The first word is not the SPIR-V magic number in either byte order. Six words are more than
	// the five-word header, so the input is not refused for being too short.
	args.words = garbage;
	args.wordCount = 6;
	// The 99 marks the field: finding it unchanged shows that an unreadable module fails before
	// any output field is written, unlike the failed allocation above, which reports 0.
	args.outputWordCount = 99;
	EXPECT_EQ(BILExtractEntryPoint(&args), 0u);
	EXPECT_EQ(args.outputWordCount, 99u);
	// A null argument structure is answered with 0 as well, instead of being read.
	EXPECT_EQ(BILExtractEntryPoint(nullptr), 0u);
}

TEST_F(SpirvExtractionTest, OneLineForConsecutiveDeclarationsAtOnePosition)
{
	BILString *file = new BILString("shader.comp");
	m.AddNode(file, 0);
	m.version = 0x10300;
	m.capabilities.push_back(BILCapabilityShader);
	m.memoryModel = 1;
	// Order matters in this list: the first two types share a position and are written one after
	// the other, while the vector, which needs the float, follows at a new one.
	BILType *types[] = {Int(), Float(), Vec(4, Float())};
	uint32_t lines[] = {7, 7, 8};
	for (size_t i = 0; i < 3; i++)
	{
		// Both parts of the position are set directly on the nodes, as there is no source text
		// from which the reader could take them.
		types[i]->lineFile = file;
		types[i]->line = lines[i];
	}
	for (bool strip : {false, true})
	{
		// Both passes write the same module with a new writer, so the first write must leave m fit
		// for the second.
		BILWriter writer(strip);
		writer.Write(m);
		/* Lines 7 and 8 once each; nothing when stripping, and then no
		 * string either, as nothing refers to it. */
		EXPECT_EQ(CountOpcode(writer.words, BILOpLine), strip ? 0u : 2u);
		EXPECT_EQ(CountOpcode(writer.words, BILOpString), strip ? 0u : 1u);
	}
}

} // namespace
