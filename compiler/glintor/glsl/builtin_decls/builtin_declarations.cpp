/*
 * DeclareBuiltIns: the stage variables with their gl_PerVertex blocks, the
 * limit constants, the fixed-function uniforms and legacy varyings, then the
 * constructors and functions.
 */
#include "glsl/builtin_decls/builtin_declarations.h"

#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/builtin_decls/builtin_function_rows.h"
#include "glsl/builtin_decls/builtin_limits.h"
#include "glsl/diagnostics.h"
#include "glsl/scan/token.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/version_gating.h"

namespace
{

// Storage qualifiers as plain numbers. They are written unchanged into variable records, block
// members and struct symbols, so they must agree with the numbering the rest of the compiler uses.
enum : uint32_t
{
	SQ_NONE = 1, SQ_CONST = 2, SQ_UNIFORM = 7, SQ_VERTEX_IN = 9, SQ_VERTEX_OUT = 10, SQ_FRAGMENT_IN = 11,
	SQ_FRAGMENT_OUT = 12, SQ_GEOMETRY_IN = 14, SQ_TESS_CONTROL_IN = 15, SQ_TESS_CONTROL_OUT = 16,
	SQ_TESS_EVAL_IN = 17, SQ_TESS_CONST = 18, SQ_TESS_EVAL_CONST = 19, SQ_COMPUTE_IN = 21,
};

enum : uint32_t
{
	BT_MAT3 = 35, BT_MAT4 = 39,
};

const uint32_t kFlat = 0x04u;

/* How a variable is declared: whether named or not, or only when named. */
enum Declared
{
	NAMED,
	ALWAYS,
};

// The state of one DeclareBuiltIns run. The stage methods, FixedFunction and LegacyVaryings all
// work through Row or Ext to see whether a built-in is open, and through Var to declare it.
// sMembers is one scratch list shared by every block and struct: it is filled, declared and
// cleared before the next one starts. psB points to a builder on the stack of DeclareBuiltIns, so
// a Declarer must not outlive that call.
struct Declarer
{
	GLSLBuiltInBuilder *psB;
	GLSLStructSymbol sMembers;
	uint32_t ePosition;
	uint32_t ePointSize;
	uint32_t eFragmentOutput;
	// True when this stage's outputs are gathered in a gl_PerVertex block and not left as loose
	// variables. It also decides the default precision of gl_PointSize.
	bool bBlockOutputs;

	GLSLCompilerPrivateState *Private() const { return psB->psPrivate; }
	const GLSLBuiltInPrecisions &Precisions() const { return *psB->psPrecisions; }
	int32_t Limit(uint32_t ui32Entry) const { return psB->pi32Limits[ui32Entry]; }

	bool Row(uint32_t ui32Row, std::initializer_list<uint32_t> sExtensions = {})
	{
		return IsBuiltInAvailable(psB->psPrivate, ui32Row, sExtensions);
	}
	bool Ext(uint32_t ui32Extension) { return IsBuiltInExtensionEnabled(psB, ui32Extension); }
	// Looks at the enabled bits and nothing else. Vertex uses it for the gl_InstanceID fall-backs,
	// where the test must not record anything.
	bool Enabled(uint32_t ui32Extension) const
	{
		return IsExtensionBitSet(psB->psPrivate->sExtensions.sUnit.sSets.aui32Enabled, ui32Extension);
	}

	/* Declares a variable; its data, with its id in *pui32Id. */
	GLSLVariableSymbol *Var(Declared eDeclared, const char *pszName, uint32_t ui32Id, uint32_t eStorage,
	                        uint32_t eType, uint32_t ePrecision, int32_t i32ArraySize = 0, uint32_t *pui32Id = nullptr,
	                        uint32_t ui32StructId = 0)
	{
		// The record is filled by position, and its order differs from the parameters: the struct
		// id comes before the array size.
		const GLSLBuiltInVariableRecord sRecord = {pszName, ui32Id, eStorage, eType, ePrecision, ui32StructId,
		                                           i32ArraySize, 0, nullptr, psB->eStage};
		GLSLVariableSymbol *psVariable =
			eDeclared == ALWAYS ? DeclareBuiltInVariable(psB->psPrivate, psB->psTable, &sRecord)
			                    : DeclareBuiltInVariableIfNamed(psB->psPrivate, psB->psTable, psB->psNames, &sRecord);
		// The id is looked up by name because the declaring calls return only the symbol. It is
		// set to 0 first, so a caller that reuses one id variable for several declarations does
		// not keep the id of the previous one.
		if (pui32Id != nullptr)
		{
			*pui32Id = 0;
			if (psVariable != nullptr)
			{
				FindSymbolByName(psB->psTable, pszName, pui32Id, true);
			}
		}
		return psVariable;
	}
	// Works on the declared symbol, since the record carries no auxiliary flags. Null passes
	// through, which lets callers wrap a NAMED declaration that the shader did not ask for.
	GLSLVariableSymbol *Flat(GLSLVariableSymbol *psVariable)
	{
		if (psVariable != nullptr)
		{
			psVariable->sType.ui32AuxiliaryFlags |= kFlat;
		}
		return psVariable;
	}
	// Marks the symbol after its declaration, like Flat, and also passes null through.
	GLSLVariableSymbol *ReadOnly(GLSLVariableSymbol *psVariable)
	{
		if (psVariable != nullptr)
		{
			psVariable->eLValueState = GLSL_LVALUE_READ_ONLY;
		}
		return psVariable;
	}

	void OutputPerVertex(uint32_t ui32PositionId, bool bAlwaysBlock);
	void InputPerVertex(uint32_t eStorage, const char *pszInstance, uint32_t ui32InstanceId, int32_t i32Size);
	void Vertex();
	void Geometry();
	void TessellationControl();
	void TessellationEvaluation();
	void Fragment();
	void Compute();
	void FixedFunction();
	void LegacyVaryings();
	void FixedFunctionStruct(uint32_t ui32Row, const char *pszStruct, std::initializer_list<const char *> sMembers,
	                         uint32_t eMemberType, std::initializer_list<const char *> sFloatMembers,
	                         uint32_t eMemberPrecision, std::initializer_list<const char *> sVariables,
	                         uint32_t ui32FirstId, int32_t i32ArraySize);
};

/* The output block of the vertex, geometry and tessellation-evaluation stages. */
void Declarer::OutputPerVertex(uint32_t ui32PositionId, bool bAlwaysBlock)
{
	const bool bBlock = bBlockOutputs || bAlwaysBlock;
	uint32_t aui32Ids[3];
	uint32_t ui32Remembered = 0;
	uint32_t ui32Id = 0;
	if (Var(ALWAYS, "gl_Position", ui32PositionId, SQ_VERTEX_OUT, BT_VEC4, ePosition, 0, &ui32Id) != nullptr)
	{
		// Only the vertex stage records this id. Geometry and tessellation evaluation also come
		// through here but leave the field at the 0 set by DeclareBuiltIns.
		if (psB->eStage == GLSL_SHADER_VERTEX)
		{
			Private()->sBuiltIns.ui32PositionSymbolId = ui32Id;
		}
		if (bBlock)
		{
			AddBlockMember(&sMembers, "gl_Position", BT_VEC4, ePosition);
			aui32Ids[ui32Remembered++] = ui32Id;
		}
	}
	if (Row(GLSL_ROW_POINT_SIZE))
	{
		GLSLVariableSymbol *psPointSize =
			Var(ALWAYS, "gl_PointSize", 2, SQ_VERTEX_OUT, BT_FLOAT, ePointSize, 0, &ui32Id);
		// This extra variable stays outside the block: it is neither added as a member nor
		// remembered for release.
		if (Private()->sBuiltIns.ui8TransformFeedbackPointSize)
		{
			Var(ALWAYS, "gl_KVTTransformFeedbackPointSize", 168, SQ_VERTEX_OUT, BT_FLOAT, ePointSize);
		}
		if (bBlock && psPointSize != nullptr)
		{
			AddBlockMember(&sMembers, "gl_PointSize", BT_FLOAT, ePointSize);
			aui32Ids[ui32Remembered++] = ui32Id;
		}
	}
	if (Row(GLSL_ROW_CLIP_DISTANCE))
	{
		// A block needs all its members, so the variable is then declared even if the shader does
		// not name it; without a block, being named decides. The variable is declared with size
		// -1, while the block member below takes its size from the limit.
		if (Var(bBlock ? ALWAYS : NAMED, "gl_ClipDistance", 113, SQ_VERTEX_OUT, BT_FLOAT, Precisions().eVarying, -1,
		        &ui32Id) != nullptr &&
		    bBlock)
		{
			const int32_t i32Size = Limit(GLSL_LIMIT_MAX_CLIP_DISTANCES);
			AddClipDistanceMember(&sMembers, &i32Size);
			aui32Ids[ui32Remembered++] = ui32Id;
		}
	}
	if (bBlock)
	{
		sMembers.eStorageQualifier = SQ_VERTEX_OUT;
		sMembers.ui8InterfaceBlock = 1;
		uint32_t ui32BlockId = 0;
		// AddBlockMember can fail without stopping the code above, so the counts are compared.
		// With gl_Position and gl_PointSize declared, two ids are remembered; if one append failed
		// the list holds one member, the counts differ, and no incomplete block is declared.
		if (ui32Remembered == sMembers.ui32MemberCount &&
		    DeclareStructOrBlockType(Private(), nullptr, psB->psTable, nullptr, "gl_PerVertex", &sMembers,
		                             &ui32BlockId))
		{
			MarkBuiltInBlock(Private(), psB->psTable, ui32BlockId, SQ_VERTEX_OUT, nullptr);
		}
		else
		{
			// Without the block its variables are taken out of the table again, so none of them
			// stays declared outside the block it belongs to.
			for (uint32_t i = 0; i < ui32Remembered; i++)
			{
				ReleaseSymbol(psB->psTable, aui32Ids[i]);
			}
		}
	}
	ClearBlockMembers(&sMembers);
}

// Declares a gl_PerVertex block that is reached through an array instance such as gl_in. Unlike
// OutputPerVertex it makes no loose variables: the members exist only inside the type, and the
// instance refers to the type by its id. The type must therefore be declared before the instance.
void Declarer::InputPerVertex(uint32_t eStorage, const char *pszInstance, uint32_t ui32InstanceId, int32_t i32Size)
{
	AddBlockMember(&sMembers, "gl_Position", BT_VEC4, ePosition);
	if (Row(GLSL_ROW_POINT_SIZE))
	{
		AddBlockMember(&sMembers, "gl_PointSize", BT_FLOAT, ePointSize);
	}
	if (Row(GLSL_ROW_CLIP_DISTANCE))
	{
		const int32_t i32ClipSize = Limit(GLSL_LIMIT_MAX_CLIP_DISTANCES);
		AddClipDistanceMember(&sMembers, &i32ClipSize);
	}
	sMembers.eStorageQualifier = eStorage;
	sMembers.ui8InterfaceBlock = 1;
	uint32_t ui32BlockId = 0;
	if (DeclareStructOrBlockType(Private(), nullptr, psB->psTable, nullptr, "gl_PerVertex", &sMembers, &ui32BlockId))
	{
		GLSLVariableSymbol *psInstance =
			Var(ALWAYS, pszInstance, ui32InstanceId, eStorage, GLSL_TYPE_STRUCT, 0, i32Size, nullptr, ui32BlockId);
		if (psInstance != nullptr)
		{
			MarkBuiltInBlock(Private(), psB->psTable, ui32BlockId, eStorage, psInstance);
		}
		else
		{
			// A block type without its instance could not be reached by the shader, so it is
			// removed when the instance cannot be declared.
			ReleaseSymbol(psB->psTable, ui32BlockId);
		}
	}
	ClearBlockMembers(&sMembers);
}

void Declarer::Vertex()
{
	OutputPerVertex(1, false);
	const uint32_t eVarying = Precisions().eVarying;
	const uint32_t eInteger = Precisions().eInteger;
	const uint32_t eAttribute = Precisions().eAttribute;
	if (Row(GLSL_ROW_CLIP_VERTEX))
	{
		Var(NAMED, "gl_ClipVertex", 3, SQ_NONE, BT_VEC4, eVarying);
	}
	if (Row(GLSL_ROW_VERTEX_ID))
	{
		Var(NAMED, "gl_VertexID", 104, SQ_VERTEX_IN, BT_INT, eInteger);
	}
	// The aliases all carry id 105, so whichever spelling the shader uses leads to the same
	// built-in. The order sets the preference: the ARB names are looked at only when the row is
	// closed, and the NV name only when the ARB extension is off as well.
	if (Row(GLSL_ROW_INSTANCE_ID))
	{
		Var(NAMED, "gl_InstanceID", 105, SQ_VERTEX_IN, BT_INT, eInteger);
	}
	else if (Enabled(GLSL_EXT_ARB_DRAW_INSTANCED))
	{
		/* The fall-backs test the extension bits alone: they record no version word. */
		Var(NAMED, "gl_InstanceID", 105, SQ_VERTEX_IN, BT_INT, eInteger);
		Var(NAMED, "gl_InstanceIDARB", 105, SQ_VERTEX_IN, BT_INT, eInteger);
	}
	else if (Enabled(GLSL_EXT_NV_DRAW_INSTANCED))
	{
		Var(NAMED, "gl_InstanceIDNV", 105, SQ_VERTEX_IN, BT_INT, eInteger);
	}
	Var(ALWAYS, "gl_Color", 9, SQ_VERTEX_IN, BT_VEC4, eAttribute);
	if (Row(GLSL_ROW_SECONDARY_COLOR_ATTRIBUTE))
	{
		Var(NAMED, "gl_SecondaryColor", 10, SQ_VERTEX_IN, BT_VEC4, eAttribute);
	}
	if (Row(GLSL_ROW_NORMAL_ATTRIBUTE))
	{
		Var(NAMED, "gl_Normal", 11, SQ_VERTEX_IN, BT_VEC3, eAttribute);
	}
	if (Row(GLSL_ROW_VERTEX_ATTRIBUTE))
	{
		Var(ALWAYS, "gl_Vertex", 12, SQ_VERTEX_IN, BT_VEC4, eAttribute);
	}
	if (Row(GLSL_ROW_MULTI_TEX_COORD_ATTRIBUTES))
	{
		static const char *const apszTexCoords[] = {"gl_MultiTexCoord0", "gl_MultiTexCoord1", "gl_MultiTexCoord2",
		                                            "gl_MultiTexCoord3", "gl_MultiTexCoord4", "gl_MultiTexCoord5",
		                                            "gl_MultiTexCoord6", "gl_MultiTexCoord7"};
		// The ids run from 13 for gl_MultiTexCoord0 to 20 for gl_MultiTexCoord7. The next id, 21,
		// belongs to gl_FogCoord, so the table cannot grow without renumbering.
		for (uint32_t i = 0; i < 8; i++)
		{
			Var(NAMED, apszTexCoords[i], 13 + i, SQ_VERTEX_IN, BT_VEC4, eAttribute);
		}
	}
	if (Row(GLSL_ROW_FOG_COORD_ATTRIBUTE))
	{
		Var(NAMED, "gl_FogCoord", 21, SQ_VERTEX_IN, BT_FLOAT, eAttribute);
	}
	if (Ext(GLSL_EXT_OVR_MULTIVIEW) || Ext(GLSL_EXT_OVR_MULTIVIEW2))
	{
		Var(NAMED, "gl_ViewID_OVR", 185, SQ_VERTEX_IN, BT_UINT, eInteger);
	}
	if (Ext(GLSL_EXT_EXT_FRAGMENT_SHADING_RATE))
	{
		Var(NAMED, "gl_PrimitiveShadingRateEXT", 225, SQ_VERTEX_OUT, BT_INT, eInteger);
	}
}

// Tests a row together with the extensions that bring in per-vertex blocks. Despite the name it
// serves both directions: Geometry asks it about gl_in, and DeclareBuiltIns asks it about the
// output block. Both use the same extension list, so a change here affects inputs and outputs
// alike.
bool IsPerVertexInputOpen(Declarer &sD, uint32_t ui32Row)
{
	return sD.Row(ui32Row,
	              {GLSL_EXT_EXT_SHADER_IO_BLOCKS, GLSL_EXT_OES_SHADER_IO_BLOCKS, GLSL_EXT_EXT_GEOMETRY_SHADER,
	               GLSL_EXT_OES_GEOMETRY_SHADER, GLSL_EXT_EXT_TESSELLATION_SHADER, GLSL_EXT_OES_TESSELLATION_SHADER});
}

void Declarer::Geometry()
{
	const uint32_t eInteger = Precisions().eInteger;
	OutputPerVertex(108, false);
	Flat(Var(ALWAYS, "gl_PrimitiveID", 0, SQ_VERTEX_OUT, BT_INT, GLSL_PRECISION_HIGH));
	Flat(Var(ALWAYS, "gl_Layer", 0, SQ_VERTEX_OUT, BT_INT, eInteger));
	Var(ALWAYS, "gl_KVTLayer", 124, SQ_NONE, BT_INT, eInteger);
	if (IsPerVertexInputOpen(*this, 209))
	{
		InputPerVertex(SQ_GEOMETRY_IN, "gl_in", 115, Limit(GLSL_LIMIT_GEOMETRY_INPUT_VERTICES));
	}
	// The internal array follows gl_PrimitiveIDIn: it is declared only if that variable was. It
	// has to be ALWAYS because the condition is the other variable's name, not its own.
	if (Var(NAMED, "gl_PrimitiveIDIn", 107, SQ_GEOMETRY_IN, BT_INT, eInteger) != nullptr)
	{
		Var(ALWAYS, "gl_KVTPrimID_VsTeOut", 203, SQ_GEOMETRY_IN, BT_INT, eInteger, -1);
	}
	if (Row(GLSL_ROW_INVOCATIONS,
	        {GLSL_EXT_ARB_GPU_SHADER5, GLSL_EXT_EXT_GEOMETRY_SHADER, GLSL_EXT_OES_GEOMETRY_SHADER}))
	{
		Var(NAMED, "gl_InvocationID", 112, SQ_GEOMETRY_IN, BT_INT, GLSL_PRECISION_HIGH);
	}
	DeclareBuiltInConstantGroup(psB, GLSL_CONSTANTS_GEOMETRY);
	if (Row(GLSL_ROW_VIEWPORT_INDEX, {GLSL_EXT_ARB_VIEWPORT_ARRAY, GLSL_EXT_OES_VIEWPORT_ARRAY}))
	{
		Flat(Var(NAMED, "gl_ViewportIndex", 0, SQ_VERTEX_OUT, BT_INT, eInteger));
		// Declared whenever the row is open, even if the shader never names gl_ViewportIndex,
		// whose own declaration above depends on being named.
		Flat(Var(ALWAYS, "gl_KVTViewportIndex", 179, SQ_NONE, BT_INT, eInteger));
	}
	if (Ext(GLSL_EXT_ARB_GEOMETRY_SHADER4))
	{
		const int32_t i32Vertices = Limit(GLSL_LIMIT_GEOMETRY_INPUT_VERTICES);
		Var(NAMED, "gl_PositionIn", 109, SQ_GEOMETRY_IN, BT_VEC4, ePosition, i32Vertices);
		Var(NAMED, "gl_PointSizeIn", 110, SQ_GEOMETRY_IN, BT_FLOAT, ePointSize, i32Vertices);
	}
	if (Ext(GLSL_EXT_EXT_FRAGMENT_SHADING_RATE))
	{
		Var(NAMED, "gl_PrimitiveShadingRateEXT", 225, SQ_VERTEX_OUT, BT_INT, eInteger);
	}
}

void Declarer::TessellationControl()
{
	const uint32_t eInteger = Precisions().eInteger;
	// With pass-through on, the primitive id has to travel through the tessellation stages even if
	// the shader ignores it, so gl_PrimitiveID is declared regardless of its name. The ids tie the
	// stages together: this stage declares 204 as a patch value, TessellationEvaluation declares
	// 204 as its input and 203 as an output, and Geometry declares 203 as an input.
	const bool bPassThrough = Private()->sBuiltIns.ui8PrimitiveIdPassThrough != 0;
	Var(NAMED, "gl_PatchVerticesIn", 127, SQ_UNIFORM, BT_INT, GLSL_PRECISION_HIGH);
	Var(ALWAYS, "gl_InvocationID", 128, SQ_TESS_CONTROL_IN, BT_INT, GLSL_PRECISION_HIGH);
	Var(ALWAYS, "gl_TessLevelOuter", 129, SQ_TESS_CONST, BT_FLOAT, GLSL_PRECISION_HIGH, 4);
	Var(ALWAYS, "gl_TessLevelInner", 130, SQ_TESS_CONST, BT_FLOAT, GLSL_PRECISION_HIGH, 2);
	if (Var(bPassThrough ? ALWAYS : NAMED, "gl_PrimitiveID", 106, SQ_TESS_CONTROL_IN, BT_INT, GLSL_PRECISION_HIGH) !=
	    nullptr)
	{
		Var(ALWAYS, "gl_KVTPrimID_VsTeOut", 203, SQ_TESS_CONTROL_IN, BT_INT, eInteger, -1);
	}
	if (bPassThrough)
	{
		Var(ALWAYS, "gl_KVTPrimID_TcOut", 204, SQ_TESS_CONST, BT_INT, eInteger);
	}
	if (Row(GLSL_ROW_BOUNDING_BOX))
	{
		Var(ALWAYS, "gl_BoundingBox", 131, SQ_NONE, BT_VEC4, GLSL_PRECISION_HIGH, 2);
	}
	// Tested apart from the row above, so both spellings can be declared at once; they share id
	// 131.
	if (Ext(GLSL_EXT_EXT_PRIMITIVE_BOUNDING_BOX))
	{
		Var(ALWAYS, "gl_BoundingBoxEXT", 131, SQ_NONE, BT_VEC4, GLSL_PRECISION_HIGH, 2);
	}
	const int32_t i32PatchVertices = Limit(GLSL_LIMIT_MAX_PATCH_VERTICES);
	// Both calls declare a type called gl_PerVertex, each with its own storage qualifier and block
	// id. That works on the one scratch list because InputPerVertex empties it before it returns.
	InputPerVertex(SQ_TESS_CONTROL_IN, "gl_in", 115, i32PatchVertices);
	InputPerVertex(SQ_TESS_CONTROL_OUT, "gl_out", 116, i32PatchVertices);
}

void Declarer::TessellationEvaluation()
{
	const uint32_t eInteger = Precisions().eInteger;
	const bool bPassThrough = Private()->sBuiltIns.ui8PrimitiveIdPassThrough != 0;
	Var(NAMED, "gl_PatchVerticesIn", 133, SQ_UNIFORM, BT_INT, GLSL_PRECISION_HIGH);
	Var(ALWAYS, "gl_TessCoord", 132, SQ_TESS_EVAL_IN, BT_VEC3, GLSL_PRECISION_HIGH);
	Var(NAMED, "gl_TessLevelOuter", 129, SQ_TESS_EVAL_CONST, BT_FLOAT, GLSL_PRECISION_HIGH, 4);
	Var(NAMED, "gl_TessLevelInner", 130, SQ_TESS_EVAL_CONST, BT_FLOAT, GLSL_PRECISION_HIGH, 2);
	if (Var(bPassThrough ? ALWAYS : NAMED, "gl_PrimitiveID", 106, SQ_TESS_EVAL_IN, BT_INT, GLSL_PRECISION_HIGH) !=
	    nullptr)
	{
		Var(ALWAYS, "gl_KVTPrimID_TcOut", 204, SQ_TESS_EVAL_CONST, BT_INT, eInteger);
	}
	// The output that hands the id on to a following stage exists only with pass-through. The
	// input 204 above is declared whenever gl_PrimitiveID was, with or without it.
	if (bPassThrough)
	{
		Flat(Var(ALWAYS, "gl_KVTPrimID_VsTeOut", 203, SQ_VERTEX_OUT, BT_INT, eInteger));
	}
	/* The input array always has 32 elements here, whatever the limits. */
	InputPerVertex(SQ_TESS_EVAL_IN, "gl_in", 115, 32);
	// This stage forces the output block whatever the version or extensions say. gl_in has been
	// finished by now, which leaves the scratch list empty for the outputs.
	OutputPerVertex(1, true);
}

void Declarer::Fragment()
{
	const uint32_t eInteger = Precisions().eInteger;
	const int32_t i32DrawBuffers = Limit(GLSL_LIMIT_MAX_DRAW_BUFFERS);
	if (Row(GLSL_ROW_CLIP_DISTANCE))
	{
		Var(NAMED, "gl_ClipDistance", 113, SQ_FRAGMENT_IN, BT_FLOAT, Precisions().eVarying, -1);
	}
	if (Row(GLSL_ROW_FRAG_COORD))
	{
		Var(NAMED, "gl_FragCoord", 4, SQ_FRAGMENT_IN, BT_VEC4, GLSL_PRECISION_HIGH);
	}
	if (Row(GLSL_ROW_PRIMITIVE_ID, {GLSL_EXT_EXT_GEOMETRY_SHADER, GLSL_EXT_OES_GEOMETRY_SHADER,
	                                GLSL_EXT_EXT_TESSELLATION_SHADER, GLSL_EXT_OES_TESSELLATION_SHADER}))
	{
		Flat(Var(ALWAYS, "gl_PrimitiveID", 106, SQ_FRAGMENT_IN, BT_INT, eInteger));
	}
	if (Row(GLSL_ROW_FRONT_FACING))
	{
		// GLSL gives booleans no precision, so the field is 0.
		ReadOnly(Var(ALWAYS, "gl_FrontFacing", 5, SQ_NONE, BT_BOOL, 0));
	}
	if (Row(GLSL_ROW_FRAG_COLOR))
	{
		Var(NAMED, "gl_FragColor", 6, SQ_FRAGMENT_OUT, BT_VEC4, eFragmentOutput);
	}
	if (Row(GLSL_ROW_FRAG_DATA))
	{
		Var(NAMED, "gl_FragData", 7, SQ_FRAGMENT_OUT, BT_VEC4, eFragmentOutput, i32DrawBuffers);
	}
	if (Row(GLSL_ROW_FRAG_DEPTH))
	{
		Var(NAMED, "gl_FragDepth", 8, SQ_NONE, BT_FLOAT, eFragmentOutput);
	}
	if (Row(GLSL_ROW_LAST_FRAG_DATA))
	{
		Var(NAMED, "gl_LastFragData", 169, SQ_FRAGMENT_IN, BT_VEC4, eFragmentOutput, i32DrawBuffers);
	}
	if (Row(GLSL_ROW_SAMPLE_ID, {GLSL_EXT_ARB_SAMPLE_SHADING, GLSL_EXT_OES_SAMPLE_VARIABLES}))
	{
		Var(ALWAYS, "gl_SampleID", 157, SQ_NONE, BT_INT, eInteger);
		Var(ALWAYS, "gl_SamplePosition", 158, SQ_NONE, BT_VEC2, Precisions().eSamplePosition);
		Var(ALWAYS, "gl_SampleMask", 160, SQ_NONE, BT_INT, eInteger, 1);
		Var(ALWAYS, "gl_NumSamples", 161, SQ_UNIFORM, BT_INT, eInteger);
	}
	if (Row(GLSL_ROW_SAMPLE_MASK_IN, {GLSL_EXT_ARB_GPU_SHADER5, GLSL_EXT_OES_SAMPLE_VARIABLES}))
	{
		Var(ALWAYS, "gl_SampleMaskIn", 159, SQ_NONE, BT_INT, eInteger, 1);
	}
	if (Row(GLSL_ROW_HELPER_INVOCATION))
	{
		ReadOnly(Var(ALWAYS, "gl_HelperInvocation", 162, SQ_NONE, BT_BOOL, 0));
	}
	// The same pair as in Geometry: gl_Layer with id 0, here an input, and the internal
	// gl_KVTLayer with id 124 and no storage qualifier.
	if (Row(GLSL_ROW_GEOMETRY_SHADER, {GLSL_EXT_EXT_GEOMETRY_SHADER, GLSL_EXT_OES_GEOMETRY_SHADER}))
	{
		Flat(Var(ALWAYS, "gl_Layer", 0, SQ_FRAGMENT_IN, BT_INT, eInteger));
		Var(ALWAYS, "gl_KVTLayer", 124, SQ_NONE, BT_INT, eInteger);
	}
	if (Ext(GLSL_EXT_OVR_MULTIVIEW) || Ext(GLSL_EXT_OVR_MULTIVIEW2))
	{
		Var(NAMED, "gl_ViewID_OVR", 185, SQ_FRAGMENT_IN, BT_UINT, eInteger);
	}
	if (Row(GLSL_ROW_VIEWPORT_INDEX, {GLSL_EXT_ARB_VIEWPORT_ARRAY, GLSL_EXT_OES_VIEWPORT_ARRAY}))
	{
		Flat(Var(NAMED, "gl_ViewportIndex", 0, SQ_FRAGMENT_IN, BT_INT, eInteger));
	}
	if (Ext(GLSL_EXT_ARM_SHADER_FRAMEBUFFER_FETCH_DEPTH_STENCIL))
	{
		ReadOnly(Var(NAMED, "gl_LastFragStencilARM", 198, SQ_NONE, BT_INT, GLSL_PRECISION_LOW));
		ReadOnly(Var(NAMED, "gl_LastFragDepthARM", 199, SQ_NONE, BT_FLOAT, GLSL_PRECISION_HIGH));
	}
	if (Ext(GLSL_EXT_ZUL_TILE_REGION_PROTECTION))
	{
		ReadOnly(Var(NAMED, "gl_TRPIsProtected", 221, SQ_FRAGMENT_IN, BT_BOOL, GLSL_PRECISION_LOW));
	}
	if (Ext(GLSL_EXT_EXT_FRAGMENT_SHADING_RATE))
	{
		Var(NAMED, "gl_ShadingRateEXT", 226, SQ_FRAGMENT_IN, BT_INT, eInteger);
	}
}

// Nothing at all is declared when the row is closed, not even the constants, so a shader that uses
// one of these names finds no symbol.
void Declarer::Compute()
{
	if (!Row(GLSL_ROW_COMPUTE_SHADER, {GLSL_EXT_ARB_COMPUTE_SHADER}))
	{
		return;
	}
	Var(NAMED, "gl_NumWorkGroups", 117, SQ_UNIFORM, BT_UVEC3, GLSL_PRECISION_HIGH);
	uint32_t ui32Count = 0;
	const GLSLBuiltInConstant *psConstants = GetBuiltInConstants(GLSL_CONSTANTS_COMPUTE, &ui32Count);
	// The group is walked here and not through DeclareBuiltInConstantGroup because the symbol's id
	// has to be stored. Each constant that is declared overwrites ui32WorkGroupSizeSymbolId, so
	// the last one declared decides its value; a second constant in this group would replace the
	// first.
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		if (DeclareBuiltInConstant(psB, &psConstants[i], true) != nullptr)
		{
			FindSymbolByName(psB->psTable, psConstants[i].pszName, &Private()->sBuiltIns.ui32WorkGroupSizeSymbolId,
			                 true);
		}
	}
	// These two are present whether named or not. By the GLSL definitions gl_GlobalInvocationID
	// and gl_LocalInvocationIndex below can be computed from them and the work-group size, and
	// those two are declared only when named.
	Var(ALWAYS, "gl_WorkGroupID", 118, SQ_COMPUTE_IN, BT_UVEC3, GLSL_PRECISION_HIGH);
	Var(ALWAYS, "gl_LocalInvocationID", 119, SQ_COMPUTE_IN, BT_UVEC3, GLSL_PRECISION_HIGH);
	Var(NAMED, "gl_GlobalInvocationID", 120, SQ_COMPUTE_IN, BT_UVEC3, GLSL_PRECISION_HIGH);
	Var(NAMED, "gl_LocalInvocationIndex", 121, SQ_COMPUTE_IN, BT_UINT, GLSL_PRECISION_HIGH);
}

/* A fixed-function struct and its variables (ids from ui32FirstId on). The
 * type is declared whenever its row is open, since a shader may name it
 * without naming its variable; the variables only when named. */
void Declarer::FixedFunctionStruct(uint32_t ui32Row, const char *pszStruct,
                                   std::initializer_list<const char *> sVec4Members, uint32_t eMemberType,
                                   std::initializer_list<const char *> sFloatMembers, uint32_t eMemberPrecision,
                                   std::initializer_list<const char *> sVariables, uint32_t ui32FirstId,
                                   int32_t i32ArraySize)
{
	if (!Row(ui32Row))
	{
		return;
	}
	// The members go in with the eMemberType list first and the floats after it, and that is the
	// order of the struct's fields. One precision serves both lists.
	for (const char *pszMember : sVec4Members)
	{
		AddBlockMember(&sMembers, pszMember, eMemberType, eMemberPrecision);
	}
	for (const char *pszMember : sFloatMembers)
	{
		AddBlockMember(&sMembers, pszMember, BT_FLOAT, eMemberPrecision);
	}
	// ClearBlockMembers empties the list but keeps these two fields, so they may still describe
	// the last gl_PerVertex block. After a vertex shader's output block they hold SQ_VERTEX_OUT
	// and 1, and without the reset a plain struct would be declared as an interface block.
	sMembers.eStorageQualifier = 0;
	sMembers.ui8InterfaceBlock = 0;
	uint32_t ui32StructId = 0;
	if (DeclareStructOrBlockType(Private(), nullptr, psB->psTable, nullptr, pszStruct, &sMembers, &ui32StructId) != 0)
	{
		uint32_t ui32Id = ui32FirstId;
		for (const char *pszVariable : sVariables)
		{
			// The id advances for each listed variable, declared or not, so an id depends only on
			// the position in the list. For the materials, gl_FrontMaterial is 43 and
			// gl_BackMaterial is 44, even when the shader names only the second.
			Var(NAMED, pszVariable, ui32Id++, SQ_UNIFORM, GLSL_TYPE_STRUCT, 0, i32ArraySize, nullptr, ui32StructId);
		}
	}
	ClearBlockMembers(&sMembers);
}

// Runs for every stage. The ids of the uniforms are continuous across the calls, from 22 for the
// first matrix to 60 for gl_Fog, with structs of two variables taking two ids. An added variable
// must not take an id that the next entry already uses.
void Declarer::FixedFunction()
{
	const uint32_t eState = Precisions().eUniformState;
	const int32_t i32Coords = Limit(GLSL_LIMIT_MAX_TEXTURE_COORDS);
	const int32_t i32Lights = Limit(GLSL_LIMIT_MAX_LIGHTS);
	struct Matrix
	{
		const char *pszName;
		uint32_t ui32Id;
		uint32_t ui32Row;
		uint32_t eType;
		bool bTextureArray;
	};
	// In each entry the row is the id plus 30: 22 goes with 52, and 39 with 69. The last field
	// marks the texture matrices, which are arrays with one element for each texture coordinate
	// set.
	static const Matrix asMatrices[] = {
		{"gl_ModelViewMatrix", 22, 52, BT_MAT4, false},
		{"gl_ProjectionMatrix", 23, 53, BT_MAT4, false},
		{"gl_ModelViewProjectionMatrix", 24, 54, BT_MAT4, false},
		{"gl_TextureMatrix", 25, 55, BT_MAT4, true},
		{"gl_NormalMatrix", 26, 56, BT_MAT3, false},
		{"gl_ModelViewMatrixInverse", 27, 57, BT_MAT4, false},
		{"gl_ProjectionMatrixInverse", 28, 58, BT_MAT4, false},
		{"gl_ModelViewProjectionMatrixInverse", 29, 59, BT_MAT4, false},
		{"gl_TextureMatrixInverse", 30, 60, BT_MAT4, true},
		{"gl_ModelViewMatrixTranspose", 31, 61, BT_MAT4, false},
		{"gl_ProjectionMatrixTranspose", 32, 62, BT_MAT4, false},
		{"gl_ModelViewProjectionMatrixTranspose", 33, 63, BT_MAT4, false},
		{"gl_TextureMatrixTranspose", 34, 64, BT_MAT4, true},
		{"gl_ModelViewMatrixInverseTranspose", 35, 65, BT_MAT4, false},
		{"gl_ProjectionMatrixInverseTranspose", 36, 66, BT_MAT4, false},
		{"gl_ModelViewProjectionMatrixInverseTranspose", 37, 67, BT_MAT4, false},
		{"gl_TextureMatrixInverseTranspose", 38, 68, BT_MAT4, true},
		{"gl_NormalScale", 39, 69, BT_FLOAT, false},
	};
	for (const Matrix &sMatrix : asMatrices)
	{
		if (Row(sMatrix.ui32Row))
		{
			/* The model-view-projection matrix is declared whether named or not. */
			Var(sMatrix.ui32Id == 24 ? ALWAYS : NAMED, sMatrix.pszName, sMatrix.ui32Id, SQ_UNIFORM, sMatrix.eType,
			    eState, sMatrix.bTextureArray ? i32Coords : 0);
		}
	}
	FixedFunctionStruct(GLSL_ROW_DEPTH_RANGE, "gl_DepthRangeParameters", {}, BT_FLOAT, {"near", "far", "diff"},
	                    Precisions().eDepthRange, {"gl_DepthRange"}, 40, 0);
	// The stage is tested first, so the row is not consulted at all for other stages.
	if (psB->eStage == GLSL_SHADER_FRAGMENT && Row(GLSL_ROW_POINT_COORD))
	{
		Var(NAMED, "gl_PointCoord", 67, SQ_FRAGMENT_IN, BT_VEC2, Precisions().ePointCoord);
	}
	if (Row(GLSL_ROW_CLIP_PLANE))
	{
		Var(NAMED, "gl_ClipPlane", 41, SQ_UNIFORM, BT_VEC4, eState, Limit(GLSL_LIMIT_MAX_CLIP_DISTANCES));
	}
	FixedFunctionStruct(GLSL_ROW_POINT_PARAMETERS, "gl_PointParameters", {}, BT_FLOAT,
	                    {"size", "sizeMin", "sizeMax", "fadeThresholdSize", "distanceConstantAttenuation",
	                     "distanceLinearAttenuation", "distanceQuadraticAttenuation"},
	                    eState, {"gl_Point"}, 42, 0);
	FixedFunctionStruct(GLSL_ROW_MATERIAL, "gl_MaterialParameters", {"emission", "ambient", "diffuse", "specular"},
	                    BT_VEC4, {"shininess"}, eState, {"gl_FrontMaterial", "gl_BackMaterial"}, 43, 0);
	// FixedFunctionStruct can only take one leading type followed by floats, which leaves no place
	// for the vec3 spotDirection between them. The same steps are therefore written out: fill the
	// list, reset the qualifier and block flag, declare the type, then the variable, and clear the
	// list.
	if (Row(GLSL_ROW_LIGHT_SOURCE))
	{
		/* Mixed member types: vec4, vec3 and float. */
		for (const char *pszMember : {"ambient", "diffuse", "specular", "position", "halfVector"})
		{
			AddBlockMember(&sMembers, pszMember, BT_VEC4, eState);
		}
		AddBlockMember(&sMembers, "spotDirection", BT_VEC3, eState);
		for (const char *pszMember : {"spotExponent", "spotCutoff", "spotCosCutoff", "constantAttenuation",
		                              "linearAttenuation", "quadraticAttenuation"})
		{
			AddBlockMember(&sMembers, pszMember, BT_FLOAT, eState);
		}
		sMembers.eStorageQualifier = 0;
		sMembers.ui8InterfaceBlock = 0;
		uint32_t ui32StructId = 0;
		if (DeclareStructOrBlockType(Private(), nullptr, psB->psTable, nullptr, "gl_LightSourceParameters", &sMembers,
		                             &ui32StructId) != 0)
		{
			Var(NAMED, "gl_LightSource", 45, SQ_UNIFORM, GLSL_TYPE_STRUCT, 0, i32Lights, nullptr, ui32StructId);
		}
		ClearBlockMembers(&sMembers);
	}
	FixedFunctionStruct(GLSL_ROW_LIGHT_MODEL, "gl_LightModelParameters", {"ambient"}, BT_VEC4, {}, eState,
	                    {"gl_LightModel"}, 46, 0);
	FixedFunctionStruct(GLSL_ROW_LIGHT_MODEL_PRODUCTS, "gl_LightModelProducts", {"sceneColor"}, BT_VEC4, {}, eState,
	                    {"gl_FrontLightModelProduct", "gl_BackLightModelProduct"}, 47, 0);
	FixedFunctionStruct(GLSL_ROW_LIGHT_PRODUCTS, "gl_LightProducts", {"ambient", "diffuse", "specular"}, BT_VEC4, {},
	                    eState, {"gl_FrontLightProduct", "gl_BackLightProduct"}, 49, i32Lights);
	if (Row(GLSL_ROW_TEXTURE_ENV_COLOR))
	{
		Var(NAMED, "gl_TextureEnvColor", 51, SQ_UNIFORM, BT_VEC4, eState, Limit(GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS));
	}
	static const char *const apszPlanes[] = {"gl_EyePlaneS",    "gl_EyePlaneT",    "gl_EyePlaneR",
	                                         "gl_EyePlaneQ",    "gl_ObjectPlaneS", "gl_ObjectPlaneT",
	                                         "gl_ObjectPlaneR", "gl_ObjectPlaneQ"};
	for (uint32_t i = 0; i < 8; i++)
	{
		// The row is tested once for each group of four. If the eye planes are closed at i = 0,
		// adding 3 and the loop's own step lead to i = 4, where the object planes get their own
		// test. The ids stay tied to i: 52 to 55 for the eye planes and 56 to 59 for the object
		// planes.
		if ((i % 4) == 0 && !Row(i < 4 ? GLSL_ROW_EYE_PLANES : GLSL_ROW_OBJECT_PLANES))
		{
			i += 3;
			continue;
		}
		Var(NAMED, apszPlanes[i], 52 + i, SQ_UNIFORM, BT_VEC4, eState, i32Coords);
	}
	FixedFunctionStruct(GLSL_ROW_FOG, "gl_FogParameters", {"color"}, BT_VEC4, {"density", "start", "end", "scale"},
	                    eState, {"gl_Fog"}, 60, 0);
}

// Declares the two ends of the old varyings: outputs for a vertex shader, inputs for a fragment
// shader, nothing for other stages. gl_TexCoord has id 65 and gl_FogFragCoord id 66 on both sides.
// The colours differ: the vertex stage has separate front and back outputs, 61 to 64, while the
// fragment stage reads gl_Color and gl_SecondaryColor under ids 9 and 10.
void Declarer::LegacyVaryings()
{
	const uint32_t eVarying = Precisions().eVarying;
	if (psB->eStage == GLSL_SHADER_VERTEX)
	{
		if (Row(GLSL_ROW_FRONT_COLOR))
		{
			Var(NAMED, "gl_FrontColor", 61, SQ_VERTEX_OUT, BT_VEC4, eVarying);
			Var(NAMED, "gl_BackColor", 62, SQ_VERTEX_OUT, BT_VEC4, eVarying);
		}
		if (Row(GLSL_ROW_FRONT_SECONDARY_COLOR))
		{
			Var(NAMED, "gl_FrontSecondaryColor", 63, SQ_VERTEX_OUT, BT_VEC4, eVarying);
			Var(NAMED, "gl_BackSecondaryColor", 64, SQ_VERTEX_OUT, BT_VEC4, eVarying);
		}
		if (Row(GLSL_ROW_VERTEX_OUT_TEX_COORD))
		{
			Var(NAMED, "gl_TexCoord", 65, SQ_VERTEX_OUT, BT_VEC4, eVarying, -1);
		}
		if (Row(GLSL_ROW_VERTEX_OUT_FOG_FRAG_COORD))
		{
			Var(ALWAYS, "gl_FogFragCoord", 66, SQ_VERTEX_OUT, BT_FLOAT, eVarying);
		}
	}
	else if (psB->eStage == GLSL_SHADER_FRAGMENT)
	{
		if (Row(GLSL_ROW_FRAGMENT_IN_COLOR))
		{
			Var(NAMED, "gl_Color", 9, SQ_FRAGMENT_IN, BT_VEC4, eVarying);
		}
		if (Row(GLSL_ROW_FRAGMENT_IN_SECONDARY_COLOR))
		{
			Var(NAMED, "gl_SecondaryColor", 10, SQ_FRAGMENT_IN, BT_VEC4, eVarying);
		}
		if (Row(GLSL_ROW_FRAGMENT_IN_TEX_COORD))
		{
			Var(NAMED, "gl_TexCoord", 65, SQ_FRAGMENT_IN, BT_VEC4, eVarying, -1);
		}
		if (Row(GLSL_ROW_FRAGMENT_IN_FOG_FRAG_COORD))
		{
			Var(NAMED, "gl_FogFragCoord", 66, SQ_FRAGMENT_IN, BT_FLOAT, eVarying);
		}
	}
}

/* The identifiers of the token list, each once, in the order they first
 * appear, with an index over them; *ppui32Storage receives the one block
 * that holds the set's arrays. False when memory ran out. */
bool BuildNameSet(const GLSLToken *psTokens, GLSLNameSet *psSet, uint32_t **ppui32Storage)
{
	// This counts every identifier token, repeats included, so it is an upper bound for the number
	// of distinct names and the arrays below cannot overflow.
	uint32_t ui32Identifiers = 0;
	for (const GLSLToken *psToken = psTokens; psToken->eKind != GLSL_TOKEN_END_OF_INPUT; psToken++)
	{
		ui32Identifiers += psToken->eKind == GLSL_TOKEN_IDENTIFIER ? 1u : 0u;
	}
	*psSet = GLSLNameSet{};
	psSet->psTokens = psTokens;
	*ppui32Storage = nullptr;
	/* At least twice as many slots as names, so that probes stay short. */
	uint32_t ui32SlotBits = 4;
	// With 20 identifiers at least 40 slots are wanted, so the bits go from 4 to 6, giving 64
	// slots. The block then holds 20 indexes, 20 hashes and 64 slots, 104 words in all. The bound
	// of 31 keeps the shift within 32 bits.
	while (ui32SlotBits < 31 && (1u << ui32SlotBits) < 2u * ui32Identifiers)
	{
		ui32SlotBits++;
	}
	const size_t uSlots = size_t{1} << ui32SlotBits;
	// The zeroed memory matters: a slot of 0 means empty, which is what ends a probe.
	uint32_t *pui32Storage = static_cast<uint32_t *>(calloc(2u * size_t{ui32Identifiers} + uSlots, sizeof(uint32_t)));
	if (pui32Storage == nullptr)
	{
		return false;
	}
	uint32_t *pui32Indexes = pui32Storage;
	uint32_t *pui32Hashes = pui32Storage + ui32Identifiers;
	uint32_t *pui32Slots = pui32Hashes + ui32Identifiers;
	psSet->pui32TokenIndexes = pui32Indexes;
	psSet->pui32Hashes = pui32Hashes;
	psSet->pui32Slots = pui32Slots;
	psSet->ui32SlotBits = ui32SlotBits;
	const uint32_t ui32Mask = static_cast<uint32_t>(uSlots - 1u);
	uint32_t ui32Count = 0;
	for (uint32_t i = 0; psTokens[i].eKind != GLSL_TOKEN_END_OF_INPUT; i++)
	{
		const GLSLToken &sToken = psTokens[i];
		if (sToken.eKind != GLSL_TOKEN_IDENTIFIER || sToken.pszText == nullptr || sToken.ui32TextSize == 0)
		{
			continue;
		}
		// The text size counts one byte more than the name has, so the hash leaves that byte out,
		// while the comparison below covers the full size.
		const uint32_t ui32Hash = SymbolNameHash(sToken.pszText, sToken.ui32TextSize - 1);
		uint32_t ui32Slot = NameSetSlot(ui32Hash, ui32SlotBits);
		bool bKnown = false;
		// Linear probing that wraps at the end of the table; it stops at the same name or at an
		// empty slot. The loop step also runs after a match, so ui32Slot is then one too far, but
		// it is used only when the name was not known. An empty slot always turns up, because
		// there are more slots than names.
		for (; !bKnown && pui32Slots[ui32Slot] != 0; ui32Slot = (ui32Slot + 1u) & ui32Mask)
		{
			const uint32_t ui32Entry = pui32Slots[ui32Slot] - 1u;
			const GLSLToken &sKnown = psTokens[pui32Indexes[ui32Entry]];
			bKnown = pui32Hashes[ui32Entry] == ui32Hash && sKnown.ui32TextSize == sToken.ui32TextSize &&
			         memcmp(sKnown.pszText, sToken.pszText, sToken.ui32TextSize) == 0;
		}
		if (!bKnown)
		{
			pui32Indexes[ui32Count] = i;
			pui32Hashes[ui32Count] = ui32Hash;
			// Slots hold the entry number plus one, to keep 0 free for empty: the first name is
			// entry 0 and is stored as 1. The count is raised in the same step.
			pui32Slots[ui32Slot] = ++ui32Count;
		}
	}
	psSet->ui32Count = ui32Count;
	*ppui32Storage = pui32Storage;
	return true;
}

// An explicit precision wins. Otherwise the answer is medium only if the caller allows it and the
// language is ES version 100, and high in all other cases: ES 100 with bESMedium gives medium,
// while ES 310 or a desktop shader gives high.
uint32_t ResolveDefaultPrecision(uint32_t eField, const GLSLCompilerPrivateState *psPrivate, bool bESMedium)
{
	if (eField != 0)
	{
		return eField;
	}
	const bool bES = psPrivate->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES;
	return bES && bESMedium && psPrivate->sLanguage.ui32Version == 100 ? GLSL_PRECISION_MEDIUM : GLSL_PRECISION_HIGH;
}

} /* namespace */

// Appends a member that is not an array; false means that the record could not be appended. The
// type is initialised before the specifier and precision are set, since doing it afterwards would
// wipe them.
bool AddBlockMember(GLSLStructSymbol *psMembers, const char *pszName, uint32_t eTypeSpecifier, uint32_t ePrecision)
{
	GLSLStructMember *psMember = AppendMemberRecord(&psMembers->ui32MemberCount, &psMembers->psMembers, pszName);
	if (psMember == nullptr)
	{
		return false;
	}
	InitFullySpecifiedType(&psMember->sVariable);
	psMember->sVariable.sType.eTypeSpecifier = eTypeSpecifier;
	psMember->sVariable.sType.ePrecision = ePrecision;
	psMember->sVariable.eArrayState = GLSL_ARRAY_STATE_NONE;
	return true;
}

// Frees the names, the qualifier lists and the array, then resets the pointer and count, so a
// second call does nothing and the list can be filled again. The storage qualifier and the block
// flag are left as they are.
void ClearBlockMembers(GLSLStructSymbol *psMembers)
{
	for (uint32_t i = 0; i < psMembers->ui32MemberCount; i++)
	{
		free(psMembers->psMembers[i].pszName);
		FreeTypeQualifierLists(&psMembers->psMembers[i].sVariable.sType);
	}
	free(psMembers->psMembers);
	psMembers->psMembers = nullptr;
	psMembers->ui32MemberCount = 0;
}

// Finishes a declared gl_PerVertex block in one of two forms. With an instance, the instance's
// type is pointed at the block and the members are reached through it. Without one, the members
// are visible by their own names, so each is linked to the variable already declared under that
// name, and the variable is linked back to the block.
void MarkBuiltInBlock(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32BlockId,
                      uint32_t eStorageQualifier, GLSLVariableSymbol *psInstance)
{
	GLSLStructSymbol *psBlock =
		static_cast<GLSLStructSymbol *>(LookupSymbol(psPrivate, psTable, ui32BlockId, false, 0));
	if (psBlock == nullptr)
	{
		return;
	}
	psBlock->eStorageQualifier = eStorageQualifier;
	psBlock->ui32BlockId = ui32BlockId;
	psBlock->ui8BuiltInBlock = 1;
	if (psInstance != nullptr)
	{
		psBlock->ui32Flags |= GLSL_STRUCT_FLAG_INSTANCE_NAME;
		psInstance->sType.ui32NamedTypeId = ui32BlockId;
		psInstance->sType.ui32TypeFlags |= GLSL_TYPE_FLAG_INTERFACE_BLOCK;
	}
	else
	{
		psBlock->ui32Flags &= ~GLSL_STRUCT_FLAG_INSTANCE_NAME;
	}
	for (uint32_t i = 0; i < psBlock->ui32MemberCount; i++)
	{
		GLSLStructMember &sMember = psBlock->psMembers[i];
		sMember.sVariable.sType.eStorageQualifier = eStorageQualifier;
		if (psInstance != nullptr)
		{
			// With an instance there are no loose variables to link; only the member's storage
			// qualifier needed setting.
			continue;
		}
		uint32_t ui32VariableId = 0;
		GLSLVariableSymbol *psVariable =
			static_cast<GLSLVariableSymbol *>(FindSymbolByName(psTable, sMember.pszName, &ui32VariableId, true));
		if (psVariable == nullptr)
		{
			// A member without its variable means that the declarations ran in the wrong order or
			// failed. It is counted as an internal error, and the remaining members are still
			// linked.
			CountInternalError(psPrivate);
			continue;
		}
		sMember.sVariable.ui32BlockId = ui32BlockId;
		sMember.ui32VariableId = ui32VariableId;
		psVariable->ui32BlockId = ui32BlockId;
	}
}

// Prepares the name set and the shared state, declares the variables of the stage, then the
// functions, constants, fixed-function state and legacy varyings that go with it. The result is
// that of DeclareBuiltInFunctions alone; a variable that could not be declared does not change it.
bool DeclareBuiltIns(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const GLSLToken *psTokens,
                     uint32_t eStage, const GLSLBuiltInPrecisions *psPrecisions, const int32_t *pi32Limits)
{
	GLSLNameSet sNames{};
	uint32_t *pui32NameStorage = nullptr;
	bool bNames = psTokens != nullptr;
	// Running out of memory for the name set is counted as an internal error but does not stop the
	// declarations: the builder then gets a null set, just as when the caller has no token list.
	if (bNames && !BuildNameSet(psTokens, &sNames, &pui32NameStorage))
	{
		CountInternalError(psPrivate);
		bNames = false;
	}
	GLSLBuiltInBuilder sBuilder = {psPrivate, psTable, bNames ? &sNames : nullptr, eStage,
	                               psPrivate->psCompilerContext->eLanguage, psPrecisions, pi32Limits};
	Declarer sD;
	sD.psB = &sBuilder;
	memset(&sD.sMembers, 0, sizeof(sD.sMembers));
	sD.sMembers.eKind = GLSL_SYMBOL_STRUCT;
	// Cleared for every stage, so an id from an earlier shader cannot remain; only OutputPerVertex
	// in a vertex shader sets it again.
	psPrivate->sBuiltIns.ui32PositionSymbolId = 0;

	// Has to be known before the point size precision, which depends on it. In ES 100 without the
	// block extensions an unset gl_PointSize becomes medium; with the output block open it becomes
	// high.
	sD.bBlockOutputs = IsPerVertexInputOpen(sD, GLSL_ROW_OUT_BLOCK);
	sD.ePosition = psPrecisions->ePosition != 0 ? psPrecisions->ePosition : GLSL_PRECISION_HIGH;
	sD.ePointSize = ResolveDefaultPrecision(psPrecisions->ePointSize, psPrivate, !sD.bBlockOutputs);
	sD.eFragmentOutput = ResolveDefaultPrecision(psPrecisions->eFragmentOutput, psPrivate, true);

	switch (eStage)
	{
	case GLSL_SHADER_VERTEX:
		sD.Vertex();
		break;
	case GLSL_SHADER_FRAGMENT:
		sD.Fragment();
		break;
	case GLSL_SHADER_COMPUTE:
		sD.Compute();
		break;
	case GLSL_SHADER_GEOMETRY:
		sD.Geometry();
		break;
	case GLSL_SHADER_TESSELLATION_CONTROL:
		sD.TessellationControl();
		break;
	case GLSL_SHADER_TESSELLATION_EVALUATION:
		sD.TessellationEvaluation();
		break;
	default:
		break;
	}
	DeclareStageFunctions(&sBuilder);
	DeclareBuiltInConstantGroup(&sBuilder, GLSL_CONSTANTS_EVERY_STAGE);
	DeclareBuiltInConstantGroup(&sBuilder, GLSL_CONSTANTS_SHADING_RATE);
	sD.FixedFunction();
	sD.LegacyVaryings();
	const bool bResult = DeclareBuiltInFunctions(&sBuilder);

	ClearBlockMembers(&sD.sMembers);
	// The builder points into this storage through the name set, so it can be freed only after the
	// last declaring call. After a failed or skipped build the pointer is null, which free
	// accepts.
	free(pui32NameStorage);
	return bResult;
}
