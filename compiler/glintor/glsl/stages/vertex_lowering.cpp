/*
 * The stage lowering of the vertex-like stages (vertex, geometry,
 * tessellation control and evaluation): the marks the Uniflex writer's
 * vertex-output handling reads, and the point size resolved from the
 * shader's own, the driver's and the transform-feedback copy at every
 * return or emitted vertex. Geometry shaders also check the constant
 * vertex indices of their inputs against the input primitive.
 */
#include <cmath>
#include <cstring>
#include <map>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/translation_options.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/stage_lowering_classes.h"
#include "glsl/stages/stage_support.h"
#include "passes/ir_rewrite.h"
#include "target/zul_intrinsics.h"

namespace
{

// Names of module-level metadata. The reserved-temporaries node carries a number as text, while
// the other two are marks without operands whose presence is the message.
const char *const kReservedTemporaries = "Temporaries.reserved";
const char *const kPackedVertexOutput = "GLSL.PackedVertexOutput";
const char *const kReserveGLPosition = "GLSL.ReserveAllocateGLPosition";
/* Tessellation shaders keep this many temporaries for the back end. */
const char *const kTessellationReserved = "12";
/* A geometry shader writing more output components than this has no room
 * for a point size it does not write. */
const int64_t kGeometryPointSizeComponentLimit = 1024;
// Multiplied by the maximum vertex count and compared with the limit above: 204 vertices give 1020
// and pass, 205 give 1025 and exceed it.
const int64_t kGeometryComponentsPerVertex = 5;

// Inserting a mark that already exists changes nothing, so callers need not test for it.
void AddMark(llvm::Module &module, const char *name)
{
	module.getOrInsertNamedMetadata(name);
}

void SetReservedTemporaries(llvm::Module &module, const std::string &text)
{
	llvm::NamedMDNode *node = module.getOrInsertNamedMetadata(kReservedTemporaries);
	// Clearing first makes a later call replace the number, so the node never holds more than one.
	node->clearOperands();
	node->addOperand(llvm::MDTuple::get(module.getContext(), {llvm::MDString::get(module.getContext(), text)}));
}

/* A global nothing reads any more goes; one still in use stays. */
void EraseIfUnused(llvm::GlobalVariable *global)
{
	if (global != nullptr && global->use_empty())
	{
		global->eraseFromParent();
	}
}

// Collects the entry's returns into a list that callers can walk while they insert code. A missing
// entry function gives an empty list.
std::vector<llvm::ReturnInst *> EntryReturns(llvm::Function *entry)
{
	std::vector<llvm::ReturnInst *> returns;
	if (entry == nullptr)
	{
		return returns;
	}
	for (llvm::BasicBlock &block : *entry)
	{
		if (auto *ret = llvm::dyn_cast<llvm::ReturnInst>(block.getTerminator()))
		{
			returns.push_back(ret);
		}
	}
	return returns;
}

/* The point size at each return or emitted vertex, from the shader's
 * gl_PointSize, the driver's and its enable, and the transform-feedback
 * copy. */
class PointSizeResolver
{
  public:
	// One resolver serves all the positions of a module, because the first call to At settles
	// facts that the later ones rely on.
	PointSizeResolver(VertexStageLowering &lowering, llvm::Module &module, uint32_t kind)
		: lowering(lowering), module(module), kind(kind), builder(lowering.GetBuilder(module))
	{
	}

	void At(llvm::Instruction *position);

  private:
	llvm::GlobalVariable *Global(uint32_t builtinId)
	{
		return FindBuiltinGlobal(module, *lowering.resourceTable, builtinId);
	}

	VertexStageLowering &lowering;
	llvm::Module &module;
	uint32_t kind;
	PrecisionIRBuilder &builder;
	bool first = true;
	// Whether gl_PointSize had any use, a read included, at the first position. It is sampled
	// once, since the resolver's own stores would make the global look used afterwards.
	bool written = false;
	// Set once the first call has dropped the point size; the remaining positions are then left
	// alone.
	bool removed = false;
};

// Inserts the code that settles gl_PointSize just before the given return or emit call. Without a
// gl_PointSize global there is nothing to do.
void PointSizeResolver::At(llvm::Instruction *position)
{
	llvm::GlobalVariable *shader = Global(GLSL_BUILTIN_VAR_POINT_SIZE);
	if (removed || shader == nullptr)
	{
		return;
	}
	const GLSLStageSettings &stages = lowering.privateState->sStages;
	llvm::GlobalVariable *driver = Global(GLSL_BUILTIN_VAR_KVT_POINT_SIZE);
	if (first)
	{
		first = false;
		EraseAnchorCall(driver);
		written = !shader->use_empty();
		const bool manyVertices =
			kind == GLSL_SHADER_GEOMETRY &&
			int64_t{stages.i32GeometryMaxVertices} * kGeometryComponentsPerVertex > kGeometryPointSizeComponentLimit;
		// A point size the shader does not use is dropped altogether when outputs are packed or
		// the geometry output is over the limit. Globals that still have uses stay in the module.
		if (!written && (stages.ui8PackedVertexOutput != 0 || manyVertices))
		{
			EraseIfUnused(shader);
			EraseIfUnused(driver);
			EraseIfUnused(Global(GLSL_BUILTIN_VAR_KVT_POINT_SIZE_ENABLE));
			EraseIfUnused(Global(GLSL_BUILTIN_VAR_TF_POINT_SIZE));
			removed = true;
			return;
		}
	}
	// Looked up again at each call, because an earlier call may have erased these globals.
	llvm::GlobalVariable *enable = Global(GLSL_BUILTIN_VAR_KVT_POINT_SIZE_ENABLE);
	llvm::GlobalVariable *feedback = Global(GLSL_BUILTIN_VAR_TF_POINT_SIZE);
	builder.SetInsertPoint(position);
	if (!written)
	{
		if (driver != nullptr)
		{
			// The shader has no size of its own, so the driver's value is stored without
			// consulting the enable.
			builder.CreateStore(builder.CreateLoad(driver->getValueType(), driver), shader);
		}
		if (feedback != nullptr)
		{
			EraseIfUnused(enable);
			EraseIfUnused(feedback);
		}
		return;
	}
	if (stages.ui8DriverPointSize != 0 && enable != nullptr && driver != nullptr)
	{
		llvm::Value *on = builder.CreateLoad(enable->getValueType(), enable);
		llvm::Value *own = builder.CreateLoad(shader->getValueType(), shader);
		llvm::Value *given = builder.CreateLoad(driver->getValueType(), driver);
		// A non-zero enable keeps the shader's own size, zero takes the driver's. With own = 3.0
		// and given = 8.0, an enable of 1 stores 3.0 and an enable of 0 stores 8.0.
		builder.CreateStore(
			builder.CreateSelect(builder.CreateICmpNE(on, llvm::Constant::getNullValue(on->getType())), own, given),
			shader);
	}
	else
	{
		EraseIfUnused(enable);
	}
	if (lowering.privateState->sBuiltIns.ui8TransformFeedbackPointSize != 0 && feedback != nullptr)
	{
		// Reloads gl_PointSize after the select has been stored, so the feedback copy receives the
		// resolved size. Placed before that store it would capture the shader's unresolved one.
		builder.CreateStore(builder.CreateLoad(shader->getValueType(), shader), feedback);
	}
	else
	{
		EraseIfUnused(feedback);
	}
}

// Without a compiler context the answer is false, so the desktop-only steps are skipped.
bool IsDesktop(const ShaderStageLowering &lowering)
{
	return lowering.privateState->psCompilerContext != nullptr &&
	       lowering.privateState->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP;
}

// Drops a redundant tessellation point size, then resolves the size at the returns of desktop
// vertex and tessellation evaluation shaders. Geometry shaders are handled at their emitted
// vertices in LowerVertexLikeStage instead.
void LowerPointSize(VertexStageLowering &lowering, llvm::Module &module, uint32_t kind,
                    llvm::ArrayRef<llvm::ReturnInst *> returns)
{
	const GLSLStageSettings &stages = lowering.privateState->sStages;
	const bool tessellation = kind == GLSL_SHADER_TESSELLATION_CONTROL || kind == GLSL_SHADER_TESSELLATION_EVALUATION;
	if (tessellation && stages.ui8TessellationPointSize != 0 && stages.ui8PackedVertexOutput != 0)
	{
		llvm::GlobalVariable *size = FindBuiltinGlobal(module, *lowering.resourceTable, GLSL_BUILTIN_VAR_POINT_SIZE);
		// Applies when the global's one use is a store of the constant 1.0. A second store or a
		// read keeps both the store and the global.
		auto *store =
			size != nullptr && size->hasOneUse() ? llvm::dyn_cast<llvm::StoreInst>(size->user_back()) : nullptr;
		auto *one = store != nullptr ? llvm::dyn_cast<llvm::ConstantFP>(store->getValueOperand()) : nullptr;
		if (one != nullptr && one->isExactlyValue(1.0))
		{
			// The store goes first, because a global must have no uses left when it is erased.
			store->eraseFromParent();
			size->eraseFromParent();
		}
	}
	if (IsDesktop(lowering) && (kind == GLSL_SHADER_VERTEX || kind == GLSL_SHADER_TESSELLATION_EVALUATION))
	{
		// Shared by all the returns, so that the decision taken at the first one holds for the
		// rest.
		PointSizeResolver resolver(lowering, module, kind);
		for (llvm::ReturnInst *ret : returns)
		{
			resolver.At(ret);
		}
	}
}

// Sets the module marks for the stage. Tessellation shaders also reserve temporaries: control
// stops there, while evaluation carries on as if it were a vertex shader. Desktop geometry shaders
// get their point size resolved here as well.
void LowerVertexLikeStage(VertexStageLowering &lowering, llvm::Module &module, uint32_t kind)
{
	GLSLStageSettings &stages = lowering.privateState->sStages;
	if (kind == GLSL_SHADER_TESSELLATION_CONTROL || kind == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		SetReservedTemporaries(module, kTessellationReserved);
		if (lowering.resourceTable->shaderKind == GLSL_SHADER_TESSELLATION_CONTROL)
		{
			return;
		}
		// Changes the local copy of the kind alone, so evaluation shaders take the vertex branches
		// below.
		kind = GLSL_SHADER_VERTEX;
	}
	if (kind == GLSL_SHADER_VERTEX && stages.ui8PackedVertexOutput != 0)
	{
		// With packed output the module flag is set and the position reservation is left out. The
		// other path adds both marks but not the flag.
		stages.ui32ModuleFlags |= GLSL_MODULE_FLAG_PACKED_VERTEX_OUTPUT;
		AddMark(module, kPackedVertexOutput);
		return;
	}
	if (kind != GLSL_SHADER_VERTEX && kind != GLSL_SHADER_GEOMETRY)
	{
		return;
	}
	AddMark(module, kPackedVertexOutput);
	AddMark(module, kReserveGLPosition);
	if (kind != GLSL_SHADER_GEOMETRY || !IsDesktop(lowering))
	{
		return;
	}
	// One resolver covers both emit intrinsics. A shader that emits no vertex never reaches At, so
	// its point-size globals are left as they are.
	PointSizeResolver resolver(lowering, module, kind);
	for (unsigned id : {ZUL_ID_EmitVertex, ZUL_ID_EmitStreamVertex})
	{
		for (llvm::Function &function : module)
		{
			// Compares by prefix, so overloads whose names extend the intrinsic's name are found
			// too.
			if (!function.getName().startswith(GetZULIntrinsicName(module.getContext(), id)))
			{
				continue;
			}
			// The calls are gathered before any is processed, so that the edits made by At cannot
			// disturb the walk over the use list.
			std::vector<llvm::CallInst *> calls;
			for (llvm::User *user : function.users())
			{
				if (auto *call = llvm::dyn_cast<llvm::CallInst>(user))
				{
					calls.push_back(call);
				}
			}
			for (llvm::CallInst *call : calls)
			{
				// The stores land before the emit call, so the vertex being emitted already has
				// its resolved size.
				resolver.At(call);
			}
		}
	}
}

/* Resource-record marks of a vertex input the driver places. */
const uint32_t kPlacedInputFlags = 0x201;
const uint32_t kOutputKeyStride = 4;
// Keys of unlisted outputs start here. Listed keys advance by 4, so they stay below this value for
// up to 0x4000 listed names, and unlisted outputs sort after listed ones.
const uint32_t kUnlistedOutputKeys = 0x10000;

/* Moves the globals to the end of the module's list in the map's order. */
void MoveGlobalsToEnd(llvm::Module &module, const std::map<uint32_t, llvm::GlobalVariable *> &globals)
{
	for (const auto &entry : globals)
	{
		// Unlinks the global without deleting it, then appends it again. The map iterates in
		// ascending key order, which becomes the order at the end of the list.
		entry.second->removeFromParent();
		module.getGlobalList().push_back(entry.second);
	}
}

/* Every load of the built-in's global becomes a "ZUL::GetVertexID" call
 * with the driver's input slot, at the start of the load's block. */
llvm::CallInst *ReplaceBuiltinByVertexInput(ShaderStageLowering &lowering, llvm::Module &module,
                                            PrecisionIRBuilder &builder, uint32_t builtinId, uint32_t slot, bool create)
{
	llvm::FunctionType *type = llvm::FunctionType::get(builder.getInt32Ty(), {builder.getInt32Ty()}, false);
	llvm::CallInst *last = nullptr;
	llvm::GlobalVariable *global = FindBuiltinGlobal(module, *lowering.resourceTable, builtinId);
	if (global == nullptr)
	{
		// No global means no load to replace. With create set the caller still gets a call in the
		// entry block; otherwise the result is null.
		llvm::Function *entry = module.getFunction(lowering.options->entryFunction);
		if (create && entry != nullptr && !entry->empty())
		{
			SetInsertPointAfterPHIsAndAllocas(&entry->getEntryBlock(), builder);
			last = builder.CreateZULIntrinsicCall(ZUL_ID_GetVertexID, type, {builder.getInt32(slot)}, "", false);
		}
		return last;
	}
	// Gathered first, since replacing and erasing loads changes the use list being walked.
	std::vector<llvm::LoadInst *> loads;
	for (llvm::User *user : global->users())
	{
		if (auto *load = llvm::dyn_cast<llvm::LoadInst>(user))
		{
			loads.push_back(load);
		}
	}
	for (llvm::LoadInst *load : loads)
	{
		// The call's one operand is a constant, so it can stand at the start of the block, ahead
		// of the load it replaces. Two loads in one block get a call each.
		SetInsertPointAfterPHIsAndAllocas(load->getParent(), builder);
		last = builder.CreateZULIntrinsicCall(ZUL_ID_GetVertexID, type, {builder.getInt32(slot)}, "", false);
		// A load of another type than the call's 32-bit integer is kept. The call is still created
		// and can still be the one returned.
		if (last != nullptr && last->getType() == load->getType())
		{
			load->replaceAllUsesWith(last);
			load->eraseFromParent();
		}
	}
	return last;
}

/* The name the driver's output list knows a vertex output by: the block's
 * for a block member or instance, the variable's own otherwise, cut at an
 * '@'. False when a block lacks its symbol. */
bool OutputName(GLSLSymbolTable *table, const GLSLResourceRecord &record, std::string &name)
{
	const auto *symbol = static_cast<const GLSLVariableSymbol *>(record.symbol);
	uint32_t nameId = record.symbolId;
	if (symbol->sType.ui32EnclosingBlockId != 0)
	{
		// A block member is listed under its block, so all the members of one block yield the same
		// name.
		nameId = symbol->sType.ui32EnclosingBlockId;
	}
	else if (symbol->sType.eTypeSpecifier == GLSL_TYPE_STRUCT &&
	         (symbol->sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0)
	{
		nameId = symbol->sType.ui32NamedTypeId;
	}
	const char *text = GetSymbolNameById(table, nameId);
	if (text == nullptr)
	{
		return false;
	}
	name = text;
	// A name such as "color@2" becomes "color". Without an '@' find returns npos, and substr then
	// keeps the whole name.
	name = name.substr(0, name.find('@'));
	return true;
}

} // namespace

// Orders the vertex outputs in the module by the driver's list, with the unlisted ones after it,
// and removes the packed-output mark. Returns true on failure, which has then already been
// counted, and false on success.
bool AssignVertexOutputLocations(ShaderStageLowering &lowering, llvm::Module &module)
{
	const GLSLStageSettings &stages = lowering.privateState->sStages;
	std::map<std::string, uint32_t> listed;
	for (uint32_t i = 0; i < stages.ui32OutputOrderCount; i++)
	{
		if (stages.ppszOutputOrder[i] != nullptr)
		{
			// The key comes from the position in the list, so the third entry gets 8 and null
			// entries leave a gap. A repeated name keeps its first position, because emplace does
			// not overwrite.
			listed.emplace(stages.ppszOutputOrder[i], kOutputKeyStride * i);
		}
	}
	// Numbering continues from the list's length: with 3 listed names the first unlisted output
	// gets 0x10000 + 4 * 3 = 0x1000C.
	uint32_t unlisted = stages.ui32OutputOrderCount;
	std::map<std::string, uint32_t> unlistedKeys;
	std::map<uint32_t, llvm::GlobalVariable *> byKey;
	for (llvm::GlobalVariable &global : module.globals())
	{
		const GLSLResourceRecord *record =
			FindResourceRecord(*lowering.resourceTable, StripInternalNamePrefix(global.getName()));
		const auto *symbol = record != nullptr ? static_cast<const GLSLVariableSymbol *>(record->symbol) : nullptr;
		if (symbol == nullptr || (record->flags & GLSL_RESOURCE_FLAG_INTERNAL) != 0 ||
		    symbol->eKind != GLSL_SYMBOL_VARIABLE || symbol->sType.eStorageQualifier != GLSL_STORAGE_VERTEX_OUT)
		{
			continue;
		}
		std::string name;
		if (!OutputName(lowering.symbolTable, *record, name))
		{
			// Leaves before any global has been moved, so the module's order is unchanged on
			// failure.
			lowering.Fail();
			return true;
		}
		auto found = listed.find(name);
		uint32_t key = 0;
		if (found != listed.end())
		{
			key = found->second;
		}
		else
		{
			auto seen = unlistedKeys.find(name);
			// A name seen before reuses its key; the counter advances for new names alone.
			key = seen != unlistedKeys.end()
			          ? seen->second
			          : (unlistedKeys[name] = kUnlistedOutputKeys + kOutputKeyStride * unlisted++);
		}
		byKey[key] = &global;
	}
	// Done after the loop, because moving globals changes the list the loop iterates over.
	MoveGlobalsToEnd(module, byKey);
	if (llvm::NamedMDNode *packed = module.getNamedMetadata(kPackedVertexOutput))
	{
		module.eraseNamedMetadata(packed);
	}
	return false;
}

// Places the vertex inputs where the driver's description puts them and records how many
// temporaries to reserve. Without a description just the option's count applies.
void VertexStageLowering::AnnotateOutputs(llvm::Module &module)
{
	const GLSLVertexInputDescription *inputs = privateState->sStages.psVertexInputs;
	uint32_t reserved = options->reservedTemps;
	if (inputs != nullptr)
	{
		// Counts 4 temporaries per input register and keeps the larger demand: an option of 12
		// with 5 input registers gives 20.
		reserved = std::max(reserved, 4 * inputs->ui32InputRegisters);
		if (llvm::Function *entry = module.getFunction(options->entryFunction))
		{
			llvm::LLVMContext &context = module.getContext();
			entry->setMetadata("GLSL.VUP.RedirectInput",
			                   llvm::MDNode::get(context, {llvm::MDString::get(context, "enabled")}));
		}
		std::map<uint32_t, llvm::GlobalVariable *> byLocation;
		for (llvm::GlobalVariable &global : module.globals())
		{
			if (global.getAddressSpace() != GLSL_AS_VERTEX_IN)
			{
				continue;
			}
			GLSLResourceRecord *record = FindResourceRecord(*resourceTable, StripInternalNamePrefix(global.getName()));
			const char *name = record != nullptr ? GetSymbolNameById(symbolTable, record->symbolId) : nullptr;
			if (name == nullptr)
			{
				// An input without a front-end name fails the compile and ends the scan, but the
				// inputs matched so far are still moved and the temporaries still recorded.
				Fail();
				break;
			}
			for (uint32_t i = 0; i < inputs->ui32AttributeCount; i++)
			{
				if (inputs->ppszAttributeNames[i] != nullptr && strcmp(inputs->ppszAttributeNames[i], name) == 0)
				{
					// Keyed by location, so the inputs end up in ascending location order. A name
					// listed at two locations is moved twice and ends at the place of the higher
					// one.
					byLocation[inputs->pui32AttributeLocations[i]] = &global;
				}
			}
			const auto *symbol = static_cast<const GLSLVariableSymbol *>(record->symbol);
			const uint32_t builtin = symbol != nullptr ? symbol->ui32BuiltInVariableId : 0;
			if (inputs->ui32AttributeCount != 0 &&
			    (builtin == GLSL_BUILTIN_VAR_VERTEX_ID || builtin == GLSL_BUILTIN_VAR_KVT_INSTANCE_ID))
			{
				record->flags |= kPlacedInputFlags;
				// Slots are counted in groups of four registers: slot 3 starts at register 12. The
				// vertex id uses slot entry 0 and the instance id entry 1.
				record->firstRegister = 4 * inputs->aui32Slots[builtin == GLSL_BUILTIN_VAR_VERTEX_ID ? 0 : 1];
			}
		}
		MoveGlobalsToEnd(module, byLocation);
	}
	// With nothing to reserve, the metadata is left untouched.
	if (reserved != 0)
	{
		SetReservedTemporaries(module, std::to_string(reserved));
	}
}

// Finishes the vertex stage: replaces the built-in inputs the driver supplies, forwards the
// primitive id, gives the position its default, resolves the point size and then orders the
// outputs.
void VertexStageLowering::Finalize(llvm::Module &module)
{
	llvm::Function *entry = module.getFunction(options->entryFunction);
	const std::vector<llvm::ReturnInst *> returns = EntryReturns(entry);
	const GLSLStageSettings &stages = privateState->sStages;
	const GLSLVertexInputDescription *inputs = stages.psVertexInputs;
	PrecisionIRBuilder &builder = GetBuilder(module);
	if (inputs != nullptr)
	{
		// Passes false for create: a shader that does not have the built-in gets no call.
		ReplaceBuiltinByVertexInput(*this, module, builder, GLSL_BUILTIN_VAR_VERTEX_ID, inputs->aui32Slots[0], false);
		ReplaceBuiltinByVertexInput(*this, module, builder, GLSL_BUILTIN_VAR_KVT_INSTANCE_ID, inputs->aui32Slots[1],
		                            false);
	}
	if (llvm::GlobalVariable *base = FindBuiltinGlobal(module, *resourceTable, GLSL_BUILTIN_VAR_PRIM_ID_BASE))
	{
		EraseAnchorCall(base);
		llvm::GlobalVariable *forwarded = FindBuiltinGlobal(module, *resourceTable, GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT);
		// Forwarding needs the pass-through setting, the output to write and an entry function
		// with a body. If one is missing, no sum is built.
		if (privateState->sBuiltIns.ui8PrimitiveIdPassThrough != 0 && forwarded != nullptr && entry != nullptr &&
		    !entry->empty())
		{
			llvm::Value *incoming = nullptr;
			if (inputs != nullptr)
			{
				GLSLVariableSymbol *symbol = nullptr;
				if (GLSLResourceRecord *record =
				        LookupBuiltinRecord(*resourceTable, GLSL_BUILTIN_VAR_PRIM_ID_VS_IN, &symbol))
				{
					record->flags |= kPlacedInputFlags;
					// Slot entry 2 is the incoming primitive id's, again at four registers per
					// slot.
					record->firstRegister = 4 * inputs->aui32Slots[2];
				}
				incoming = ReplaceBuiltinByVertexInput(*this, module, builder, GLSL_BUILTIN_VAR_VERTEX_ID,
				                                       inputs->aui32Slots[2], true);
			}
			else if (llvm::GlobalVariable *in =
			             FindBuiltinGlobal(module, *resourceTable, GLSL_BUILTIN_VAR_PRIM_ID_VS_IN))
			{
				// Without an input description the id is read from its own global at the start of
				// the entry function.
				SetInsertPointAfterPHIsAndAllocas(&entry->getEntryBlock(), builder);
				incoming = builder.CreateLoad(in->getValueType(), in);
			}
			if (incoming != nullptr)
			{
				SetInsertPointAfterPHIsAndAllocas(&entry->getEntryBlock(), builder);
				if (auto *call = llvm::dyn_cast<llvm::Instruction>(incoming))
				{
					// The sum uses the incoming value, so it has to be built after the instruction
					// that defines it. That instruction is a call or a load and not a terminator,
					// so there is a next one.
					builder.SetInsertPoint(call->getNextNode());
				}
				// The forwarded id is the base plus the incoming id: a base of 100 and an incoming
				// 7 store 107.
				llvm::Value *sum = builder.CreateAdd(builder.CreateLoad(base->getValueType(), base), incoming);
				builder.CreateStore(sum, forwarded);
			}
		}
	}
	const float infinity = INFINITY;
	// The default has x and y at minus infinity with w = 1, which lies outside the clip range of
	// -w to w.
	InitialiseBuiltinOutput(*this, module, returns, GLSL_BUILTIN_VAR_POSITION, {-infinity, -infinity, 0.0F, 1.0F});
	/* A vertex shader's gl_Position is never a member of a block instance
	 * (the language allows gl_PerVertex only without an instance name
	 * there), so there is no per-vertex block to gather. */
	LowerPointSize(*this, module, GLSL_SHADER_VERTEX, returns);
	if (IsDesktop(*this) && stages.ui8PackedVertexOutput != 0 && stages.ui8KeepVertexOutputLocations == 0)
	{
		// The result can be ignored, because a failure has already been counted on this lowering.
		AssignVertexOutputLocations(*this, module);
	}
	if (textureStateSpecialisation)
	{
		BuildSamplerIDFunction(module);
	}
}

void VertexStageLowering::LowerStage(llvm::Module &module)
{
	LowerVertexLikeStage(*this, module, GLSL_SHADER_VERTEX);
}

void GeometryTessStageLowering::LowerStage(llvm::Module &module)
{
	// This class serves several stages, so it passes its own kind where the vertex class passes a
	// fixed one.
	LowerVertexLikeStage(*this, module, shaderKind);
}

// Rejects geometry shaders that read an input vertex their primitive does not have. With 3 input
// vertices the constant index 2 is accepted and 3 fails the compile. Indices known only at run
// time are not checked.
void GeometryTessStageLowering::Prepare(llvm::Module &module)
{
	if (shaderKind != GLSL_SHADER_GEOMETRY)
	{
		return;
	}
	const uint32_t vertices = privateState->sStages.ui32GeometryInputVertices;
	const std::string movvi = GetZULIntrinsicName(module.getContext(), ZUL_ID_MOVVI);
	for (llvm::Function &function : module)
	{
		if (!function.getName().startswith(movvi))
		{
			continue;
		}
		for (llvm::User *user : function.users())
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(user);
			auto *vertex = call != nullptr && call->arg_size() > 0
			                   ? llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(0))
			                   : nullptr;
			// The width test comes before the value is read as a 64-bit integer, so a wider
			// constant never reaches getSExtValue. An input vertex count of 0 turns the check off.
			if (vertex != nullptr && vertex->getValue().isSignedIntN(32) && vertices != 0 &&
			    vertex->getSExtValue() >= static_cast<int64_t>(vertices))
			{
				Fail();
				// Stops at the first index out of range, so one shader counts one such error.
				return;
			}
		}
	}
}

void GeometryTessStageLowering::Finalize(llvm::Module &module)
{
	llvm::Function *entry = module.getFunction(options->entryFunction);
	const std::vector<llvm::ReturnInst *> returns = EntryReturns(entry);
	// Among the stages of this class just tessellation evaluation gets the default position, the
	// same value the vertex stage uses.
	if (shaderKind == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		const float infinity = INFINITY;
		InitialiseBuiltinOutput(*this, module, returns, GLSL_BUILTIN_VAR_POSITION, {-infinity, -infinity, 0.0F, 1.0F});
	}
	LowerPointSize(*this, module, shaderKind, returns);
}
