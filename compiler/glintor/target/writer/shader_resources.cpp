/*
 * Shader resources of GLSL and SPIR-V entry functions: the registers of
 * the variables the API information registers for the shader (the
 * fixed-function inputs and outputs, push constants, the shader record,
 * static data), bound before the body is translated, and the
 * ShaderResourceRecord of every memory-resource global the shader uses,
 * written into its record.
 */
#include <map>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "passes/api_lookups.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"
#include "target/writer/record_tables.h"

namespace
{

/* The identifiers of the registered variables bound here. */
enum RegisteredVariableId : uint32_t
{
	REGISTERED_POSITION = 1,
	REGISTERED_GEOMETRY_POSITION = 108,
	REGISTERED_TESSELLATION_OUTER = 129,
	REGISTERED_TESSELLATION_INNER = 130,
	REGISTERED_MISC_INPUTS = 151,
	REGISTERED_BUFFER_LENGTHS = 164,
	REGISTERED_STATIC_DATA = 195,
};

/* Array tags of the push constants and the shader record. */
constexpr uint8_t PUSH_CONSTANT_ARRAY_TAG = 27;
constexpr uint8_t SHADER_RECORD_ARRAY_TAG = 28;
/* The register of the miscellaneous inputs. */
constexpr uint32_t MISC_INPUT_REGISTER = 5;
constexpr uint32_t MISC_INPUT_INDEX_STRIDE = 4;
/* Whose register numbers count components, not four-component registers. */
bool CountsComponents(uint32_t regType)
{
	// For these two types regNumber is already a component index, so BuildShaderResources adds it
	// to the channel unscaled. Number 3 means component 3 here, but component 12 for a type
	// counted in four-component registers.
	return regType == UFREG_TYPE_OUTPUT || regType == UFREG_TYPE_CONTROLPOINTDATA;
}

const UniflexRegisterDesc *MakeFixedRegister(GlintorWriter &writer, uint32_t regType, uint32_t format,
                                             uint32_t componentCount, uint32_t number)
{
	UniflexRegisterDesc desc;
	desc.regType = regType;
	desc.format = format;
	desc.componentCount = componentCount;
	desc.regNumber = number;
	desc.swizzle = SWIZZLE_XYZW;
	return writer.NewRegisterDescriptor(desc);
}

/* The variable's data lives in the register; the variable itself is a
 * word index from 0 into it. */
void BindResource(GlintorWriter &writer, llvm::GlobalVariable *variable, const UniflexRegisterDesc *data)
{
	// Callers pass lookup results straight in, so a variable that is absent or unused by the
	// shader simply gets no binding.
	if (variable == nullptr || data == nullptr)
	{
		return;
	}
	// Both bindings are needed. The data register is what BuildShaderResources later looks up for
	// the global, while the value register stands for the pointer that address arithmetic starts
	// from.
	writer.SetGlobalDataRegister(variable, data);
	UniflexRegisterDesc index;
	index.regType = UFREG_TYPE_IMMEDIATE;
	index.format = UF_REGFORMAT_U32;
	index.componentCount = 1;
	index.regNumber = 0;
	index.swizzle = SWIZZLE_XXXX;
	index.addressClass = ADDRESS_CLASS_DWORD_INDEX;
	writer.RebindValueRegister(variable, index);
}

/* A named global's data in a constant buffer of its own. */
void BindConstantBlock(GlintorWriter &writer, const char *name, uint8_t arrayTag)
{
	// Unlike the registered variables, a block found by name is bound without testing whether the
	// shader uses it.
	llvm::GlobalVariable *global = writer.GetModule().getNamedGlobal(name);
	if (global == nullptr)
	{
		return;
	}
	llvm::Type *type = global->getValueType();
	UniflexRegisterDesc desc;
	desc.regType = UFREG_TYPE_CONST;
	desc.format = GetUFRegFormatForType(type, true);
	// The count covers the whole block, so it can be far above four. An unsized type has no size
	// to ask for and gets zero.
	desc.componentCount = type->isSized() ? writer.SpaceInfo().GetTypeSizeInDwords(type) : 0;
	desc.regNumber = 0;
	desc.swizzle = SWIZZLE_XYZW;
	// Both blocks start at register 0, so the tag is what keeps their registers apart.
	desc.arrayTag = arrayTag;
	BindResource(writer, global, writer.NewRegisterDescriptor(desc));
}

} // namespace

// The link from a global to its number runs through named metadata: the global's name without its
// internal prefix names a metadata node, whose first operand is a string holding the number in
// decimal. The first global in module order that matches the key and is used by the function wins;
// null means there is none.
llvm::GlobalVariable *GetRegisteredVariable(GlintorWriter &writer, llvm::Function &function, uint32_t key)
{
	llvm::Module &module = writer.GetModule();
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (!global.getName().startswith("_I"))
		{
			continue;
		}
		const llvm::NamedMDNode *named = module.getNamedMetadata(StripInternalNamePrefix(global.getName()));
		if (named == nullptr || named->getNumOperands() == 0 || named->getOperand(0)->getNumOperands() == 0)
		{
			continue;
		}
		auto *text = llvm::dyn_cast_or_null<llvm::MDString>(named->getOperand(0)->getOperand(0).get());
		uint32_t id = 0;
		// getAsInteger returns true on failure, hence the negation. The whole string must be a
		// number: "151" is accepted, while "151x" and an empty string are passed over.
		if (text != nullptr && !text->getString().getAsInteger(10, id) && id == key &&
		    writer.Pointers().IsValueUsedInFunction(&global, function, writer.GetCallGraph()))
		{
			return &global;
		}
	}
	return nullptr;
}

void SetUpShaderResources(GlintorWriter &writer, llvm::Function &shader)
{
	auto registered = [&](uint32_t key) { return GetRegisteredVariable(writer, shader, key); };
	if (llvm::GlobalVariable *inputs = registered(REGISTERED_MISC_INPUTS))
	{
		UniflexRegisterDesc desc;
		desc.regType = UFREG_TYPE_MISC;
		desc.format = UF_REGFORMAT_I32;
		desc.componentCount = 4;
		desc.regNumber = MISC_INPUT_REGISTER;
		desc.swizzle = SWIZZLE_XYZW;
		desc.indexStride = MISC_INPUT_INDEX_STRIDE;
		BindResource(writer, inputs, writer.NewRegisterDescriptor(desc));
	}
	BindConstantBlock(writer, "_I19::ZUL::PushConstant", PUSH_CONSTANT_ARRAY_TAG);
	BindConstantBlock(writer, "_I17ZUL::ShaderRecord", SHADER_RECORD_ARRAY_TAG);
	if (llvm::GlobalVariable *data = registered(REGISTERED_STATIC_DATA))
	{
		// LLVM allows getInitializer only on a global that has one, so a mere declaration is
		// turned into null first.
		llvm::Constant *initialiser = data->hasInitializer() ? data->getInitializer() : nullptr;
		uint32_t words = initialiser != nullptr ? writer.SpaceInfo().GetTypeSizeInDwords(initialiser->getType()) : 0;
		if (initialiser == nullptr || words == 0)
		{
			/* Static data without a value has nothing to load. */
			writer.ClearEmitFlag();
		}
		else
		{
			BindResource(writer, data, writer.NewStaticConstantRegister(initialiser, words));
		}
	}
	// The metadata alone reserves the position. Even when no position variable is found, the
	// counter moves on by four, so outputs numbered from it afterwards do not land on components 0
	// to 3.
	if (writer.GetModule().getNamedMetadata("GLSL.ReserveAllocateGLPosition") != nullptr)
	{
		uint32_t key =
			writer.Settings().stage == SHADER_STAGE_GEOMETRY ? REGISTERED_GEOMETRY_POSITION : REGISTERED_POSITION;
		BindResource(writer, registered(key), MakeFixedRegister(writer, UFREG_TYPE_OUTPUT, UF_REGFORMAT_F32, 4, 0));
		writer.AdvanceRegisterClassCounter(REGCLASS_OUTPUT, 4);
	}
	if (llvm::GlobalVariable *lengths = registered(REGISTERED_BUFFER_LENGTHS))
	{
		// Here the writer picks the register itself, so only the data register is recorded. Going
		// through BindResource would replace the value register with the constant index 0.
		const UniflexRegisterDesc *desc = writer.BindGlobalVariableRegister(*lengths);
		if (desc != nullptr)
		{
			writer.SetGlobalDataRegister(lengths, desc);
		}
	}
	if (writer.Settings().stage == SHADER_STAGE_TESS_CONTROL)
	{
		// Patch-constant numbers count four-component registers, so the outer levels take
		// components 0 to 3 and the two inner levels, in register 1, take components 4 and 5.
		BindResource(writer, registered(REGISTERED_TESSELLATION_OUTER),
		             MakeFixedRegister(writer, UFREG_TYPE_PATCHCONSTANT, UF_REGFORMAT_F32, 4, 0));
		BindResource(writer, registered(REGISTERED_TESSELLATION_INNER),
		             MakeFixedRegister(writer, UFREG_TYPE_PATCHCONSTANT, UF_REGFORMAT_F32, 2, 1));
	}
}

// This reads the data registers recorded by SetUpShaderResources and by later translation, so it
// must run after them. A global without such a register is left out, unless it is in local memory,
// where the descriptor is built on the spot from the value register.
void BuildShaderResources(GlintorWriter &writer, ComputeKernelRecord &record)
{
	llvm::Function *shader = writer.CurrentFunction();
	if (shader == nullptr)
	{
		return;
	}
	std::vector<ShaderResourceRecord> resources;
	for (llvm::GlobalVariable &global : writer.GetModule().globals())
	{
		unsigned space = global.getAddressSpace();
		if (space == QLU_AS_PRIVATE || space == QLU_AS_CONSTANT ||
		    !writer.Pointers().IsValueUsedInFunction(&global, *shader, writer.GetCallGraph()))
		{
			continue;
		}
		uint32_t groupStart = 0, position = 0, groupSize = 0;
		GetResourceGroupPosition(writer.resourceGroups, global, groupStart, position, groupSize);
		// A group size of zero means the global belongs to no group, and it is then listed on its
		// own.
		if (groupSize != 0 && position != groupStart)
		{
			/* A group is listed once, by its first member. */
			continue;
		}
		const UniflexRegisterDesc *desc = nullptr;
		if (space == QLU_AS_LOCAL)
		{
			desc = writer.MakeLocalMemoryRegister(writer.GetValueRegister(&global), 0, UF_REGFORMAT_UNTYPED, 1);
		}
		else
		{
			desc = writer.GlobalDataRegisters().lookup(&global);
		}
		if (desc == nullptr)
		{
			continue;
		}
		ShaderResourceRecord resource = {};
		llvm::StringRef name = StripInternalNamePrefix(global.getName());
		// A StringRef need not end in a null character, so the length is passed along with the
		// pointer.
		resource.pszName = CopyName(name.data(), name.size());
		auto *array = llvm::dyn_cast<llvm::ArrayType>(global.getValueType());
		uint32_t length = array != nullptr ? (uint32_t)array->getNumElements() : 0;
		// A global that is not an array has length 0 and is divided by 1, which also avoids a
		// division by zero. Twelve components in an array of three give 4 per element.
		uint32_t perElement = desc->componentCount / (length != 0 ? length : 1);
		// The low three swizzle bits give the first channel. Register 2 starting at channel 1
		// gives 2 * 4 + 1 = 9, or 2 + 1 = 3 for a type that counts components. The sum is kept in
		// 64 bits so that the multiplication cannot wrap.
		uint64_t first = (uint64_t)(desc->swizzle & 7u) +
		                 (CountsComponents(desc->regType) ? (uint64_t)desc->regNumber : (uint64_t)desc->regNumber * 4);
		resource.ui32ArrayTag = desc->arrayTag;
		resource.ui32RegisterType = desc->regType;
		resource.ui32RegisterNumber = desc->regNumber;
		resource.ui32ArrayLength = length;
		resource.ui32ComponentsPerElement = perElement;
		resource.ui32ComponentsPerElement2 = perElement;
		resource.ui32FirstComponent = (uint32_t)first;
		resource.ui32ArrayTag2 = desc->arrayTag;
		if (space == QLU_AS_GLOBAL || space == WRITER_AS_ORDERED_GLOBAL)
		{
			/* Storage buffers are named by their binding slot. */
			resource.ui32RegisterType = UFREG_TYPE_MEMORY_BUFFER;
			resource.ui32RegisterNumber = 0;
			resource.ui32FirstComponent = 0;
			// Each slot spans two components, so a first component of 6 gives slot 3. This
			// replaces the descriptor's own tag in both fields.
			resource.ui32ArrayTag = resource.ui32ArrayTag2 = (uint32_t)(first / 2);
		}
		resources.push_back(resource);
	}
	record.ui32EntryCount = (uint32_t)resources.size();
	auto *entries = AllocateZeroedOrDie<ShaderResourceRecord>(resources.size());
	for (size_t i = 0; i < resources.size(); ++i)
	{
		entries[i] = resources[i];
	}
	// The record now holds the array, and nothing here releases it or any array the record pointed
	// to before.
	record.pvEntries = entries;
}
