/*
 * CheckInitializerList: a brace initialiser list is checked against the
 * declared type, element by element (nested lists against the element,
 * column or member type), and then becomes a constructor call of that
 * type, so the rest of the front end sees only constructors.
 */
#include "glsl/sema/constructors.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/expression_checks.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"

static bool IsMatrixType(uint32_t eType)
{
	// The test relies on the double and single precision matrix codes forming one unbroken run of
	// values, so a type code added inside that run would count as a matrix here.
	return eType >= GLSL_TYPE_FIRST_DMAT && eType <= GLSL_TYPE_LAST_MAT;
}

static bool IsVectorType(uint32_t eType)
{
	return eType >= GLSL_TYPE_DOUBLE && eType <= GLSL_TYPE_BVEC4 && TypeInfo(eType).ui8Shape == 1;
}

/* The struct's source name: its internal name up to the first '@'. */
static std::string StructName(GLSLParseContext *psContext, uint32_t ui32StructId)
{
	const char *pszName = GetSymbolNameById(psContext->psProgramTable, ui32StructId);
	std::string sName = pszName != nullptr ? pszName : "";
	// With no '@' in the name, find gives npos and substr keeps the whole string. An id without a
	// name yields an empty string rather than a null pointer.
	return sName.substr(0, sName.find('@'));
}

// The result is a constant false, so a caller can report, mark the node and leave in one return
// statement. The error kind also makes ElementType refuse this node if an outer check looks at it.
static bool ListError(GLSLParseContext *psContext, GLSLSyntaxNode *psList, const char *pszFormat, int32_t i32A,
                      int32_t i32B)
{
	ReportNodeError(ParseMessageList(psContext), psList, pszFormat, i32A, i32B);
	psList->eKind = GLSL_NODE_ERROR;
	return false;
}

static bool ElementError(GLSLParseContext *psContext, GLSLSyntaxNode *psList, const char *pszFormat, uint32_t i,
                         const char *pszType)
{
	ReportNodeError(ParseMessageList(psContext), psList, pszFormat, static_cast<int32_t>(i), pszType);
	psList->eKind = GLSL_NODE_ERROR;
	return false;
}

// Reads the type through the symbol attached to the node, so the element must have been checked
// before. A null or error node gives false and leaves *psType as the caller set it.
static bool ElementType(GLSLParseContext *psContext, const GLSLSyntaxNode *psElement, GLSLFullySpecifiedType *psType)
{
	return psElement != nullptr && psElement->eKind != GLSL_NODE_ERROR &&
	       GetSymbolTypeInfo(ParsePrivateState(psContext), psContext->psProgramTable, psElement->ui32SymbolId,
	                         psContext->eShaderStage, psType, nullptr, nullptr, nullptr, nullptr);
}

/* Checks the elements; false after a message (the list is then an error node). */
static bool CheckElements(GLSLParseContext *psContext, GLSLSyntaxNode *psList, const GLSLFullySpecifiedType &sTarget,
                          const char *pszTypeName)
{
	const uint32_t ui32Count = psList->ui32ChildCount;
	const uint32_t ui32Mask = ImplicitConversionMask(psContext);
	const uint32_t eTarget = sTarget.eTypeSpecifier;
	// Arrays come first because eTypeSpecifier holds the type of the innermost element: a vec3[2]
	// would otherwise be taken for a vec3.
	if (sTarget.ui32ArrayDimensionCount != 0)
	{
		// This is a reference into the size array that the caller's type points to, so a size
		// stored here reaches the caller although sTarget is const.
		int32_t &i32Outer = sTarget.pi32ArraySizes[0];
		if (i32Outer > 0 && static_cast<uint32_t>(i32Outer) != ui32Count)
		{
			return ListError(psContext, psList, "'initializer list' : expected %d elements but given %d\n", i32Outer,
			                 static_cast<int32_t>(ui32Count));
		}
		if (i32Outer <= 0)
		{
			// An unsized dimension takes its size from the list. For float a[][] = {{1, 2}, {3,
			// 4}} the outer size becomes 2, the first nested list sets the inner size to 2, and
			// the second one must then match it.
			i32Outer = static_cast<int32_t>(ui32Count);
		}
		GLSLFullySpecifiedType sElement = sTarget;
		sElement.ui32ArrayDimensionCount--;
		// The element type drops the outermost dimension by pointing one entry further into the
		// same size array, which is how sizes found by nested lists are shared between siblings.
		sElement.pi32ArraySizes = sElement.ui32ArrayDimensionCount != 0 ? sTarget.pi32ArraySizes + 1 : nullptr;
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			GLSLSyntaxNode *psElement = psList->ppsChildren[i];
			if (psElement != nullptr && psElement->eKind == GLSL_NODE_INITIALISER_LIST)
			{
				if (!CheckInitializerList(psContext, psElement, &sElement))
				{
					psList->eKind = GLSL_NODE_ERROR;
					return false;
				}
				continue;
			}
			GLSLFullySpecifiedType sType{};
			// ElementType has to stay first: it fills sType, which the later tests read. The
			// struct test is needed because two different structs share the code GLSL_TYPE_STRUCT.
			bool bFits = ElementType(psContext, psElement, &sType) &&
			             sType.ui32ArrayDimensionCount == sElement.ui32ArrayDimensionCount &&
			             (eTarget != GLSL_TYPE_STRUCT || SameStructType(psContext, &sType, &sElement)) &&
			             (sType.eTypeSpecifier == eTarget || CanConvertType(sType.eTypeSpecifier, eTarget, ui32Mask));
			// The sizes are compared after the dimension counts are known to be equal, so the
			// index stays inside both arrays.
			for (uint32_t d = 0; bFits && d < sElement.ui32ArrayDimensionCount; d++)
			{
				bFits = sType.pi32ArraySizes[d] == sElement.pi32ArraySizes[d];
			}
			if (!bFits)
			{
				return ElementError(psContext, psList,
				                    "'initializer list' : element %d must be convertible to type '%s'\n", i,
				                    pszTypeName);
			}
		}
		return true;
	}
	const GLSLTypeSpecifierInfo &sInfo = TypeInfo(eTarget);
	if (IsVectorType(eTarget))
	{
		// For a vector the column count is the number of components, so a vec3 takes exactly three
		// elements; a list never fills the rest or repeats a value.
		if (ui32Count != sInfo.ui8ColumnCount)
		{
			return ListError(psContext, psList, "'initializer list' : expected %d elements but given %d\n",
			                 sInfo.ui8ColumnCount, static_cast<int32_t>(ui32Count));
		}
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			GLSLFullySpecifiedType sType{};
			const GLSLSyntaxNode *psElement = psList->ppsChildren[i];
			// A nested list is refused here because a vector component is a scalar and has nothing
			// to take apart.
			if (psElement == nullptr || psElement->eKind == GLSL_NODE_INITIALISER_LIST ||
			    !ElementType(psContext, psElement, &sType) || sType.ui32ArrayDimensionCount != 0 ||
			    !(sType.eTypeSpecifier == sInfo.eBaseType ||
			      CanConvertType(sType.eTypeSpecifier, sInfo.eBaseType, ui32Mask)))
			{
				return ElementError(psContext, psList,
				                    "'initializer list' : element %d must be convertible to type '%s'\n", i,
				                    TypeInfo(sInfo.eBaseType).pszName);
			}
		}
		return true;
	}
	if (IsMatrixType(eTarget))
	{
		if (ui32Count != sInfo.ui8RowCount)
		{
			return ListError(psContext, psList, "'initializer list' : expected %d elements but given %d\n",
			                 sInfo.ui8RowCount, static_cast<int32_t>(ui32Count));
		}
		GLSLFullySpecifiedType sColumn = sTarget;
		// Steps from the scalar code to the vector code, relying on a scalar and its vectors
		// having consecutive codes. With base float and shape 3 this is GLSL_TYPE_FLOAT + 2, the
		// vec3 code.
		sColumn.eTypeSpecifier = sInfo.eBaseType + sInfo.ui8Shape - 1u;
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			GLSLSyntaxNode *psElement = psList->ppsChildren[i];
			if (psElement != nullptr && psElement->eKind == GLSL_NODE_INITIALISER_LIST &&
			    !CheckInitializerList(psContext, psElement, &sColumn))
			{
				psList->eKind = GLSL_NODE_ERROR;
				return false;
			}
		}
		return true;
	}
	if (eTarget == GLSL_TYPE_STRUCT)
	{
		const GLSLStructSymbol *psStruct =
			static_cast<const GLSLStructSymbol *>(LookupSymbol(ParsePrivateState(psContext), psContext->psProgramTable,
		                                                       sTarget.ui32NamedTypeId, true, GLSL_SYMBOL_STRUCT));
		if (psStruct == nullptr)
		{
			psList->eKind = GLSL_NODE_ERROR;
			return CountInternalError(ParsePrivateState(psContext));
		}
		if (ui32Count != psStruct->ui32MemberCount)
		{
			return ListError(psContext, psList, "'initializer list' : expected %d elements but given %d\n",
			                 static_cast<int32_t>(psStruct->ui32MemberCount), static_cast<int32_t>(ui32Count));
		}
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			GLSLSyntaxNode *psElement = psList->ppsChildren[i];
			// Elements are matched to members by position, in the order of declaration; the count
			// test above keeps the index inside psMembers.
			const GLSLFullySpecifiedType &sMember = psStruct->psMembers[i].sVariable.sType;
			if (psElement != nullptr && psElement->eKind == GLSL_NODE_INITIALISER_LIST)
			{
				if (!CheckInitializerList(psContext, psElement, &sMember))
				{
					psList->eKind = GLSL_NODE_ERROR;
					return false;
				}
				continue;
			}
			GLSLFullySpecifiedType sType{};
			if (!ElementType(psContext, psElement, &sType) ||
			    !(sType.eTypeSpecifier == sMember.eTypeSpecifier ||
			      CanConvertType(sType.eTypeSpecifier, sMember.eTypeSpecifier, ui32Mask)))
			{
				char acText[GLSL_TYPE_TEXT_SIZE];
				// A copy is edited so that the message shows the bare type, without the member's
				// storage qualifier or parameter direction, and the struct symbol stays unchanged.
				GLSLFullySpecifiedType sText = sMember;
				sText.eStorageQualifier = GLSL_STORAGE_NONE;
				sText.eParameterDirection = 0;
				WriteTypeText(sText, acText);
				return ElementError(psContext, psList,
				                    "'initializer list' : member %d must be convertible to type '%s'\n", i, acText);
			}
		}
		return true;
	}
	// Reached by types that are neither array, vector, matrix nor struct, such as samplers.
	ReportNodeError(ParseMessageList(psContext), psList, "'initializer list' : cannot be used for type '%s'.\n",
	                pszTypeName);
	psList->eKind = GLSL_NODE_ERROR;
	return false;
}

// Works with CheckElements by mutual recursion: nested lists have become constructor calls before
// the list around them is converted. On true, psList is a checked call node, and unsized
// dimensions of *psType may have received their sizes.
bool CheckInitializerList(GLSLParseContext *psContext, GLSLSyntaxNode *psList, const GLSLFullySpecifiedType *psType)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	if (psList == nullptr || psType == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	// For an array this is the name of the element type, so a float[3] list looks up the
	// constructor of float and gets its array shape from sResult.sType below.
	const std::string sTypeName = psType->eTypeSpecifier == GLSL_TYPE_STRUCT
	                                  ? StructName(psContext, psType->ui32NamedTypeId)
	                                  : TypeInfo(psType->eTypeSpecifier).pszName;
	if (!CheckElements(psContext, psList, *psType, sTypeName.c_str()))
	{
		return false;
	}
	const std::string sConstructor = "@constructor@" + sTypeName;
	uint32_t ui32Constructor = 0;
	// For a struct Light this finds "@constructor@Light", the name under which
	// DeclareStructConstructor registers the function.
	if (FindSymbolByName(psContext->psProgramTable, sConstructor.c_str(), &ui32Constructor, false) == nullptr)
	{
		psList->eKind = GLSL_NODE_ERROR;
		return CountInternalError(psPrivate);
	}
	// The node is changed in place and keeps its children, which now serve as the call's
	// arguments. This must come before CheckSyntaxNode, which should see a call.
	psList->eKind = GLSL_NODE_CALL;
	GLSLCallResultSymbol sResult{};
	sResult.eKind = GLSL_SYMBOL_CALL_RESULT;
	sResult.sType = *psType;
	if (psType->eStorageQualifier == GLSL_STORAGE_UNIFORM)
	{
		// The result of a constructor is a value and not uniform storage, so the initialiser of a
		// uniform is typed as a constant.
		sResult.sType.eStorageQualifier = GLSL_STORAGE_CONST;
	}
	sResult.ui32FunctionId = ui32Constructor;
	sResult.ui32LoopDepth = psContext->ui32LoopDepth;
	sResult.ui32SelectionDepth = psContext->ui32SelectionDepth;
	// Read after CheckElements, which may have filled in the outer size: an array declared without
	// a size but given three elements is recorded as sized.
	sResult.eArrayState = psType->ui32ArrayDimensionCount == 0 ? GLSL_ARRAY_STATE_NONE
	                      : psType->pi32ArraySizes[0] > 0      ? GLSL_ARRAY_STATE_SIZED
	                                                           : GLSL_ARRAY_STATE_IMPLICIT;
	char acName[512];
	// The counter at the end of the name tells apart the results of several calls to the same
	// constructor.
	snprintf(acName, sizeof(acName), "@function_call_%s_%s_%s@%u", "", sConstructor.c_str(), sTypeName.c_str(),
	         psContext->ui32ResultCounter++);
	if (!AddCallResultSymbol(psPrivate, psContext->psProgramTable, acName, &sResult, &psList->ui32SymbolId))
	{
		psList->eKind = GLSL_NODE_ERROR;
		return false;
	}
	/* Struct lists are checked too: otherwise their members would never be
	 * converted, and a const struct initialised by a list never folds. */
	CheckSyntaxNode(psContext, psList, false);
	// CheckSyntaxNode reports through the node, so its kind is read again instead of assuming that
	// the call was accepted.
	return psList->eKind != GLSL_NODE_ERROR;
}
