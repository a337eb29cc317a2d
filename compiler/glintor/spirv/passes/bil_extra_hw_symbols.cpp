/*
 * addExtraHWSymbols: adds the input and private variables that the hardware
 * or the driver must supply for what the shader uses. Built-ins that others
 * are computed from (the dependency map), the sample-position table, the
 * helper-invocation flag, the view index, the primitive id and viewport
 * index varyings between stages, the swapped front-facing flag, the patch
 * vertex count, the tessellation levels and the lane number of subgroup
 * code are all made here, so that the translation finds every source it
 * reads as a variable. Reads and writes of the ray-tracing distance
 * built-ins become calls of the traversal functions.
 */
#include "spirv/passes/bil_extra_hw_symbols.h"

#include <cstdio>

#include "api/builtin_dependencies.h"
#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

/* The standard sample locations for 1, 2, 4 and 8 samples, one row after
 * the other: the row of n samples starts at entry n - 1. */
const float s_samplePositions[15][2] = {
	{0.5f, 0.5f},                                                                   /* 1 */
	{0.75f, 0.75f},     {0.25f, 0.25f},                                             /* 2 */
	{0.375f, 0.125f},   {0.875f, 0.375f},   {0.125f, 0.625f},   {0.625f, 0.875f},   /* 4 */
	{0.5625f, 0.3125f}, {0.4375f, 0.6875f}, {0.8125f, 0.5625f}, {0.3125f, 0.1875f}, /* 8 */
	{0.1875f, 0.8125f}, {0.0625f, 0.4375f}, {0.6875f, 0.9375f}, {0.9375f, 0.0625f},
};

// Marks an input or output without a varying slot. Such a variable skips PlaceAt and so stays in
// the kept set.
const uint32_t s_noLocation = 0xFFFFFFFFu;

// In these stages an input holds one element per vertex, so CreateBuiltInInput has to declare it
// as an array.
bool IsPerVertexStage(uint32_t model)
{
	return model == BILModelTessellationControl || model == BILModelTessellationEvaluation || model == BILModelGeometry;
}

BILType *Uint(BILModule *module)
{
	return module->GetIntType(32, 0);
}

// Suits only decorations that take no operands, such as Flat and Patch; each gets an empty operand
// list.
BILDecorationMap Decorations(std::initializer_list<uint32_t> withoutOperands)
{
	BILDecorationMap map;
	for (uint32_t decoration : withoutOperands)
	{
		map.Set(decoration, BILOperandList());
	}
	return map;
}

/* Takes a variable made by CreateBuiltInVariable out of the kept set and
 * gives it the location, so that it is laid out like a user varying. */
void PlaceAt(BILModule *module, BILVariable *variable, uint32_t location)
{
	module->keptInterfaceVariables.erase(variable);
	variable->SetDecoration(BILDecorationLocation, {BILOperand::Literal(location)});
}

/* The instructions before which a stage's outputs are final: each vertex
 * emitted in a geometry shader, else the end of every returning block of
 * an entry point. */
std::vector<BILInstruction *> ExitPoints(BILModule *module)
{
	// The list is complete before callers insert code, so their insertions do not disturb the
	// search for emits or returning blocks.
	std::vector<BILInstruction *> exits;
	if (module->ExecutionModel() == BILModelGeometry)
	{
		for (BILInstruction *emit : module->InstructionsWithOpcodes({BILOpEmitVertex, BILOpEmitStreamVertex}))
		{
			exits.push_back(emit);
		}
		return exits;
	}
	for (auto block = BILReturnBlockIterator::begin(module); block != BILReturnBlockIterator::end(module); ++block)
	{
		exits.push_back((*block)->lastInstruction);
	}
	return exits;
}

// Prefers the type the shader declared, for instance a signed integer, so that loads redirected to
// the new variable keep their result type. The fallback serves when the shader has no such
// variable.
BILType *PointeeOr(const BILVariable *variable, BILType *fallback)
{
	return variable != nullptr && variable->PointeeType() != nullptr ? variable->PointeeType() : fallback;
}

/* Every use of the old variable by an instruction names the new one. */
void Redirect(BILVariable *from, BILVariable *to)
{
	// Null means that the shader never declared the built-in, and there is nothing to redirect.
	if (from != nullptr)
	{
		from->ReplaceOperandUsesWith(to);
	}
}

// The table has two kinds of reader: the sample position built-in, and interpolation at a sample,
// which names a sample by number and needs its position.
bool SamplePositionsNeeded(BILModule *module)
{
	if (module->FindBuiltInVariable(BILBuiltInSamplePosition) != nullptr)
	{
		return true;
	}
	for (BILInstruction *call : module->InstructionsWithOpcode(BILOpExtInst))
	{
		// In OpExtInst operand 0 is the instruction set and operand 1 the number within it. With
		// fewer operands the set stays null, which also keeps operand 1 from being read.
		const BILNode *set = call->operandCount > 1 ? call->OperandNode(0) : nullptr;
		if (set != nullptr && set->kind == BILKindExtInstSet &&
		    static_cast<const BILExtInstSet *>(set)->set == BILExtInstSetGLSLStd450 &&
		    call->Operand(1).Word() == BILGLSLStd450InterpolateAtSample)
		{
			return true;
		}
	}
	return false;
}

/* The Private table of the standard positions of the client's samples.
 * False, with the reason in the module's errors, for a count the table
 * has no row for. */
bool AddSamplePositionTable(BILModule *module)
{
	uint32_t count = module->client->SampleCount();
	if (count != 1 && count != 2 && count != 4 && count != 8)
	{
		char text[96];
		std::snprintf(text, sizeof(text), "a sample count of %u has no standard sample positions", count);
		module->ReportError(text);
		return false;
	}
	BILType *component = module->GetFloatType(32);
	BILType *position = module->GetVectorType(2, component);
	std::vector<BILNode *> positions;
	for (uint32_t i = 0; i < count; i++)
	{
		// The shorter rows before a row of n samples hold n - 1 entries together. For 4 samples
		// the loop reads entries 3 to 6, from (0.375, 0.125) to (0.625, 0.875); for 8 it reads 7
		// to 14.
		const float *xy = s_samplePositions[count - 1 + i];
		positions.push_back(
			position->GetConstantComposite({component->GetFloatConstant(xy[0]), component->GetFloatConstant(xy[1])}));
	}
	BILType *table = position->GetArrayTypeOfLength(count);
	module->CreateBuiltInVariable(BILOwnSamplePositionTable, "gl_KVTSamplePositionTable", BILStoragePrivate, table,
	                              table->GetConstantComposite(positions), BILDecorationMap());
	return true;
}

void AddViewIndex(BILModule *module)
{
	BILVariable *viewIndex = module->FindBuiltInVariable(BILBuiltInViewIndex);
	if (!module->UsesMultiview())
	{
		return;
	}
	// Made whenever multiview is on, even if the shader does not read the view index; in that case
	// the redirect below has nothing to do.
	BILVariable *own = module->CreateBuiltInVariable(BILOwnViewIndex, "gl_ViewIndex", BILStoragePrivate,
	                                                 PointeeOr(viewIndex, Uint(module)), nullptr, BILDecorationMap());
	Redirect(viewIndex, own);
}

/* In a tessellation-control shader, the loaded invocation id, made with
 * its input when the shader has none; placed before the anchor. */
BILNode *LoadInvocationId(BILModule *module, BILInstruction *anchor)
{
	// Looks the input up each time, so a shader with several exits creates it once and then shares
	// it. The load itself is made anew before each anchor.
	BILVariable *invocation = module->FindBuiltInVariable(BILBuiltInInvocationId);
	if (invocation == nullptr)
	{
		invocation = module->CreateBuiltInVariable(BILBuiltInInvocationId, "gl_InvocationId", BILStorageInput,
		                                           Uint(module), nullptr, BILDecorationMap());
	}
	return anchor->CreateBefore(BILOpLoad, invocation->PointeeType(), BILOperand::Node(invocation));
}

// Works in two halves. The first finds where this stage gets the primitive id: a driver input in a
// vertex shader, a varying from the stage before it elsewhere. The second hands the id on through
// an output varying, either by taking over the shader's own output or by copying the source at
// each exit.
void AddPrimitiveId(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	BILClient *client = module->client;
	BILVariable *input = module->FindBuiltInVariable(BILOwnPrimitiveIdIn);
	BILType *type = PointeeOr(input, Uint(module));
	// True when the pipeline has a tessellation or geometry stage, whichever stage is being
	// compiled. Seen from a vertex shader these stages come later.
	bool earlierStages = client->StagePresent(BILModelTessellationControl) ||
	                     client->StagePresent(BILModelTessellationEvaluation) || client->StagePresent(BILModelGeometry);
	bool needed = client->GraphicsOptionA() != 0;

	BILVariable *source = nullptr;
	if (model == BILModelVertex)
	{
		// A vertex shader supplies the id only if a tessellation or geometry stage follows, and
		// then only if the shader reads it or the client option asks for it.
		if (!earlierStages || (input == nullptr && !needed))
		{
			return;
		}
		// Comes from the driver and not from another stage, so it has no varying slot and is not
		// placed at a location.
		source = module->CreateBuiltInInput(BILOwnPrimitiveIdDriverInput, s_noLocation, "gl_KVTPrimitiveIdDriverInput",
		                                    type);
	}
	else if (model == BILModelFragment && !earlierStages)
	{
		// Without tessellation or geometry no stage writes the varying, so the fragment shader
		// keeps its input as it is.
		return;
	}
	else if (input != nullptr || (needed && earlierStages))
	{
		source = module->CreateBuiltInInput(BILOwnPrimitiveIdVaryingIn,
		                                    client->BuiltInVaryingSlot(BILOwnPrimitiveIdVaryingIn),
		                                    "gl_KVTPrimitiveIdVaryingInput", type);
		if (input != nullptr)
		{
			// In per-vertex stages the source is the Private scalar that CreateBuiltInInput
			// returns, so the redirected loads read a plain value there too.
			Redirect(input, source);
			input->excluded = 1;
		}
	}

	/* A fragment shader has no later stage to pass the id on to. */
	BILVariable *output = module->FindBuiltInVariable(BILOwnPrimitiveIdOut);
	// An id that a geometry shader writes for transform feedback needs its output even when the
	// client option does not ask for the varying.
	bool xfbOutput = model == BILModelGeometry && output != nullptr && output->IsXfbCaptured();
	if (model == BILModelFragment || !((needed && earlierStages) || xfbOutput))
	{
		return;
	}
	uint32_t location = client->BuiltInVaryingSlot(BILOwnPrimitiveIdVaryingOut);
	if (output != nullptr)
	{
		// The shader writes the id itself. Its stores are redirected to the varying, so no copy at
		// the exits is needed, and the transform feedback decorations move along so that the
		// capture records the new variable.
		BILVariable *varying =
			module->CreateBuiltInVariable(BILOwnPrimitiveIdVaryingOut, "gl_KVTPrimitiveIdVaryingOutput",
		                                  BILStorageOutput, output->PointeeType(), nullptr, BILDecorationMap());
		PlaceAt(module, varying, location);
		BILCopyXfbDecorations(varying, output);
		Redirect(output, varying);
		output->excluded = 1;
		return;
	}
	if (source == nullptr)
	{
		return;
	}
	BILType *valueType = source->PointeeType();
	// Only tessellation control has outputs with one element per vertex; evaluation and geometry
	// shaders write a plain value. The Flat decoration is there because an integer id cannot be
	// interpolated.
	bool perVertex = model == BILModelTessellationControl;
	BILVariable *varying = module->CreateBuiltInVariable(
		BILOwnPrimitiveIdVaryingOut, "gl_KVTPrimitiveIdVaryingOutput", BILStorageOutput,
		perVertex ? module->CreateArrayType(nullptr, valueType) : valueType, nullptr, Decorations({BILDecorationFlat}));
	if (location != s_noLocation)
	{
		PlaceAt(module, varying, location);
	}
	// The copy is repeated at every exit. A geometry shader needs it before each emit, since
	// emitting a vertex leaves the output values undefined for the next one.
	for (BILInstruction *exit : ExitPoints(module))
	{
		BILInstruction *value = exit->CreateBefore(BILOpLoad, valueType, BILOperand::Node(source));
		BILNode *target = varying;
		if (perVertex)
		{
			// A control shader invocation may write only its own element of a per-vertex output,
			// so the invocation id is the index.
			target = exit->CreateBefore(BILOpAccessChain, valueType->GetPointerType(BILStorageOutput),
			                            BILOperand::Node(varying), LoadInvocationId(module, exit));
		}
		exit->CreateStoreBefore(BILOperand::Node(target), value);
	}
}

// The viewport index crosses from the last stage before rasterization to the fragment shader in a
// varying. The fragment side reads that varying in place of the built-in; the writing side fills
// both the varying and the output for the hardware.
void AddViewportIndex(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	BILClient *client = module->client;
	BILVariable *viewport = module->FindBuiltInVariable(BILBuiltInViewportIndex);
	bool usedByFragment = model == BILModelFragment && client->GraphicsOptionB() != 0;
	if (viewport == nullptr && !usedByFragment)
	{
		return;
	}
	if (model == BILModelFragment)
	{
		BILVariable *input =
			module->CreateBuiltInVariable(BILOwnViewportIndexVaryingIn, "gl_KVTViewportIndexInput", BILStorageInput,
		                                  PointeeOr(viewport, Uint(module)), nullptr, Decorations({BILDecorationFlat}));
		PlaceAt(module, input, client->BuiltInVaryingSlot(BILOwnViewportIndexVaryingIn));
		if (viewport != nullptr)
		{
			Redirect(viewport, input);
			viewport->excluded = 1;
		}
		if (usedByFragment)
		{
			/* The input is read on every path, so that it is laid out
			 * even where the shader never reads it. */
			for (auto block = BILReturnBlockIterator::begin(module); block != BILReturnBlockIterator::end(module);
			     ++block)
			{
				BILInstruction *exit = (*block)->lastInstruction;
				BILInstruction *value = exit->CreateBefore(BILOpLoad, input->PointeeType(), BILOperand::Node(input));
				// The loaded value becomes an argument of a call that is not marked pure, which
				// gives the load a user even where the shader ignores the input.
				exit->InsertFunctionCallBefore("ZUL::AnchorVal", module->GetVoidType(), {value}, 0);
			}
		}
		return;
	}
	// Only the last stage before rasterization decides the viewport, so a write in an earlier
	// stage is left as it is.
	if (viewport == nullptr || model != module->LastPreRasterStage())
	{
		return;
	}
	BILType *type = viewport->PointeeType();
	BILVariable *hardware = module->CreateBuiltInVariable(BILOwnViewportIndex, "gl_KVTViewportIndex", BILStorageOutput,
	                                                      type, nullptr, BILDecorationMap());
	// The varying takes over the shader's name, accesses and transform feedback decorations, while
	// the hardware output is written only at the exits. Code that writes the index several times,
	// or reads it back, therefore works on the varying, and its final value is copied.
	BILVariable *varying =
		module->CreateBuiltInVariable(BILOwnViewportIndexVaryingOut, viewport->name, BILStorageOutput, type, nullptr,
	                                  Decorations({BILDecorationFlat}));
	PlaceAt(module, varying, client->BuiltInVaryingSlot(BILOwnViewportIndexVaryingOut));
	BILCopyXfbDecorations(varying, viewport);
	Redirect(viewport, varying);
	viewport->excluded = 1;
	module->RegisterBuiltInVariable(viewport, 0);
	for (BILInstruction *exit : ExitPoints(module))
	{
		BILInstruction *value = exit->CreateBefore(BILOpLoad, type, BILOperand::Node(varying));
		exit->CreateStoreBefore(BILOperand::Node(hardware), value);
	}
}

/* Reads and writes of the hit distances go through the traversal state. */
void RewriteRayDistances(BILModule *module)
{
	// An intersection shader reads the committed distance, the other stages the candidate one.
	// Stores go to the committed distance in every stage.
	bool intersection = module->ExecutionModel() == BILModelIntersectionKHR;
	const char *loadName = intersection ? "ZUL::RayLoadCommittedT" : "ZUL::RayLoadCandidateT";
	BILType *uint = Uint(module);
	BILNode *zero = module->GetUint32Constant(0);
	for (int32_t builtIn : {BILBuiltInRayTmaxKHR, BILBuiltInHitTKHR})
	{
		std::vector<BILVariable *> variables;
		// The registry can hold several nodes under one number, and not all of them need be
		// variables; the others are skipped.
		auto range = module->builtInRegistry.equal_range(builtIn);
		for (auto it = range.first; it != range.second; ++it)
		{
			if (it->second->kind == BILKindVariable)
			{
				variables.push_back(static_cast<BILVariable *>(it->second));
			}
		}
		for (BILVariable *variable : variables)
		{
			BILType *type = variable->PointeeType();
			module->GetOrCreateFunction(loadName, type->GetFunctionType({uint, uint}), BILFunctionPure, 1);
			module->GetOrCreateFunction("ZUL::RayStoreCommittedT",
			                            module->GetVoidType()->GetFunctionType({uint, uint, type}), 0, 1);
			std::vector<BILInstruction *> replaced;
			for (BILUse *use : variable->OperandUses())
			{
				BILInstruction *user = static_cast<BILInstruction *>(use->owner);
				if (user->opcode == BILOpLoad)
				{
					BILInstruction *call =
						user->InsertFunctionCallBefore(loadName, type, {zero, zero}, BILFunctionPure);
					user->ReplaceAllUsesWith(call);
				}
				else if (user->opcode == BILOpStore && user->operandCount > 1)
				{
					user->InsertFunctionCallBefore("ZUL::RayStoreCommittedT", module->GetVoidType(),
					                               {zero, zero, user->OperandNode(1)}, 0);
				}
				else
				{
					// The distance has no memory behind it once its accesses are calls, so an
					// access chain or a pointer passed to a function cannot be served.
					BILAbort("a hit distance used other than by a load or a store");
				}
				replaced.push_back(user);
			}
			// Erased only after the loop, because erasing an instruction removes its uses from the
			// list being walked.
			BILInstruction::EraseAll(replaced);
		}
	}
}

} // namespace

// Returns the variable for a built-in, making it from the table below if the shader has none, and
// then does the same for everything it is computed from. The dependencies are visited even when
// the variable already existed. The recursion keeps no record of visited entries, so the
// dependency map must be free of cycles.
BILVariable *BILModule::EnsureBuiltInVariable(int32_t builtIn)
{
	if (FindBuiltInVariable(builtIn) == nullptr)
	{
		uint32_t model = ExecutionModel();
		BILType *uint = GetIntType(32, 0);
		BILType *float32 = GetFloatType(32);
		// A control shader writes the tessellation levels and an evaluation shader reads them, so
		// the same row yields an output in one stage and an input in the other.
		uint32_t levels = model == BILModelTessellationControl ? BILStorageOutput : BILStorageInput;
		struct Row
		{
			const char *name;
			BILType *type;
			uint32_t storageClass;
			bool patch;
		} row;
		switch (builtIn)
		{
		case BILBuiltInInstanceId:
			row = {"gl_InstanceId", uint, BILStorageInput, false};
			break;
		case BILBuiltInTessLevelOuter:
			// There are four outer and two inner levels for the patch as a whole, hence the array
			// lengths here and below and the Patch decoration.
			row = {"gl_TessLevelOuter", float32->GetArrayTypeOfLength(4), levels, true};
			break;
		case BILBuiltInTessLevelInner:
			row = {"gl_TessLevelInner", float32->GetArrayTypeOfLength(2), levels, true};
			break;
		case BILBuiltInFragCoord:
			// The one row with Private storage; the others are inputs, or outputs for the levels
			// of a control shader.
			row = {"gl_FragCoord", GetVectorType(4, float32), BILStoragePrivate, false};
			break;
		case BILBuiltInSampleId:
			row = {"gl_SampleId", uint, BILStorageInput, false};
			break;
		case BILBuiltInHelperInvocation:
			row = {"gl_HelperInvocation", GetBoolType(), BILStorageInput, false};
			break;
		case BILBuiltInWorkgroupId:
			row = {"gl_WorkGroupID", GetVectorType(3, uint), BILStorageInput, false};
			break;
		case BILBuiltInLocalInvocationId:
			row = {"gl_LocalInvocationID", GetVectorType(3, uint), BILStorageInput, false};
			break;
		case BILBuiltInLocalInvocationIndex:
			row = {"gl_LocalInvocationIndex", uint, BILStorageInput, false};
			break;
		case BILBuiltInWorldRayOriginKHR:
			row = {"gl_WorldRayOrigin", GetVectorType(3, float32), BILStorageInput, false};
			break;
		case BILBuiltInWorldRayDirectionKHR:
			row = {"gl_WorldRayDirection", GetVectorType(3, float32), BILStorageInput, false};
			break;
		case BILOwnInstanceNum:
			row = {"ZUL::InstanceNum", uint, BILStorageInput, false};
			break;
		case BILOwnSwapFrontFacing:
			row = {"ZUL::SwapFrontFacing", GetBoolType(), BILStorageInput, false};
			break;
		case BILOwnTCPatchVerticesIn:
			row = {"ZUL::TCPatchVerticesIn", uint, BILStorageInput, false};
			break;
		default:
			// A built-in newly requested by a caller or named as a dependency needs a row above,
			// unless the shader already declares it.
			BILAbort("a hardware built-in variable without a row in the table of extra symbols");
		}
		CreateBuiltInVariable(builtIn, row.name, row.storageClass, row.type, nullptr,
		                      row.patch ? Decorations({BILDecorationPatch}) : BILDecorationMap());
	}
	const BILBuiltInDependencyMap &dependencies = BuiltInDependencyMap();
	auto needs = dependencies.find(builtIn);
	if (needs != dependencies.end())
	{
		for (int32_t needed : needs->second)
		{
			EnsureBuiltInVariable(needed);
		}
	}
	return FindBuiltInVariable(builtIn);
}

// Returns a variable that can be loaded as the plain type in every stage. Where inputs are arrays
// per vertex, the array is declared and its element 0 copied into a Private scalar, and callers
// get the scalar. Fragment inputs are made Flat, as integers require.
BILVariable *BILModule::CreateBuiltInInput(int32_t builtIn, uint32_t location, const std::string &variableName,
                                           BILType *type)
{
	bool perVertex = IsPerVertexStage(ExecutionModel());
	BILVariable *input = CreateBuiltInVariable(
		builtIn, variableName, BILStorageInput, perVertex ? CreateArrayType(nullptr, type) : type, nullptr,
		ExecutionModel() == BILModelFragment ? Decorations({BILDecorationFlat}) : BILDecorationMap());
	if (location != s_noLocation)
	{
		PlaceAt(this, input, location);
	}
	if (!perVertex)
	{
		return input;
	}
	BILVariable *scalar =
		CreateVariable(variableName + "_scalar", BILStoragePrivate, type, nullptr, nullptr, BILDecorationMap());
	// The copy stands before the first instruction of each entry point, so the scalar is set
	// before any code reads it, including functions called from there. An entry point without
	// instructions has no place for it and is skipped.
	for (BILEntryPoint *entryPoint : entryPoints)
	{
		BILInstruction *first = entryPoint->blocks.empty() ? nullptr : entryPoint->blocks[0]->firstInstruction;
		if (first == nullptr)
		{
			continue;
		}
		BILInstruction *element = first->CreateBefore(BILOpAccessChain, type->GetPointerType(BILStorageInput),
		                                              BILOperand::Node(input), GetUint32Constant(0));
		BILInstruction *value = first->CreateBefore(BILOpLoad, type, BILOperand::Node(element));
		first->CreateStoreBefore(BILOperand::Node(scalar), value);
	}
	return scalar;
}

// Returns whether the module may have changed: false only for kernels, which are left alone, and
// true otherwise, even if nothing had to be added.
bool addExtraHWSymbols(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	if (model == BILModelKernel)
	{
		return false;
	}
	BILClient *client = module->client;

	// Only built-ins that the shader already has are completed here. Those made by later steps
	// bring in their own dependencies through EnsureBuiltInVariable.
	for (const auto &entry : BuiltInDependencyMap())
	{
		if (module->FindBuiltInVariable(entry.first) != nullptr)
		{
			module->EnsureBuiltInVariable(entry.first);
		}
	}

	for (BILType *type : module->types)
	{
		// A subpass input is read at the fragment's own position, so the fragment coordinate is
		// needed. One such type is enough, and the break also leaves the list before types made by
		// the call could affect the walk.
		if (type->kind == BILKindImageType && static_cast<BILImageType *>(type)->dim == BILDimSubpassData)
		{
			module->EnsureBuiltInVariable(BILBuiltInFragCoord);
			break;
		}
	}

	// A failure has already been reported in the module's errors. The remaining steps are skipped,
	// and true is returned because the module may have been altered above.
	if (SamplePositionsNeeded(module) && !AddSamplePositionTable(module))
	{
		return true;
	}

	// Demotion turns an invocation into a helper while it runs, and the query must see that
	// change, so both rely on the flag.
	if (module->HasInstructionWithOpcodes({BILOpDemoteToHelperInvocation, BILOpIsHelperInvocationEXT}))
	{
		module->EnsureBuiltInVariable(BILBuiltInHelperInvocation);
	}

	AddViewIndex(module);

	// In the hit stages the primitive id names the primitive that the ray met, and no earlier
	// graphics stage passes it on.
	if (model != BILModelIntersectionKHR && model != BILModelAnyHitKHR && model != BILModelClosestHitKHR)
	{
		AddPrimitiveId(module);
	}

	AddViewportIndex(module);

	RewriteRayDistances(module);

	if (module->FindBuiltInVariable(BILBuiltInFrontFacing) != nullptr && client->SwapFrontFacing())
	{
		module->EnsureBuiltInVariable(BILOwnSwapFrontFacing);
	}

	// An evaluation shader that reads the patch vertex count always gets the driver's value. A
	// control shader gets it only when the client says that the patch size comes from the driver.
	if (module->FindBuiltInVariable(BILBuiltInPatchVertices) != nullptr &&
	    (model == BILModelTessellationEvaluation ||
	     (model == BILModelTessellationControl && client->TessControlPatchSizeFromDriver())))
	{
		module->EnsureBuiltInVariable(BILOwnTCPatchVerticesIn);
	}

	if (model == BILModelTessellationControl || model == BILModelTessellationEvaluation)
	{
		// Made even if the shader never names the levels, and as outputs or inputs according to
		// the stage.
		module->EnsureBuiltInVariable(BILBuiltInTessLevelOuter);
		module->EnsureBuiltInVariable(BILBuiltInTessLevelInner);
	}

	if (module->UsesSubgroupOperations())
	{
		module->EnsureBuiltInVariable(BILOwnInstanceNum);
	}
	return true;
}
