/*
 * Debug types and subprograms of a translation. Sizes come from the SPIR-V
 * layout and are given to LLVM in bits.
 */
#include "spirv/translate/bil_debug.h"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/Module.h>

#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// The product is formed in 64 bits because a byte size of 0x20000000 times 8 is 2^32, which would
// wrap to 0 in 32 bits.
uint64_t Bits(uint32_t bytes)
{
	return static_cast<uint64_t>(bytes) * 8;
}

/* Types that hold a handle have no byte layout. */
bool HasLayout(const BILType *type)
{
	// Only array layers are peeled, so an array of arrays of samplers is judged by the sampler. A
	// struct is not opened here: its own IsOpaqueType answer decides.
	const BILType *inner = type;
	while (inner->kind == BILKindArrayType)
	{
		inner = inner->SubType(0);
	}
	return !inner->IsOpaqueType() && inner->kind != BILKindRayQueryType &&
	       inner->kind != BILKindAccelerationStructureType && inner->kind != BILKindVoidType &&
	       inner->kind != BILKindFunctionType;
}

} // namespace

// The translator's llvmModule must exist before this runs, as the builder is bound to it. The true
// lets the builder hold unresolved nodes, which types that refer to themselves need until
// Finalize.
BILDebugInfo::BILDebugInfo(BILToLLVMTranslator &translator, const std::string &fileName)
	: translator(translator), builder(*translator.llvmModule, true)
{
	file = builder.createFile(fileName, "");
	compileUnit = builder.createCompileUnit(llvm::dwarf::DW_LANG_C, file, "spvcompiler", false, "", 0);
}

// Builds the node for a type once and caches it in nodes, recursing into element, member, pointee
// and parameter types. Later requests get the same node.
llvm::DIType *BILDebugInfo::GetDIType(BILType *type)
{
	// The map is shared with functions and parameters, so the cast relies on a BILType key never
	// being given anything but a type node.
	auto found = nodes.find(type);
	if (found != nodes.end())
	{
		return llvm::cast<llvm::DIType>(found->second);
	}
	llvm::DIType *result = nullptr;
	switch (type->kind)
	{
	case BILKindVoidType:
		result = builder.createUnspecifiedType("void");
		break;
	case BILKindBoolType:
		result = builder.createBasicType("bool", 1, llvm::dwarf::DW_ATE_boolean);
		break;
	case BILKindIntType:
	{
		const BILIntType *integer = static_cast<const BILIntType *>(type);
		bool isSigned = integer->signedness != 0;
		const char *name = nullptr;
		switch (integer->width)
		{
		case 8:
			name = isSigned ? "int8_t" : "uint8_t";
			break;
		case 16:
			name = isSigned ? "int16_t" : "uint16_t";
			break;
		case 64:
			name = isSigned ? "int64_t" : "uint64_t";
			break;
		// Width 32 lands here, as would any width without a case of its own. Only the name is
		// shared: the size still comes from integer->width.
		default:
			name = isSigned ? "int" : "unsigned";
			break;
		}
		result = builder.createBasicType(name, integer->width,
		                                 isSigned ? llvm::dwarf::DW_ATE_signed : llvm::dwarf::DW_ATE_unsigned);
		break;
	}
	case BILKindFloatType:
	{
		uint32_t width = static_cast<const BILFloatType *>(type)->width;
		result = builder.createBasicType(width == 16   ? "half"
		                                 : width == 64 ? "double"
		                                               : "float",
		                                 width, llvm::dwarf::DW_ATE_float);
		break;
	}
	case BILKindVectorType:
	case BILKindMatrixType:
	{
		llvm::DIType *element = GetDIType(type->SubType(0));
		// The subrange takes a lower bound and a count, not an upper bound: four elements are
		// given as 0 and 4. A matrix takes the same path but is described as an array of its
		// SubType(0).
		llvm::Metadata *range = builder.getOrCreateSubrange(0, type->ElementCount());
		llvm::DINodeArray ranges = builder.getOrCreateArray({range});
		uint32_t alignment = static_cast<uint32_t>(Bits(type->Alignment()));
		result = type->kind == BILKindVectorType
		             ? builder.createVectorType(Bits(type->ByteSize()), alignment, element, ranges)
		             : builder.createArrayType(Bits(type->ByteSize()), alignment, element, ranges);
		break;
	}
	case BILKindArrayType:
	{
		const BILArrayType *array = static_cast<const BILArrayType *>(type);
		llvm::DIType *element = GetDIType(array->ElementType());
		// An array without a length has no element count to ask for. The count of -1 is how LLVM
		// marks a subrange of unknown extent.
		int64_t count = array->length != nullptr ? static_cast<int64_t>(array->ElementCount()) : -1;
		llvm::DINodeArray ranges = builder.getOrCreateArray({builder.getOrCreateSubrange(0, count)});
		// ByteSize and Alignment are asked only of an array with both a length and a byte layout.
		// Others are described with size and alignment 0, while a byte size of 64 becomes 512
		// bits.
		bool sized = HasLayout(type) && array->length != nullptr;
		result = builder.createArrayType(sized ? Bits(type->ByteSize()) : 0,
		                                 sized ? static_cast<uint32_t>(Bits(type->Alignment())) : 0, element, ranges);
		break;
	}
	case BILKindStructType:
	{
		const BILStructType *structType = static_cast<const BILStructType *>(type);
		bool sized = HasLayout(type);
		uint64_t size = sized ? Bits(type->ByteSize()) : 0;
		uint32_t alignment = sized ? static_cast<uint32_t>(Bits(type->Alignment())) : 0;
		// A struct can reach itself through a pointer member. The temporary declaration goes into
		// nodes before the members are visited, so the inner request finds it and the recursion
		// ends.
		llvm::DICompositeType *forward = builder.createReplaceableCompositeType(
			llvm::dwarf::DW_TAG_structure_type, type->name, compileUnit, file, type->line, 0, size, alignment);
		nodes[type] = forward;
		std::vector<llvm::Metadata *> members;
		try
		{
			for (uint32_t i = 0; i < structType->SubTypeCount(); i++)
			{
				BILType *member = structType->MemberType(i);
				// Size, alignment and offset are asked only when both the struct and the member
				// have a layout. A handle member is still listed, with all three 0.
				bool memberSized = sized && HasLayout(member);
				// Names are optional and the list may be shorter than the member list: a member
				// past its end gets an empty name.
				std::string name = i < structType->memberNames.size() ? structType->memberNames[i] : std::string();
				members.push_back(builder.createMemberType(
					compileUnit, name, file, type->line, memberSized ? Bits(type->MemberSize(i)) : 0,
					memberSized ? static_cast<uint32_t>(Bits(type->MemberAlignment(i))) : 0,
					memberSized ? Bits(type->MemberOffset(i)) : 0, llvm::DINode::FlagZero, GetDIType(member)));
			}
		}
		catch (...)
		{
			/* A rejected translation: the forward declaration must not
			 * outlive it unresolved. */
			nodes.erase(type);
			// Types built in the loop, such as a pointer back to this struct, may already refer to
			// the declaration and stay cached. They are moved to an unspecified type of the same
			// name before it is deleted.
			forward->replaceAllUsesWith(builder.createUnspecifiedType(type->name));
			llvm::MDNode::deleteTemporary(forward);
			throw;
		}
		llvm::DICompositeType *complete =
			builder.createStructType(compileUnit, type->name, file, type->line, size, alignment, llvm::DINode::FlagZero,
		                             nullptr, builder.getOrCreateArray(members));
		// Hands ownership of the declaration to the builder, which redirects its uses to the
		// complete type and frees it. The entry in nodes is stale from here until the assignment
		// after the switch.
		result = builder.replaceTemporary(llvm::TempDIType(forward), complete);
		break;
	}
	case BILKindSamplerType:
		result = builder.createUnspecifiedType("sampler");
		break;
	case BILKindImageType:
		result = builder.createUnspecifiedType("image");
		break;
	case BILKindSampledImageType:
		result = builder.createUnspecifiedType("sampledimage");
		break;
	case BILKindPointerType:
	{
		const BILPointerType *pointer = static_cast<const BILPointerType *>(type);
		llvm::DIType *pointee = GetDIType(pointer->Pointee());
		uint32_t space = translator.AddressSpaceOf(pointer->storageClass);
		// Pointer width depends on the address space, so it is taken from the module's data layout
		// and not from the SPIR-V layout.
		uint64_t size = translator.llvmModule->getDataLayout().getPointerSizeInBits(space);
		result = builder.createPointerType(pointee, size, 0, space, type->name);
		break;
	}
	case BILKindFunctionType:
	{
		const BILFunctionType *function = static_cast<const BILFunctionType *>(type);
		// The first entry of a subroutine type is its return type and the parameters follow in
		// order, so the return type has to be added before the loop.
		std::vector<llvm::Metadata *> types{GetDIType(function->ReturnType())};
		for (uint32_t i = 0; i < function->ParameterCount(); i++)
		{
			types.push_back(GetDIType(function->ParameterType(i)));
		}
		result = builder.createSubroutineType(builder.getOrCreateTypeArray(types));
		break;
	}
	default:
		/* Acceleration structures and ray queries have no debug
		 * representation: they are described as opaque. */
		result = builder.createUnspecifiedType(type->name);
		break;
	}
	// For a struct this overwrites the temporary declaration stored above. The key is looked up
	// anew because the recursion may have grown the map and made the earlier iterator invalid.
	nodes[type] = result;
	return result;
}

// Creates the subprogram at the first request, attaches it to the LLVM function and caches it, so
// a function is described once however often it is asked for.
llvm::DISubprogram *BILDebugInfo::GetSubprogram(BILFunction *function)
{
	auto found = nodes.find(function);
	if (found != nodes.end())
	{
		return llvm::cast<llvm::DISubprogram>(found->second);
	}
	llvm::Function *translated = translator.GetFunction(function);
	llvm::DISubprogram::DISPFlags flags = llvm::DISubprogram::SPFlagZero;
	// Only a function with blocks is marked as a definition; one without a body stays a
	// declaration.
	if (!function->blocks.empty())
	{
		flags |= llvm::DISubprogram::SPFlagDefinition;
	}
	if (translated->hasPrivateLinkage())
	{
		flags |= llvm::DISubprogram::SPFlagLocalToUnit;
	}
	llvm::DISubroutineType *type = llvm::cast<llvm::DISubroutineType>(GetDIType(function->functionType));
	llvm::DISubprogram *subprogram = builder.createFunction(compileUnit, function->name, function->linkName, file,
	                                                        function->line, type, 0, llvm::DINode::FlagZero, flags);
	translated->setSubprogram(subprogram);
	nodes[function] = subprogram;
	return subprogram;
}

void BILDebugInfo::DescribeParameters(BILFunction *function, llvm::DISubprogram *subprogram)
{
	for (size_t i = 0; i < function->parameters.size(); i++)
	{
		BILParameter *parameter = function->parameters[i];
		// Skipping parameters already in nodes makes a repeated call harmless.
		if (nodes.count(parameter) != 0)
		{
			continue;
		}
		// Argument numbers start at 1, as LLVM keeps 0 for variables that are not arguments: index
		// 0 becomes 1. GetDIType may insert into nodes meanwhile, which is fine because references
		// to unordered_map elements survive a rehash.
		nodes[parameter] = builder.createParameterVariable(subprogram, parameter->name, static_cast<unsigned>(i + 1),
		                                                   file, parameter->line, GetDIType(parameter->GetType()));
	}
}

void BILDebugInfo::FinishSubprogram(llvm::DISubprogram *subprogram)
{
	// Settles the list of variables the subprogram retains, so its parameters have to be described
	// before this call.
	builder.finalizeSubprogram(subprogram);
}

void BILDebugInfo::Finalize()
{
	// Resolves the nodes the constructor allowed to stay open, so it belongs after the last type,
	// subprogram and parameter has been made.
	builder.finalize();
}
