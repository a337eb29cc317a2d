/*
 * Type constructors of scalars and vectors from translated arguments. What
 * is built so far is the part the expressions need: a vector made of one
 * scalar of its own base type (the boolean vector a ?: between vectors
 * selects with) and a value of the target type passed through. Constructors
 * that convert or gather components come with the call translation; until
 * then they fail the compile with an internal error.
 */
#include <llvm/IR/Constants.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/precision_builder.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/sema/types.h"

llvm::Value *BuildTypeConstructor(GLSLTypeConverter &converter, uint32_t targetType,
                                  llvm::ArrayRef<uint32_t> argumentTypes, llvm::Module &, PrecisionIRBuilder &builder,
                                  llvm::ArrayRef<llvm::Value *> argumentValues)
{
	const GLSLTypeSpecifierInfo &target = TypeInfo(targetType);
	if (argumentTypes.size() == 1 && argumentValues.size() == 1 && argumentValues[0] != nullptr &&
	    targetType <= GLSL_TYPE_BVEC4 && TypeInfo(argumentTypes[0]).eBaseType == target.eBaseType)
	{
		const GLSLTypeSpecifierInfo &argument = TypeInfo(argumentTypes[0]);
		if (argument.ui8ComponentCount == target.ui8ComponentCount)
		{
			return argumentValues[0];
		}
		if (argument.ui8ComponentCount == 1 && target.ui8Shape == 1)
		{
			return SplatScalar(builder, argumentValues[0], target.ui8ComponentCount);
		}
	}
	ReportErrorNoLocation(CompileMessageList(converter.privateState),
	                      "internal error: type constructors that convert or gather components are not built yet");
	CountInternalError(converter.privateState);
	return nullptr;
}
