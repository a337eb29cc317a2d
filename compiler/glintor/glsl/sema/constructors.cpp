/*
 * Checks the arguments of constructor calls and, when all of them are constant, replaces the call
 * with a constant. Each argument is checked for shape and type and its bytes and components are
 * added up; the finishing step then compares the sums with what the result needs and starts the
 * fold. The steps share one state record, which carries the totals, the error flag and the array
 * shape of the first argument. Argument 0 therefore has to be checked before the others, and all
 * arguments counted before the call is finished.
 */
#include "glsl/sema/constructors.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/constant_folding.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/literal_constants.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/sema/variable_use.h"
#include "glsl/version_gating.h"

// Uses double as the common form because it holds each float, int and uint exactly, so nothing is
// lost before the conversion to the target. Types without such a form give false.
static bool ReadComponent(uint32_t eBase, const void *pvSource, double *pdValue)
{
	switch (eBase)
	{
	case GLSL_TYPE_FLOAT:
	{
		float f;
		memcpy(&f, pvSource, sizeof(f));
		*pdValue = f;
		return true;
	}
	case GLSL_TYPE_DOUBLE:
		memcpy(pdValue, pvSource, sizeof(*pdValue));
		return true;
	case GLSL_TYPE_INT:
	{
		int32_t i;
		memcpy(&i, pvSource, sizeof(i));
		*pdValue = i;
		return true;
	}
	case GLSL_TYPE_UINT:
	case GLSL_TYPE_BOOL:
	{
		uint32_t u;
		memcpy(&u, pvSource, sizeof(u));
		*pdValue = eBase == GLSL_TYPE_BOOL ? (u != 0 ? 1.0 : 0.0) : u;
		return true;
	}
	default:
		return false;
	}
}

/* Truncation toward zero with NaN at 0 and saturation at the limits. */
static int64_t TruncateToRange(double dValue, double dLow, double dHigh)
{
	// Has to come first: a NaN fails both limit tests below and would reach the cast, which is
	// undefined for it.
	if (std::isnan(dValue))
	{
		return 0;
	}
	const double dTruncated = std::trunc(dValue);
	// Saturating before the cast keeps out-of-range values away from it. For a uint target -3.5
	// gives 0 and 5e9 gives 4294967295, while 3.9 passes both tests and becomes 3.
	if (dTruncated <= dLow)
	{
		return static_cast<int64_t>(dLow);
	}
	if (dTruncated >= dHigh)
	{
		return static_cast<int64_t>(dHigh);
	}
	return static_cast<int64_t>(dTruncated);
}

// Converts one component and writes 8 bytes for a double target and 4 for the others, so the
// caller must have that room. False means that one of the base types is not a number or bool.
bool ConvertComponent(uint32_t eSourceBase, const void *pvSource, uint32_t eTargetBase, void *pvTarget)
{
	const bool bSourceInteger = eSourceBase == GLSL_TYPE_INT || eSourceBase == GLSL_TYPE_UINT;
	const bool bTargetInteger = eTargetBase == GLSL_TYPE_INT || eTargetBase == GLSL_TYPE_UINT;
	// Between int and uint the bits are kept, so uint(-1) is 0xFFFFFFFF. Going through the double
	// path instead would saturate it to 0.
	if (bSourceInteger && bTargetInteger)
	{
		memcpy(pvTarget, pvSource, sizeof(uint32_t));
		return true;
	}
	double dValue;
	if (!ReadComponent(eSourceBase, pvSource, &dValue))
	{
		return false;
	}
	switch (eTargetBase)
	{
	case GLSL_TYPE_FLOAT:
	{
		// Integers beyond 24 bits are rounded here: 16777217 becomes 16777216.0.
		const float f = static_cast<float>(dValue);
		memcpy(pvTarget, &f, sizeof(f));
		return true;
	}
	case GLSL_TYPE_DOUBLE:
		memcpy(pvTarget, &dValue, sizeof(dValue));
		return true;
	case GLSL_TYPE_INT:
	{
		const int32_t i = static_cast<int32_t>(TruncateToRange(dValue, -2147483648.0, 2147483647.0));
		memcpy(pvTarget, &i, sizeof(i));
		return true;
	}
	case GLSL_TYPE_UINT:
	{
		const uint32_t u = static_cast<uint32_t>(TruncateToRange(dValue, 0.0, 4294967295.0));
		memcpy(pvTarget, &u, sizeof(u));
		return true;
	}
	case GLSL_TYPE_BOOL:
	{
		// A NaN differs from 0.0 and so converts to true.
		const uint32_t u = dValue != 0.0 ? 1u : 0u;
		memcpy(pvTarget, &u, sizeof(u));
		return true;
	}
	default:
		return false;
	}
}

static uint32_t ComponentBytes(uint32_t eBase)
{
	return eBase == GLSL_TYPE_DOUBLE ? 8u : 4u;
}

// A dimension without a positive size counts as 1, so a type that is not an array, or not sized
// yet, still gives a usable factor.
static uint32_t ArrayElementCount(const GLSLFullySpecifiedType &sType)
{
	uint32_t ui32Count = 1;
	for (uint32_t i = 0; i < sType.ui32ArrayDimensionCount; i++)
	{
		ui32Count *= sType.pi32ArraySizes[i] > 0 ? static_cast<uint32_t>(sType.pi32ArraySizes[i]) : 1u;
	}
	return ui32Count;
}

static bool IsMatrix(uint32_t eType)
{
	return eType >= GLSL_TYPE_FIRST_DMAT && eType <= GLSL_TYPE_LAST_MAT;
}

// Writes the converted arguments into a zeroed buffer, declares a constant from it and turns the
// call node into that constant. The buffer belongs to this function, so each way out after its
// allocation has to free it.
bool FoldConstructorCall(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, const GLSLCallResultSymbol *psResult,
                         const uint32_t *pui32FunctionKind, uint32_t ui32BytesSupplied, bool bBroadcast,
                         uint32_t ePrecision)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	if (psResult == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	const GLSLFullySpecifiedType &sResultType = psResult->sType;
	const uint32_t ui32ResultSize = TypeSizeInBytes(psContext, &sResultType, true);
	// The last argument may supply more than is needed, and the copy loop below does not cut it
	// short: vec3(vec2, vec2) needs 12 bytes but writes 16.
	const uint32_t ui32BufferSize = ui32BytesSupplied > ui32ResultSize ? ui32BytesSupplied : ui32ResultSize;
	uint8_t *pui8Buffer = static_cast<uint8_t *>(calloc(ui32BufferSize != 0 ? ui32BufferSize : 1u, 1));
	if (pui8Buffer == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	const bool bStruct = *pui32FunctionKind == GLSL_FUNCTION_STRUCT_CONSTRUCTOR;
	const bool bArray = sResultType.ui32ArrayDimensionCount != 0;
	const GLSLStructSymbol *psStruct = nullptr;
	// The member layout is needed only for a single struct. For an array of structs psStruct stays
	// null, and the elements are placed one after another at the running offset.
	if (bStruct && !bArray)
	{
		psStruct = static_cast<const GLSLStructSymbol *>(
			LookupSymbol(psPrivate, psTable, sResultType.ui32NamedTypeId, true, GLSL_SYMBOL_STRUCT));
		if (psStruct == nullptr)
		{
			free(pui8Buffer);
			return false;
		}
	}
	const GLSLTypeSpecifierInfo &sTarget = TypeInfo(sResultType.eTypeSpecifier);
	const uint32_t eTargetBase = sTarget.eBaseType;
	const uint32_t ui32TargetCount = sTarget.ui8ComponentCount * ArrayElementCount(sResultType);
	uint32_t ui32Offset = 0;
	uint32_t ui32Written = 0;
	bool bOk = true;
	for (uint32_t i = 0; i < psCall->ui32ChildCount && bOk; i++)
	{
		const GLSLSyntaxNode *psArgumentNode = psCall->ppsChildren[i];
		const GLSLVariableSymbol *psArgument =
			psArgumentNode != nullptr
				? static_cast<const GLSLVariableSymbol *>(
					  LookupSymbol(psPrivate, psTable, psArgumentNode->ui32SymbolId, true, GLSL_SYMBOL_VARIABLE))
				: nullptr;
		if (psArgument == nullptr)
		{
			bOk = psArgumentNode == nullptr ? CountInternalError(psPrivate) : false;
			break;
		}
		// The caller claims that all arguments are constant, so one without a value is an internal
		// error.
		if (psArgument->pvConstantValue == nullptr)
		{
			bOk = CountInternalError(psPrivate);
			break;
		}
		if (psArgument->ui32UsageFlags & 0x100u)
		{
			bOk = false;
			break;
		}
		const GLSLFullySpecifiedType &sArgumentType = psArgument->sType;
		const GLSLTypeSpecifierInfo &sSource = TypeInfo(sArgumentType.eTypeSpecifier);
		const uint8_t *pui8Source = static_cast<const uint8_t *>(psArgument->pvConstantValue);
		if (sArgumentType.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			const uint32_t ui32Size = TypeSizeInBytes(psContext, &sArgumentType, true);
			// A struct argument must match the member it fills, fit into the buffer and have all
			// its bytes. The checks stand before the copy because the bytes are taken over without
			// conversion.
			if ((psStruct != nullptr &&
			     (i >= psStruct->ui32MemberCount ||
			      !SameType(psContext, &psStruct->psMembers[i].sVariable.sType, &sArgumentType))) ||
			    ui32Offset + ui32Size > ui32BufferSize || psArgument->ui32DataSize < ui32Size)
			{
				bOk = CountInternalError(psPrivate);
				break;
			}
			// In a struct the member's own offset is used, since members need not follow each
			// other without gaps; in an array of structs the running offset is the position.
			memcpy(pui8Buffer + (psStruct != nullptr ? psStruct->psMembers[i].ui32Offset : ui32Offset), pui8Source,
			       ui32Size);
			ui32Offset += ui32Size;
			continue;
		}
		uint32_t eMemberBase = eTargetBase;
		uint32_t ui32Destination = ui32Offset;
		if (psStruct != nullptr)
		{
			if (i >= psStruct->ui32MemberCount ||
			    psStruct->psMembers[i].sVariable.sType.eTypeSpecifier != sArgumentType.eTypeSpecifier)
			{
				bOk = CountInternalError(psPrivate);
				break;
			}
			// With the member's base set to the argument's own, the shared conversion loop below
			// copies the values unchanged.
			eMemberBase = sSource.eBaseType;
			ui32Destination = psStruct->psMembers[i].ui32Offset;
		}
		const uint32_t ui32Supplied = sSource.ui8ComponentCount * ArrayElementCount(sArgumentType);
		const uint32_t ui32SourceBytes = ComponentBytes(sSource.eBaseType);
		const uint32_t ui32TargetBytes = ComponentBytes(eMemberBase);
		// Checked once for the whole argument, so the loops below can read the source without a
		// test per component.
		if (psArgument->ui32DataSize < ui32Supplied * ui32SourceBytes)
		{
			bOk = CountInternalError(psPrivate);
			break;
		}
		if (!bBroadcast && psStruct == nullptr && IsMatrix(sResultType.eTypeSpecifier) &&
		    IsMatrix(sArgumentType.eTypeSpecifier) && ui32Supplied != ui32TargetCount)
		{
			/* Matrix from matrix: the identity, overwritten where the argument reaches. */
			const uint32_t C = sTarget.ui8ColumnCount, R = sTarget.ui8Shape;
			const uint32_t AC = sSource.ui8ColumnCount, AR = sSource.ui8Shape;
			const double dOne = 1.0, dZero = 0.0;
			// For mat3(mat2), columns and rows 0 and 1 come from the argument, position (2, 2)
			// becomes 1 and the remaining places become 0.
			for (uint32_t c = 0; c < C && bOk; c++)
			{
				for (uint32_t r = 0; r < R && bOk; r++)
				{
					uint8_t *pui8Out = pui8Buffer + ui32Destination + (c * R + r) * ui32TargetBytes;
					if (c < AC && r < AR)
					{
						// Source and target have different column lengths, so each uses its own:
						// column 1, row 0 is component 2 in a mat2 but component 3 in a mat3.
						bOk = ConvertComponent(sSource.eBaseType, pui8Source + (c * AR + r) * ui32SourceBytes,
						                       eMemberBase, pui8Out);
					}
					else
					{
						bOk = ConvertComponent(GLSL_TYPE_DOUBLE, c == r ? &dOne : &dZero, eMemberBase, pui8Out);
					}
				}
			}
			ui32Offset += C * R * ui32TargetBytes;
			continue;
		}
		if (bBroadcast && IsMatrix(sResultType.eTypeSpecifier))
		{
			const double dZero = 0.0;
			// A single value goes on the diagonal with zeros elsewhere, so mat2(3.0) is 3, 0, 0,
			// 3. Filling all components, as the vector path does, would give a different matrix.
			for (uint32_t c = 0; c < sTarget.ui8ColumnCount && bOk; c++)
			{
				for (uint32_t r = 0; r < sTarget.ui8Shape && bOk; r++)
				{
					uint8_t *pui8Out = pui8Buffer + (c * sTarget.ui8Shape + r) * ui32TargetBytes;
					bOk = r == c ? ConvertComponent(sSource.eBaseType, pui8Source, eMemberBase, pui8Out)
					             : ConvertComponent(GLSL_TYPE_DOUBLE, &dZero, eMemberBase, pui8Out);
				}
			}
			ui32Written = ui32TargetCount;
			continue;
		}
		// A broadcast fills the whole result from one source component, so vec3(1.0) runs three
		// times and reads offset 0 each time.
		const uint32_t ui32Count = bBroadcast ? ui32TargetCount : ui32Supplied;
		for (uint32_t k = 0; k < ui32Count && bOk; k++)
		{
			const uint32_t ui32Target = ui32Destination + k * ui32TargetBytes;
			// Guards the write for arguments that together need more room than the buffer was
			// given.
			if (ui32Target + ui32TargetBytes > ui32BufferSize)
			{
				bOk = CountInternalError(psPrivate);
				break;
			}
			bOk = ConvertComponent(sSource.eBaseType, pui8Source + (bBroadcast ? 0 : k * ui32SourceBytes), eMemberBase,
			                       pui8Buffer + ui32Target);
			if (!bOk)
			{
				CountInternalError(psPrivate);
			}
		}
		ui32Offset += ui32Count * ui32TargetBytes;
		ui32Written += ui32Count;
	}
	if (!bOk)
	{
		free(pui8Buffer);
		return false;
	}

	GLSLVariableSymbol sConstant;
	InitConstantRecord(&sConstant, sResultType);
	// Only basic constructors take the precision passed in; struct constructors keep what the
	// result type already carries.
	if (*pui32FunctionKind == GLSL_FUNCTION_CONSTRUCTOR)
	{
		sConstant.sType.ePrecision = ePrecision;
	}
	if (bArray)
	{
		sConstant.eArrayState = GLSL_ARRAY_STATE_SIZED;
		sConstant.i32OuterArraySize = sResultType.pi32ArraySizes[0];
	}
	sConstant.ui32DataSize = ui32BufferSize;
	sConstant.pvConstantValue = pui8Buffer;
	uint32_t ui32Id = 0;
	bool bMade;
	// A float or int scalar is interned as a literal, like the results of operator folds. The
	// other types are declared under a name made from their type.
	if (!bArray && sResultType.eTypeSpecifier == GLSL_TYPE_FLOAT)
	{
		float f;
		memcpy(&f, pui8Buffer, sizeof(f));
		bMade = DeclareFloatConstant(psPrivate, psTable, ePrecision, &ui32Id, f);
	}
	else if (!bArray && sResultType.eTypeSpecifier == GLSL_TYPE_INT)
	{
		int32_t i;
		memcpy(&i, pui8Buffer, sizeof(i));
		bMade = DeclareIntConstant(psPrivate, psTable, i, ePrecision, &ui32Id);
	}
	else
	{
		char acName[256];
		ResultTempName(psContext, acName, sizeof(acName), sResultType.eTypeSpecifier, sResultType.ui32NamedTypeId);
		bMade = DeclareVariableSymbol(psPrivate, psTable, acName, &sConstant, false, &ui32Id);
	}
	// The symbol has been declared by now, so the buffer is released whether or not that
	// succeeded.
	free(pui8Buffer);
	if (!bMade)
	{
		return CountInternalError(psPrivate);
	}
	(void)ui32Written;
	// Declaration lists found under the arguments are taken out before the call turns into a
	// constant and are attached to it afterwards; otherwise they would be lost with the arguments.
	GLSLSyntaxNode *psDeclarations = CollectDeclarationLists(psContext, &psCall->ui32ChildCount, &psCall->ppsChildren);
	if (!ReplaceWithConstant(psContext, psCall, ui32Id, false))
	{
		return CountInternalError(psPrivate);
	}
	if (psDeclarations != nullptr)
	{
		AddChildNode(psPrivate, psCall, psDeclarations);
	}
	return true;
}

/* The argument's type as the call sees it; false after an internal error. */
static bool ArgumentType(GLSLParseContext *psContext, const GLSLSyntaxNode *psCall, uint32_t ui32Argument,
                         GLSLFullySpecifiedType *psType, uint32_t *peArrayState)
{
	const GLSLSyntaxNode *psArgument =
		ui32Argument < psCall->ui32ChildCount ? psCall->ppsChildren[ui32Argument] : nullptr;
	// A child that is already an error node gives false without a further message.
	if (psArgument == nullptr || psArgument->eKind == GLSL_NODE_ERROR)
	{
		return false;
	}
	return GetSymbolTypeInfo(ParsePrivateState(psContext), psContext->psProgramTable, psArgument->ui32SymbolId,
	                         psContext->eShaderStage, psType, nullptr, nullptr, peArrayState, nullptr);
}

// Reports the message, marks the state so that no fold follows, and returns 0 for the caller to
// pass on. A format that uses fewer than three numbers ignores the rest.
static uint32_t ConstructorError(GLSLParseContext *psContext, const GLSLSyntaxNode *psCall,
                                 GLSLConstructorState *psState, const char *pszFormat, int32_t i32A = 0,
                                 int32_t i32B = 0, int32_t i32C = 0)
{
	ReportNodeError(ParseMessageList(psContext), psCall, pszFormat, i32A, i32B, i32C);
	psState->bError = true;
	return 0;
}

/* The first argument decides the array shape of the elements; the others
 * must repeat it. */
static uint32_t CheckArrayShape(GLSLParseContext *psContext, const GLSLSyntaxNode *psCall,
                                GLSLCallResultSymbol *psResult, uint32_t ui32Argument,
                                const GLSLFullySpecifiedType &sArgument, GLSLConstructorState *psState)
{
	GLSLFullySpecifiedType &sResult = psResult->sType;
	if (ui32Argument == 0)
	{
		// The elements of an array of arrays are arrays themselves: for float[2][3] each argument
		// must have one dimension of size 3, that is, the result's dimensions without the
		// outermost.
		if (sResult.ui32ArrayDimensionCount >= 2)
		{
			const uint32_t ui32Required = sResult.ui32ArrayDimensionCount - 1u;
			if (sArgument.ui32ArrayDimensionCount != ui32Required)
			{
				return ConstructorError(psContext, psCall, psState,
				                        "'constructor' : parameter must be an array of dimension %d\n",
				                        static_cast<int32_t>(ui32Required));
			}
			for (uint32_t i = 0; i < ui32Required; i++)
			{
				// A size of -1 is still open and accepts any argument size. The size found is then
				// written into the result, so float[][] gets its inner dimension from the first
				// argument.
				const int32_t i32Expected = sResult.pi32ArraySizes[i + 1];
				if (i32Expected != -1 && i32Expected != sArgument.pi32ArraySizes[i])
				{
					return ConstructorError(
						psContext, psCall, psState,
						"'constructor' : parameter mismatch in array size in dimension %d, expected %d, but is %d\n",
						static_cast<int32_t>(i), i32Expected, sArgument.pi32ArraySizes[i]);
				}
				sResult.pi32ArraySizes[i + 1] = sArgument.pi32ArraySizes[i];
			}
		}
		else if (sArgument.ui32ArrayDimensionCount != 0)
		{
			return ConstructorError(psContext, psCall, psState, "'constructor' : parameter cannot be an array\n");
		}
		psState->ui32FirstDimensionCount = sArgument.ui32ArrayDimensionCount;
		// Only the pointer is kept, so the sizes of the first argument must stay in place until
		// the last one has been checked.
		psState->pi32FirstSizes = sArgument.pi32ArraySizes;
		return 1;
	}
	// Arguments that are not arrays pass as well: both counts are 0 and the loop below does not
	// run.
	if (sArgument.ui32ArrayDimensionCount != psState->ui32FirstDimensionCount)
	{
		return ConstructorError(psContext, psCall, psState,
		                        "'constructor' : parameters have different array dimension\n");
	}
	for (uint32_t i = 0; i < sArgument.ui32ArrayDimensionCount; i++)
	{
		if (sArgument.pi32ArraySizes[i] != psState->pi32FirstSizes[i])
		{
			return ConstructorError(psContext, psCall, psState,
			                        "'constructor' : parameters have different array size in dimension %d\n",
			                        static_cast<int32_t>(i));
		}
	}
	return 1;
}

/* A basic-type constructor converts the values itself, except between
 * double and the 32-bit types, whose argument is converted first. */
static uint32_t CheckBasicArgument(GLSLParseContext *psContext, GLSLSyntaxNode *psCall,
                                   const GLSLCallResultSymbol *psResult, uint32_t ui32Argument,
                                   const GLSLFullySpecifiedType &sArgument, uint32_t ePrecision,
                                   GLSLConstructorState *psState)
{
	const uint32_t eArgument = sArgument.eTypeSpecifier, eResult = psResult->sType.eTypeSpecifier;
	if ((eArgument >= GLSL_TYPE_FIRST_SAMPLER && eArgument <= GLSL_TYPE_LAST_SAMPLER) ||
	    (eArgument >= GLSL_TYPE_FIRST_IMAGE && eArgument <= GLSL_TYPE_LAST_IMAGE))
	{
		return ConstructorError(psContext, psCall, psState, "'constructor' : cannot convert a sampler\n");
	}
	if (eArgument == GLSL_TYPE_STRUCT)
	{
		return ConstructorError(psContext, psCall, psState, "'constructor' : cannot convert a structure\n");
	}
	/* An array's elements are its arguments: each has the element type or
	 * converts to it implicitly (bool converts to nothing). */
	if (psResult->sType.ui32ArrayDimensionCount != 0 && eArgument != eResult &&
	    !CanConvertType(eArgument, eResult, ImplicitConversionMask(psContext)))
	{
		char acArgument[GLSL_TYPE_TEXT_SIZE], acElement[GLSL_TYPE_TEXT_SIZE];
		GLSLFullySpecifiedType sElement{};
		sElement.eStorageQualifier = GLSL_STORAGE_NONE;
		sElement.eTypeSpecifier = eResult;
		WriteTypeText(sArgument, acArgument);
		WriteTypeText(sElement, acElement);
		ReportNodeError(ParseMessageList(psContext), psCall->ppsChildren[ui32Argument],
		                "'constructor' : Cannot convert parameter %d from '%s' to '%s'\n",
		                static_cast<int32_t>(ui32Argument + 1), acArgument, acElement);
		psState->bError = true;
		return 0;
	}
	if (IsMatrix(eArgument) && IsMatrix(eResult) && psResult->sType.ui32ArrayDimensionCount == 0)
	{
		// A missing version is reported but does not end the check, so the remaining problems of
		// the call are still found.
		ReportVersionRequirement(psContext, psCall->psToken,
		                         VersionRowWord(psContext->psCompilerContext->eLanguage, GLSL_ROW_MATRIX_FROM_MATRIX),
		                         "constructing matrices from other matrices\n", nullptr);
		if (psCall->ui32ChildCount > 1)
		{
			return ConstructorError(
				psContext, psCall, psState,
				"'constructor' : only a single matrix should be supplied when constructing matrix from matrix\n");
		}
		// Lets FinishConstructorCall accept a small argument: mat3(mat2) supplies 16 of 36 bytes,
		// and the fold completes the rest from the identity.
		psState->bMatrixFromMatrix = true;
	}
	const GLSLTypeSpecifierInfo &sInfo = TypeInfo(eArgument);
	if (sInfo.ui8Arithmetic != 0)
	{
		const uint32_t eArgumentBase = sInfo.eBaseType, eResultBase = TypeInfo(eResult).eBaseType;
		uint32_t eTarget = eArgument;
		if (eResultBase == GLSL_TYPE_DOUBLE && eArgumentBase != GLSL_TYPE_DOUBLE)
		{
			// The shape is kept while the base changes. Matrices move by the fixed distance
			// between the two matrix groups; vectors keep their distance from the base type, so
			// ivec3, two above int, becomes dvec3, two above double.
			eTarget = IsMatrix(eArgument) ? eArgument - (GLSL_TYPE_FIRST_MAT - GLSL_TYPE_FIRST_DMAT)
			                              : eArgument - eArgumentBase + GLSL_TYPE_DOUBLE;
		}
		else if (eArgumentBase == GLSL_TYPE_DOUBLE && eResultBase != GLSL_TYPE_DOUBLE)
		{
			eTarget = IsMatrix(eArgument) ? eArgument + (GLSL_TYPE_FIRST_MAT - GLSL_TYPE_FIRST_DMAT)
			                              : eArgument - GLSL_TYPE_DOUBLE + eResultBase;
		}
		// A conversion is also inserted when just the precision differs. GLSL_TYPE_INVALID then
		// says that the type stays as it is.
		if (eTarget != eArgument || (ePrecision != 0 && sArgument.ePrecision != ePrecision))
		{
			InsertConversion(psContext, psCall, ui32Argument, ePrecision != 0 ? ePrecision : sArgument.ePrecision,
			                 eTarget != eArgument ? eTarget : GLSL_TYPE_INVALID);
		}
	}
	MarkVariableUse(psContext, psCall->ppsChildren[ui32Argument], GLSL_USE_MODE_READ);
	return 1;
}

// Returns 0 after a reported mismatch. An argument whose type cannot be read gives 1 with the
// error flag set, so the remaining arguments can still be checked but nothing is folded.
uint32_t CheckConstructorArgument(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, GLSLCallResultSymbol *psResult,
                                  const GLSLFunctionSymbol *psFunction, uint32_t ui32Argument, uint32_t ePrecision,
                                  GLSLConstructorState *psState)
{
	GLSLFullySpecifiedType sArgument{};
	uint32_t eArrayState = 0;
	if (!ArgumentType(psContext, psCall, ui32Argument, &sArgument, &eArrayState))
	{
		psState->bError = true;
		return 1;
	}
	// The members of a single struct have types of their own, so its arguments need not share one
	// array shape. An array of structs does need that check.
	const bool bPlainStruct =
		psFunction->eClass == GLSL_FUNCTION_STRUCT_CONSTRUCTOR && psResult->sType.ui32ArrayDimensionCount == 0;
	if (!bPlainStruct && !CheckArrayShape(psContext, psCall, psResult, ui32Argument, sArgument, psState))
	{
		return 0;
	}
	if (psFunction->eClass != GLSL_FUNCTION_CONSTRUCTOR)
	{
		return 1;
	}
	return CheckBasicArgument(psContext, psCall, psResult, ui32Argument, sArgument, ePrecision, psState);
}

uint32_t CountConstructorArgument(GLSLParseContext *psContext, GLSLSyntaxNode *psCall,
                                  const GLSLCallResultSymbol *psResult, uint32_t ui32Argument,
                                  GLSLConstructorState *psState)
{
	// An argument is refused if the result was already full before it. vec2(1.0, 2.0, 3.0) fails
	// at the third, with 8 of 8 bytes present, while vec3(vec2, vec2) passes because 8 of 12 were.
	// An array without a size grows with its arguments and has no such limit.
	if (psResult->eArrayState != GLSL_ARRAY_STATE_IMPLICIT &&
	    psState->ui32BytesSupplied >= TypeSizeInBytes(psContext, &psResult->sType, true))
	{
		return ConstructorError(psContext, psCall, psState, "'constructor' : too many arguments\n");
	}
	GLSLFullySpecifiedType sArgument{};
	uint32_t eArrayState = 0;
	if (!ArgumentType(psContext, psCall, ui32Argument, &sArgument, &eArrayState))
	{
		psState->bError = true;
		return 1;
	}
	// Bytes decide whether the result is filled, while components tell a lone scalar from a short
	// list.
	psState->ui32BytesSupplied += TypeSizeInBytes(psContext, &sArgument, true);
	psState->ui32ComponentsSupplied +=
		TypeInfo(sArgument.eTypeSpecifier).ui8ComponentCount * ArrayElementCount(sArgument);
	return 1;
}

// Settles the size of an unsized array, decides whether the data is enough or is one value to
// spread, and folds the call if it can. It returns 1 even when too little data was reported, with
// the error recorded in the state.
uint32_t FinishConstructorCall(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, GLSLCallResultSymbol *psResult,
                               const GLSLFunctionSymbol *psFunction, bool bAllConstant, GLSLConstructorState *psState)
{
	GLSLFullySpecifiedType &sResult = psResult->sType;
	bool bBroadcast = false;
	if (psResult->eArrayState == GLSL_ARRAY_STATE_IMPLICIT)
	{
		psResult->eArrayState = GLSL_ARRAY_STATE_SIZED;
		// The argument count is the outer size: float[](1.0, 2.0, 3.0) becomes float[3].
		sResult.pi32ArraySizes[0] = static_cast<int32_t>(psCall->ui32ChildCount);
		for (uint32_t i = 0; i < sResult.ui32ArrayDimensionCount; i++)
		{
			// Catches a call without arguments, which leaves the outer size at 0, and inner
			// dimensions that no argument has settled.
			if (sResult.pi32ArraySizes[i] <= 0)
			{
				return ConstructorError(psContext, psCall, psState,
				                        "'constructor' : array size for dimension %d cannot be established through "
				                        "constructor\n",
				                        static_cast<int32_t>(i));
			}
		}
	}
	else
	{
		const uint32_t ui32Needed = TypeSizeInBytes(psContext, &sResult, true);
		// A result of size zero built from no arguments has nothing that could vary, so it counts
		// as constant.
		if (psCall->ui32ChildCount == 0 && ui32Needed == 0)
		{
			bAllConstant = true;
		}
		else if (psState->ui32BytesSupplied < ui32Needed)
		{
			// One component for a larger result is spread over it: vec3(1.0) supplies 4 of 12
			// bytes. A plain float(1.0) is already full and takes the ordinary path.
			if (psCall->ui32ChildCount != 0 && psState->ui32ComponentsSupplied == 1)
			{
				bBroadcast = true;
			}
			else if (!psState->bMatrixFromMatrix)
			{
				ReportNodeError(ParseMessageList(psContext), psCall,
				                "'constructor' : not enough data provided for construction\n");
				psState->bError = true;
			}
		}
	}
	// After an error or with a varying argument the call node stays as it is, and that is not a
	// failure of this step.
	if (psState->bError || !bAllConstant)
	{
		return 1;
	}
	const uint32_t eKind = psFunction->eClass;
	return FoldConstructorCall(psContext, psCall, psResult, &eKind, psState->ui32BytesSupplied, bBroadcast,
	                           sResult.ePrecision)
	           ? 1u
	           : 0u;
}
