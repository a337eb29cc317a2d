/*
 * CheckSyntaxNode for the operators and assignments, with the closing steps
 * every checked node shares: known constant values, the result precision,
 * folding, write bookkeeping and the result temporary. The check is one
 * bottom-up pass: a node is typed once, when the grammar action builds it,
 * and later nodes read only its result symbol.
 */
#include "glsl/sema/expression_checks.h"

#include <cstdint>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/call_checks.h"
#include "glsl/sema/constant_folding.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/node_check.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/sema/variable_use.h"
#include "glsl/version_gating.h"

// Start value of the usage flags for each checked result. BeginNodeCheck stores it in sResult, and
// CloseCheckedNode passes it on when it declares the result temporary.
#define GLSL_USAGE_NEW_RESULT         0x41u
// Set by RecordWrite on a variable whose initialiser was rejected, in addition to the ordinary
// written flag.
#define GLSL_USAGE_FAILED_INITIALISER 0x100u
// Marks an array that a non-constant index has selected from. SizeRunTimeArray stops taking a size
// from constant indices once this is set, so the flag has to stay on for the rest of the shader.
#define GLSL_USAGE_VARIABLE_INDEX     0x20u

/* Built-in variable ids the checks name. */
static const uint32_t kBuiltInTexCoord = 65;
// Carried from operand to result by TakeQualifiers, so a write through a member or an element
// still sees the flag of the variable underneath. CheckAssignment tests it for plain assignment
// and CheckSyntaxNode for the other writing kinds.
#define GLSL_MEMORY_READONLY          0x08u
#define GLSL_MEMORY_WRITEONLY         0x10u

static GLSLMessageList *List(const NodeCheck &s)
{
	return ParseMessageList(s.psContext);
}

// The kinds that change their first child: the increments and decrements, the compound assignments
// and plain assignment. KnownConstantValues and CloseCheckedNode depend on this answer to forget
// stale constants and record writes, so a new writing operator has to fall in one of these ranges.
static bool IsWritingKind(uint32_t eKind)
{
	return eKind == GLSL_NODE_POST_INCREMENT || eKind == GLSL_NODE_POST_DECREMENT || eKind == GLSL_NODE_PRE_INCREMENT ||
	       eKind == GLSL_NODE_PRE_DECREMENT ||
	       (eKind >= GLSL_NODE_FIRST_OPERATOR_ASSIGN && eKind <= GLSL_NODE_SHIFT_RIGHT_ASSIGN) ||
	       (eKind >= GLSL_NODE_ASSIGN && eKind <= GLSL_NODE_LAST_ASSIGN);
}

// Relies on the enumeration placing the signed and unsigned scalars and vectors side by side.
// Signedness is not told apart here; callers that care compare the base types as well.
static bool IsIntegerFamily(uint32_t eType)
{
	return eType >= GLSL_TYPE_INT && eType <= GLSL_TYPE_UVEC4;
}

static bool IsIntegerScalar(uint32_t eType)
{
	return eType == GLSL_TYPE_INT || eType == GLSL_TYPE_UINT;
}

// Two ranges, because the matrices are numbered apart from the floating scalars and vectors. Both
// single and double precision types count.
static bool IsFloatingFamily(uint32_t eType)
{
	return (eType >= GLSL_TYPE_DOUBLE && eType <= GLSL_TYPE_VEC4) ||
	       (eType >= GLSL_TYPE_FIRST_DMAT && eType <= GLSL_TYPE_LAST_MAT);
}

static bool IsMatrixType(uint32_t eType)
{
	return eType >= GLSL_TYPE_FIRST_DMAT && eType <= GLSL_TYPE_LAST_MAT;
}

// Shape 0 is a scalar and shape 1 a vector; matrices have larger values, which CheckIndex uses to
// find the type of one column.
static bool IsVectorType(uint32_t eType)
{
	return eType <= GLSL_TYPE_BVEC4 && TypeInfo(eType).ui8Shape == 1;
}

static bool IsArithmetic(const OperandDescriptor &s)
{
	return TypeInfo(s.sType.eTypeSpecifier).ui8Arithmetic != 0;
}

// A const function parameter also has const storage, but its value is known only at run time, so a
// parameter direction rules it out. Where the language version says so, a sequence such as (1, 2)
// is not constant either, even though its last expression is.
bool IsConstantOperand(const NodeCheck &s, const GLSLSyntaxNode *psChild, const OperandDescriptor &sOperand)
{
	if (sOperand.sType.eStorageQualifier != GLSL_STORAGE_CONST || sOperand.sType.eParameterDirection != 0)
	{
		return false;
	}
	return !(IsVersionRowAvailable(s.psContext, GLSL_ROW_SEQUENCE_NOT_CONSTANT) && IsGroupingNode(psChild) &&
	         psChild->ui32ChildCount > 1);
}

// Fills descriptor i from the child's result symbol. It is called again whenever a child is
// replaced by a conversion or a known constant, so it resets the whole descriptor first and
// nothing of the earlier operand survives.
void ReadNodeOperand(NodeCheck &s, uint32_t i)
{
	OperandDescriptor &d = s.asOperands[i];
	d = OperandDescriptor{};
	// A placeholder keeps this state, so an operand that already failed does not also draw a
	// message about not being assignable.
	d.eLValue = GLSL_LVALUE_WRITABLE;
	const GLSLSyntaxNode *psChild = s.psNode->ppsChildren[i];
	/* A child that stands for no symbol yet (a form whose action is not
	 * built) is taken like an error child, so it causes no further message. */
	if (psChild == nullptr || psChild->eKind == GLSL_NODE_ERROR || psChild->ui32SymbolId == 0)
	{
		// An operand in error poses as a plain float. The flag and the count let the rules tell it
		// from a real float, choose a harmless result type and keep the node from being folded.
		d.sType.eTypeSpecifier = GLSL_TYPE_FLOAT;
		d.sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
		strcpy(d.acText, "float");
		d.ui32Columns = 1;
		d.eArray = GLSL_ARRAY_STATE_NONE;
		d.bPlaceholder = true;
		s.ui32ErrorChildren++;
		return;
	}
	d.ui32SymbolId = psChild->ui32SymbolId;
	if (psChild->ui32SymbolId == 0)
	{
		strcpy(d.acText, "no-symbol-id");
		d.ui32Columns = 1;
		d.eArray = GLSL_ARRAY_STATE_NONE;
		return;
	}
	GetSymbolTypeInfo(ParsePrivateState(s.psContext), s.psContext->psProgramTable, psChild->ui32SymbolId,
	                  s.psContext->eShaderStage, &d.sType, &d.eLValue, &d.ui32Columns, &d.eArray, d.acText);
	// A sequence node shares the symbol of its last child, so (a, 2) would read as const here. The
	// storage is dropped in the descriptor alone; the symbol itself stays const for its other
	// uses.
	if (IsVersionRowAvailable(s.psContext, GLSL_ROW_SEQUENCE_NOT_CONSTANT) && IsGroupingNode(psChild) &&
	    psChild->ui32ChildCount > 1 && d.sType.eStorageQualifier == GLSL_STORAGE_CONST)
	{
		d.sType.eStorageQualifier = GLSL_STORAGE_NONE;
	}
}

// Two operands without dimensions match. Otherwise each dimension must be equal and known: [3][2]
// matches [3][2], while two unsized arrays do not match, because a size of 0 or less says nothing
// about the real length.
static bool SameArrayShape(const OperandDescriptor &a, const OperandDescriptor &b)
{
	if (a.sType.ui32ArrayDimensionCount != b.sType.ui32ArrayDimensionCount)
	{
		return false;
	}
	for (uint32_t i = 0; i < a.sType.ui32ArrayDimensionCount; i++)
	{
		if (a.sType.pi32ArraySizes[i] != b.sType.pi32ArraySizes[i] || a.sType.pi32ArraySizes[i] <= 0)
		{
			return false;
		}
	}
	return true;
}

static bool AnyArray(const NodeCheck &s)
{
	for (uint32_t i = 0; i < s.ui32Count; i++)
	{
		if (s.asOperands[i].sType.ui32ArrayDimensionCount != 0)
		{
			return true;
		}
	}
	return false;
}

// In versions with none of the three array features, an operand that is an array fails at once.
// Otherwise the shapes of the first two operands must agree; a single operand passes. Element
// types are not compared here, which is why callers pair this with IdenticalTypes.
static bool ArrayCompatible(const NodeCheck &s)
{
	if (!IsVersionRowAvailable(s.psContext, GLSL_ROW_CONST_ARRAYS) &&
	    !IsVersionRowAvailable(s.psContext, GLSL_ROW_ARRAY_EQUALITY) &&
	    !IsVersionRowAvailable(s.psContext, GLSL_ROW_ARRAY_ASSIGNMENT))
	{
		return !AnyArray(s);
	}
	return s.ui32Count < 2 || SameArrayShape(s.asOperands[0], s.asOperands[1]) || !AnyArray(s);
}

// Compares the element type and, for structures, the structure itself, but not the array sizes.
// Callers add ArrayCompatible or AnyArray for those.
static bool IdenticalTypes(NodeCheck &s)
{
	const GLSLFullySpecifiedType &a = s.asOperands[0].sType, &b = s.asOperands[1].sType;
	if (a.eTypeSpecifier != b.eTypeSpecifier)
	{
		return false;
	}
	return a.eTypeSpecifier != GLSL_TYPE_STRUCT || SameStructType(s.psContext, &a, &b);
}

/* The result takes psFrom's structure and array sizes; without psFrom it is
 * a plain scalar, vector or matrix (a comparison of arrays gives one bool). */
static void SetResultType(NodeCheck &s, uint32_t eType, const OperandDescriptor *psFrom)
{
	s.sResult.sType.eTypeSpecifier = eType;
	s.sResult.sType.ui32NamedTypeId = psFrom != nullptr ? psFrom->sType.ui32NamedTypeId : 0;
	s.sResult.sType.ui32ArrayDimensionCount = psFrom != nullptr ? psFrom->sType.ui32ArrayDimensionCount : 0;
	// The result points at the operand's own size array and no copy is made here, so a change made
	// through one is seen through the other.
	s.sResult.sType.pi32ArraySizes = psFrom != nullptr ? psFrom->sType.pi32ArraySizes : nullptr;
}

// Reports the mismatch and marks the node as failed. The mark stops folding and the recording of a
// known constant, but CloseCheckedNode still declares a result temporary, so the parent has a type
// to check against.
static void FailBinary(NodeCheck &s)
{
	const char *pszOperator = TokenText(s.psNode->psToken);
	ReportNodeError(
		List(s), s.psNode,
		"'%s' : Wrong operand types. No operation '%s' exists that takes a left-hand operand of type '%s' and "
		"a right operand of type '%s' (and there is no acceptable conversion)\n",
		pszOperator, pszOperator, s.asOperands[0].acText, s.asOperands[1].acText);
	s.bError = true;
}

static void FailUnary(NodeCheck &s)
{
	const char *pszOperator = TokenText(s.psNode->psToken);
	ReportNodeError(
		List(s), s.psNode,
		"'%s' : Wrong operand type. No operation '%s' exists that takes an operand of type '%s' (and there is "
		"no acceptable conversion)\n",
		pszOperator, pszOperator, s.asOperands[0].acText);
	s.bError = true;
}

/* Implicit conversion of the two operands of an arithmetic or assignment node. */
static void ConvertOperands(NodeCheck &s)
{
	const uint32_t eKind = s.psNode->eKind;
	const bool bConverts = (eKind >= GLSL_NODE_MULTIPLY && eKind <= GLSL_NODE_BITWISE_XOR) ||
	                       (eKind >= GLSL_NODE_ASSIGN && eKind <= GLSL_NODE_LAST_ASSIGN);
	const uint32_t ui32Mask = ImplicitConversionMask(s.psContext);
	// Arrays are not converted element by element, and a mask of 0 means that the language version
	// has no implicit conversions.
	if (!bConverts || s.ui32Count != 2 || AnyArray(s) || ui32Mask == 0)
	{
		return;
	}
	const uint32_t aeTypes[2] = {s.asOperands[0].sType.eTypeSpecifier, s.asOperands[1].sType.eTypeSpecifier};
	const uint32_t aeBases[2] = {TypeInfo(aeTypes[0]).eBaseType, TypeInfo(aeTypes[1]).eBaseType};
	if (aeBases[0] == aeBases[1] || s.asOperands[0].bPlaceholder || s.asOperands[1].bPlaceholder)
	{
		return;
	}
	// The target is the stronger base type of the pair, tried in the order double, float, uint,
	// int: int with uint gives uint, and uint with float gives float. A pair with none of these,
	// such as two different non-numeric types, is left alone.
	auto Either = [&](uint32_t eBase) { return aeBases[0] == eBase || aeBases[1] == eBase; };
	uint32_t eTarget;
	if (Either(GLSL_TYPE_DOUBLE))
	{
		eTarget = GLSL_TYPE_DOUBLE;
	}
	else if (Either(GLSL_TYPE_FLOAT))
	{
		eTarget = GLSL_TYPE_FLOAT;
	}
	else if (Either(GLSL_TYPE_UINT))
	{
		eTarget = GLSL_TYPE_UINT;
	}
	else if (Either(GLSL_TYPE_INT))
	{
		eTarget = GLSL_TYPE_INT;
	}
	else
	{
		return;
	}
	// The operand that does not have the target base is the one to convert: if the left one has it
	// already, the right one is index 1.
	const uint32_t ui32Converted = aeBases[0] == eTarget ? 1u : 0u;
	// An assignment cannot convert its destination. For an int variable set from a float the
	// target is float and the left side would have to change, so the pair stays as it is and the
	// assignment rule rejects it.
	if (eKind >= GLSL_NODE_ASSIGN && ui32Converted == 0)
	{
		return;
	}
	const uint32_t eSource = aeTypes[ui32Converted];
	// Keeps the shape while changing the base. An ivec3 going to float becomes float + 3 - 1,
	// which is vec3, since each vector family follows its scalar. A float matrix can only be going
	// to double here, so it moves by the distance between the two matrix ranges.
	const uint32_t eNew = eSource >= GLSL_TYPE_FIRST_MAT && eSource <= GLSL_TYPE_LAST_MAT
	                          ? eSource - (GLSL_TYPE_FIRST_MAT - GLSL_TYPE_FIRST_DMAT)
	                          : eTarget + TypeInfo(eSource).ui8ColumnCount - 1u;
	if (!CanConvertType(eSource, eNew, ui32Mask))
	{
		return;
	}
	OperandDescriptor &d = s.asOperands[ui32Converted];
	// The conversion keeps the operand's own precision; precision is settled later in
	// CloseCheckedNode. The child is now a different node, so its descriptor is read afresh for
	// the rules to see the new type.
	if (InsertConversion(s.psContext, s.psNode, ui32Converted, d.sType.ePrecision, eNew))
	{
		d.ui32SymbolId = s.psNode->ppsChildren[ui32Converted]->ui32SymbolId;
		ReadNodeOperand(s, ui32Converted);
	}
}

/* A shift takes an integer value and a count that is an integer scalar or
 * an integer vector of the value's size. */
static bool ShiftOperandsFit(const OperandDescriptor &L, const OperandDescriptor &R)
{
	const uint32_t eL = L.sType.eTypeSpecifier, eR = R.sType.eTypeSpecifier;
	return IsIntegerFamily(eL) && (IsIntegerScalar(eR) || (IsIntegerFamily(eR) && IsVectorType(eL) &&
	                                                       TypeInfo(eR).ui8ColumnCount == L.ui32Columns));
}

// Types the binary arithmetic, bitwise and shift operators. The result starts as the left
// operand's type and is replaced where the right operand or a matrix product decides it, so the
// order of the cases matters: each one relies on those above having returned.
static void CheckArithmetic(NodeCheck &s)
{
	const uint32_t eKind = s.psNode->eKind;
	OperandDescriptor &L = s.asOperands[0], &R = s.asOperands[1];
	if (s.ui32ErrorChildren == 2)
	{
		SetResultType(s, GLSL_TYPE_FLOAT, nullptr);
		return;
	}
	if (s.ui32ErrorChildren == 1)
	{
		OperandDescriptor &sGood = L.bPlaceholder ? R : L;
		OperandDescriptor &sBad = L.bPlaceholder ? L : R;
		if (IsArithmetic(sGood))
		{
			// With one operand in error, the other stands in for it, so the pair agrees in type
			// and the result gets the type the author most likely sees. The error count is
			// untouched, which still prevents folding.
			sBad = sGood;
		}
		else
		{
			// No partner could make this operand valid, so it is reported even though the other
			// side has already failed.
			SetResultType(s, GLSL_TYPE_FLOAT, nullptr);
			FailBinary(s);
			return;
		}
	}
	const uint32_t eL = L.sType.eTypeSpecifier, eR = R.sType.eTypeSpecifier;
	SetResultType(s, eL, &L);
	if (AnyArray(s) || !IsArithmetic(L) || !IsArithmetic(R))
	{
		FailBinary(s);
		return;
	}
	if (eKind == GLSL_NODE_SHIFT_LEFT || eKind == GLSL_NODE_SHIFT_RIGHT)
	{
		if (!ShiftOperandsFit(L, R))
		{
			FailBinary(s);
		}
		return;
	}
	// Implicit conversions have been made by ConvertOperands, so a difference that is left has no
	// acceptable conversion.
	if (TypeInfo(eL).eBaseType != TypeInfo(eR).eBaseType)
	{
		FailBinary(s);
		return;
	}
	if (eL == eR)
	{
		return;
	}
	// A scalar is applied to each component, so the vector decides the result: int * ivec3 is
	// ivec3. In the opposite order the left type set above is already right.
	if (IsIntegerScalar(eL) && IsIntegerFamily(eR))
	{
		SetResultType(s, eR, &R);
		return;
	}
	if (IsIntegerFamily(eL) && IsVectorType(eL) && IsIntegerScalar(eR))
	{
		return;
	}
	if (eKind >= GLSL_NODE_BITWISE_AND && eKind <= GLSL_NODE_BITWISE_XOR)
	{
		FailBinary(s);
		return;
	}
	// A floating scalar with a vector or matrix takes the other operand's type: float * mat3 is
	// mat3. With the scalar on the right the left type stands.
	if (IsFloatingFamily(eL))
	{
		if (TypeInfo(eL).ui8Shape == 0)
		{
			SetResultType(s, eR, &R);
			return;
		}
		if (TypeInfo(eR).ui8Shape == 0)
		{
			return;
		}
	}
	/* Matrix times matrix or vector, vector times matrix: a vector on the
	 * left is taken as a row, so the product is a row again. */
	const uint32_t ui32Terms = IsMatrixType(eL) ? ShapeColumns(eL) : ShapeRows(eL);
	// The inner sizes must agree. mat3x2 has 3 columns and 2 rows: times vec3 the terms are 3 and
	// 3, and the product has 1 column and 2 rows, a vec2. For vec2 * mat3x2 the terms are 2 and 2,
	// and the product has one component for each of the 3 columns, a vec3.
	if (eKind == GLSL_NODE_MULTIPLY && (IsMatrixType(eL) || IsMatrixType(eR)) && ui32Terms == ShapeRows(eR))
	{
		const uint32_t eBase = TypeInfo(eL).eBaseType;
		const uint32_t eProduct = IsMatrixType(eL) ? TypeOfShape(eBase, ShapeColumns(eR), ShapeRows(eL))
		                                           : TypeOfShape(eBase, 1, ShapeColumns(eR));
		SetResultType(s, eProduct, nullptr);
		return;
	}
	FailBinary(s);
}

// The result has to fit back into the left operand, so its type is fixed at once and the rules
// below accept just the pairs that keep it: ivec3 += int passes, int += ivec3 does not.
static void CheckCompoundAssignment(NodeCheck &s)
{
	const uint32_t eKind = s.psNode->eKind;
	OperandDescriptor &L = s.asOperands[0], &R = s.asOperands[1];
	SetResultType(s, L.sType.eTypeSpecifier, &L);
	// Checking goes on after this error, so one statement can report both an unassignable left
	// side and a type mismatch.
	if (L.eLValue != GLSL_LVALUE_WRITABLE)
	{
		ReportLvalueError(List(s), s.psNode, L.eLValue == 2 ? 2u : 1u, L.sType.eStorageQualifier, "assign");
		s.bError = true;
	}
	const uint32_t eL = L.sType.eTypeSpecifier, eR = R.sType.eTypeSpecifier;
	if (AnyArray(s) || !IsArithmetic(L) || !IsArithmetic(R))
	{
		FailBinary(s);
		return;
	}
	if (eKind == GLSL_NODE_SHIFT_LEFT_ASSIGN || eKind == GLSL_NODE_SHIFT_RIGHT_ASSIGN)
	{
		if (!ShiftOperandsFit(L, R))
		{
			FailBinary(s);
		}
		return;
	}
	if (TypeInfo(eL).eBaseType != TypeInfo(eR).eBaseType)
	{
		FailBinary(s);
		return;
	}
	if (eL == eR || (IsIntegerFamily(eL) && IsIntegerScalar(eR)))
	{
		return;
	}
	const bool bBitwise = eKind >= GLSL_NODE_FIRST_OPERATOR_ASSIGN && eKind <= GLSL_NODE_SHIFT_RIGHT_ASSIGN;
	// A floating vector or matrix takes a scalar on the right, component by component. The reverse
	// would change the type of the left side.
	if (!bBitwise && IsFloatingFamily(eL) && TypeInfo(eR).ui8Shape == 0)
	{
		return;
	}
	const GLSLTypeSpecifierInfo &sL = TypeInfo(eL), &sR = TypeInfo(eR);
	// A product keeps the left operand's type only when the right matrix is square and of the
	// fitting size, as in vec3 *= mat3.
	if (eKind == GLSL_NODE_MULTIPLY_ASSIGN && IsMatrixType(eR) && sR.ui8RowCount == sR.ui8RowWidth &&
	    ((IsVectorType(eL) && sR.ui8RowWidth == L.ui32Columns) ||
	     (IsMatrixType(eL) && sR.ui8RowCount == sL.ui8RowCount)))
	{
		return;
	}
	FailBinary(s);
}

// Handles plain assignment and initialisers, which share a node kind and are told apart by
// bInitialiser. Array shapes come first, then whether the left side may be written, then the
// types. An initialiser goes on to update the variable's symbol with its initialiser and its array
// sizes.
static void CheckAssignment(NodeCheck &s)
{
	GLSLParseContext *psContext = s.psContext;
	OperandDescriptor &L = s.asOperands[0], &R = s.asOperands[1];
	SetResultType(s, L.sType.eTypeSpecifier, &L);
	GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(
		psContext->psProgramTable, s.psNode->ppsChildren[0] ? s.psNode->ppsChildren[0]->ui32SymbolId : 0));
	// Symbol records begin with their kind, so the cast above holds only after this test. For any
	// other kind the variable is treated as absent and the bookkeeping at the end is skipped.
	if (psVariable != nullptr && psVariable->eKind != GLSL_SYMBOL_VARIABLE)
	{
		psVariable = nullptr;
	}
	/* An implicitly sized array initialised with a sized one takes its sizes. */
	bool bSizesFromInitialiser = false;
	if (s.ui32ErrorChildren == 0 && IsVersionRowAvailable(psContext, GLSL_ROW_ARRAY_ASSIGNMENT) && !ArrayCompatible(s))
	{
		bool bAccepted = false;
		if (s.bInitialiser && psVariable != nullptr && psVariable->eArrayState == GLSL_ARRAY_STATE_IMPLICIT &&
		    L.sType.ui32ArrayDimensionCount == R.sType.ui32ArrayDimensionCount)
		{
			// Dimensions already given must match and open ones may take any size: a[][3] accepts
			// a [2][3] value and refuses a [2][4] one.
			bAccepted = true;
			for (uint32_t i = 0; i < L.sType.ui32ArrayDimensionCount; i++)
			{
				if (L.sType.pi32ArraySizes[i] > 0 && L.sType.pi32ArraySizes[i] != R.sType.pi32ArraySizes[i])
				{
					bAccepted = false;
				}
			}
		}
		bSizesFromInitialiser = bAccepted;
		if (!bAccepted)
		{
			/* An initialiser's node carries the variable's name, not the operator. */
			ReportOperandTypeError(List(s), s.psNode, L.acText, R.acText, L.sType.ui32ArrayDimensionCount,
			                       L.sType.pi32ArraySizes, R.sType.ui32ArrayDimensionCount, R.sType.pi32ArraySizes,
			                       s.bInitialiser ? "=" : nullptr);
			s.bError = true;
			// Leaves before the later checks, so the same mismatch does not draw a second message.
			return;
		}
	}
	const bool bGlobal = psContext->psProgramTable->ui32ScopeLevel == psContext->psProgramTable->ui32GlobalLevel;
	// Some versions, and the extension, let a const variable be initialised with a run-time value.
	// This holds for locals; a global still needs a constant, as the use of bGlobal below shows.
	const bool bNonConstantConst = IsVersionRowAvailable(psContext, GLSL_ROW_NON_CONSTANT_CONST_INITIALISERS) ||
	                               TestAndMarkExtension(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK, &psContext->sExtensions);
	const bool bRConstant = IsConstantOperand(s, s.psNode->ppsChildren[1], R);
	if (L.eLValue != GLSL_LVALUE_WRITABLE && !L.bPlaceholder)
	{
		if (!s.bInitialiser)
		{
			ReportLvalueError(List(s), s.psNode, L.eLValue == 2 ? 2u : 1u, L.sType.eStorageQualifier, "assign");
			s.bError = true;
		}
		else
		{
			// A const variable is not writable, so its own initialiser arrives here and has to be
			// let through. Uniforms get the same treatment where the version allows uniform
			// initialisers; other storages that cannot be written cannot be initialised either.
			const bool bConst = L.sType.eStorageQualifier == GLSL_STORAGE_CONST;
			const bool bUniform = L.sType.eStorageQualifier == GLSL_STORAGE_UNIFORM &&
			                      IsVersionRowAvailable(psContext, GLSL_ROW_UNIFORM_INITIALISERS);
			if (!bConst && !bUniform)
			{
				ReportNodeError(List(s), s.psNode, "'%s' : cannot initialize this type of qualifier\n",
				                apszGLSLStorageQualifierFullDescTable[L.sType.eStorageQualifier]);
				s.bError = true;
			}
			else if (!bNonConstantConst || bGlobal)
			{
				// A const parameter has const storage, so the general message would call it
				// non-const. It gets a message of its own.
				if (R.sType.eStorageQualifier == GLSL_STORAGE_CONST && R.sType.eParameterDirection != 0)
				{
					ReportNodeError(List(s), s.psNode,
					                "'assign' : cannot initialize const variable with function parameter.\n");
					s.bError = true;
				}
				else if (!bRConstant)
				{
					ReportNodeError(List(s), s.psNode, "'assign' : cannot initialize constant with non-const '%s'\n",
					                R.acText);
					s.bError = true;
				}
			}
		}
	}
	// Covers plain assignment alone; CheckSyntaxNode has already reported the other writing kinds.
	if (L.sType.ui32MemoryFlags & GLSL_MEMORY_READONLY)
	{
		ReportNodeError(List(s), s.psNode, "cannot write to readonly variable\n");
		s.bError = true;
	}
	// Runs only while the node is free of errors, to give one message for one mistake. It also
	// rejects arrays in versions without array assignment, which the shape test at the top lets
	// pass. Sizes to be taken from the initialiser are exempt, since the shapes still differ at
	// this point.
	if (!s.bError && s.ui32ErrorChildren == 0 &&
	    (!IdenticalTypes(s) || (!ArrayCompatible(s) && !bSizesFromInitialiser)))
	{
		if (s.bInitialiser && L.sType.eStorageQualifier == GLSL_STORAGE_CONST && !bNonConstantConst)
		{
			ReportNodeError(List(s), s.psNode, "'const' : non-matching types for const initializer\n");
		}
		else
		{
			ReportNodeError(List(s), s.psNode, "'assign' : cannot convert from '%s' to '%s'\n", R.acText, L.acText);
		}
		s.bError = true;
	}
	if (!s.bInitialiser)
	{
		RecordPositionPattern(ParsePrivateState(psContext), psContext, s.psNode->ppsChildren[0],
		                      s.psNode->ppsChildren[1]);
		return;
	}
	if (psVariable == nullptr)
	{
		return;
	}
	// The first initialiser's symbol is kept on the variable. A later one is accepted only if it
	// is that very symbol.
	if (psVariable->ui32InitialiserId == 0)
	{
		psVariable->ui32InitialiserId = R.ui32SymbolId;
	}
	else if (psVariable->ui32InitialiserId != R.ui32SymbolId)
	{
		ReportNodeError(List(s), s.psNode, "'%s' : redefinition with different initialisers\n", L.acText);
	}
	// The variable becomes a sized array here: a[] initialised with three elements gets size 3 in
	// its first dimension and an outer size of 3. If one of the initialiser's own sizes is
	// negative, the array stays implicitly sized.
	if ((bSizesFromInitialiser || (ArrayCompatible(s) && L.sType.ui32ArrayDimensionCount != 0)) &&
	    psVariable->eArrayState == GLSL_ARRAY_STATE_IMPLICIT &&
	    psVariable->sType.ui32ArrayDimensionCount == R.sType.ui32ArrayDimensionCount)
	{
		psVariable->eArrayState = GLSL_ARRAY_STATE_SIZED;
		for (uint32_t i = 0; i < R.sType.ui32ArrayDimensionCount; i++)
		{
			psVariable->sType.pi32ArraySizes[i] = R.sType.pi32ArraySizes[i];
			if (R.sType.pi32ArraySizes[i] < 0)
			{
				psVariable->eArrayState = GLSL_ARRAY_STATE_IMPLICIT;
			}
		}
		psVariable->i32OuterArraySize = R.sType.ui32ArrayDimensionCount != 0 ? R.sType.pi32ArraySizes[0] : -1;
	}
	// The constant test further up applies to left sides that are not writable, so a plain global
	// is tested here, where neither the version nor the extension allows run-time values for
	// globals.
	if (!IsVersionRowAvailable(psContext, GLSL_ROW_NON_CONSTANT_GLOBAL_INITIALISERS) &&
	    !TestAndMarkExtension(GLSL_EXT_EXT_SHADER_NON_CONSTANT_GLOBAL_INITIALIZERS, &psContext->sExtensions) &&
	    bGlobal && !bRConstant)
	{
		if (L.sType.eStorageQualifier == GLSL_STORAGE_NONE)
		{
			ReportNodeError(List(s), s.psNode,
			                "'assign' : globals declared with no storage qualifier must be initialized with a constant "
			                "expression\n");
		}
		else if (L.sType.eStorageQualifier == GLSL_STORAGE_CONST)
		{
			ReportNodeError(List(s), s.psNode,
			                "'assign' : globals declared with the const qualifier must be initialized with a constant "
			                "expression\n");
		}
	}
}

static bool IsVectorOrScalarOfFamilies(uint32_t eType)
{
	return eType >= GLSL_TYPE_DOUBLE && eType <= GLSL_TYPE_BVEC4;
}

static bool IsOpaqueType(uint32_t eType)
{
	return eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_ATOMIC_UINT;
}

// Gives an empty string when there is no such child or it has no token, so the result can go
// straight into a message format.
static const char *ChildText(const NodeCheck &s, uint32_t i)
{
	const GLSLSyntaxNode *psChild = i < s.psNode->ui32ChildCount ? s.psNode->ppsChildren[i] : nullptr;
	return psChild != nullptr && psChild->psToken != nullptr ? TokenText(psChild->psToken) : "";
}

// Callers ask this after the version rows have said no. The first extension that answers yes ends
// the test and the rest are not queried.
static bool AnyGpuShader5(GLSLParseContext *psContext)
{
	return TestAndMarkExtension(GLSL_EXT_ARB_GPU_SHADER5, &psContext->sExtensions) ||
	       TestAndMarkExtension(GLSL_EXT_EXT_GPU_SHADER5, &psContext->sExtensions) ||
	       TestAndMarkExtension(GLSL_EXT_OES_GPU_SHADER5, &psContext->sExtensions);
}

/* The result takes the operand's qualifiers and shape; the caller sets the type. */
static void TakeQualifiers(NodeCheck &s, const OperandDescriptor &sFrom)
{
	// Carries storage, memory flags and parameter direction from operand to result, so a chain
	// such as b.data[i] keeps the rules of the block it came from: a readonly buffer stays
	// readonly through each step.
	GLSLFullySpecifiedType &sType = s.sResult.sType;
	sType.ePrecision = sFrom.sType.ePrecision;
	sType.eStorageQualifier = sFrom.sType.eStorageQualifier;
	sType.ui32MemoryFlags = sFrom.sType.ui32MemoryFlags;
	sType.eParameterDirection = sFrom.sType.eParameterDirection;
	SetResultType(s, sFrom.sType.eTypeSpecifier, &sFrom);
}

static void CopyBuiltInVariableId(NodeCheck &s)
{
	const GLSLVariableSymbol *psVariable = static_cast<const GLSLVariableSymbol *>(
		GetSymbolDataById(s.psContext->psProgramTable, s.asOperands[0].ui32SymbolId));
	if (psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE)
	{
		s.sResult.ui32BuiltInVariableId = psVariable->ui32BuiltInVariableId;
	}
}

// The right child's symbol says which selection this is: a swizzle of components or a member of a
// structure. The result starts with the left operand's qualifiers, so the error exits still leave
// a usable result; a member then replaces them with its own.
static void CheckFieldSelection(NodeCheck &s)
{
	GLSLParseContext *psContext = s.psContext;
	const OperandDescriptor &L = s.asOperands[0], &R = s.asOperands[1];
	TakeQualifiers(s, L);
	s.sResult.eLValueState = L.eLValue;
	if (s.ui32ErrorChildren != 0)
	{
		return;
	}
	if (L.sType.ui32ArrayDimensionCount != 0)
	{
		ReportNodeError(List(s), s.psNode->ppsChildren[1], "'.' : cannot apply dot operator to an array\n");
		s.bError = true;
		return;
	}
	const uint32_t *peFieldKind =
		static_cast<const uint32_t *>(GetSymbolDataById(psContext->psProgramTable, R.ui32SymbolId));
	const uint32_t eL = L.sType.eTypeSpecifier;
	if (peFieldKind != nullptr && *peFieldKind == GLSL_SYMBOL_SWIZZLE)
	{
		const GLSLSwizzleSymbol *psSwizzle = reinterpret_cast<const GLSLSwizzleSymbol *>(peFieldKind);
		// Versions with scalar swizzles, or the extension, allow a form such as f.xxx on a float;
		// elsewhere the left side must be a vector.
		const bool bScalarsSwizzle =
			IsVersionRowAvailable(psContext, GLSL_ROW_SCALAR_SWIZZLE) ||
			TestAndMarkExtension(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK, &psContext->sExtensions);
		if (!IsVectorOrScalarOfFamilies(eL) || (TypeInfo(eL).ui8Shape == 0 && !bScalarsSwizzle))
		{
			ReportNodeError(List(s), s.psNode,
			                "'%s' : field selection requires structure or vector on left hand side\n", ChildText(s, 1));
			s.bError = true;
			return;
		}
		bool bRepeated = false;
		for (uint32_t i = 0; i < psSwizzle->ui32ComponentCount && i < 4; i++)
		{
			// Components count from 0, so .z on a vec2 is component 2 of 2 columns and is out of
			// range.
			if (psSwizzle->aui32Components[i] >= L.ui32Columns)
			{
				ReportNodeError(List(s), s.psNode, "'%s' : vector field selection out of range\n", ChildText(s, 1));
				s.bError = true;
			}
			for (uint32_t j = 0; j < i; j++)
			{
				bRepeated = bRepeated || psSwizzle->aui32Components[j] == psSwizzle->aui32Components[i];
			}
		}
		// Steps along the vector family by the change in size: .xy on a vec4 gives vec4 + 2 - 4,
		// which is vec2, and a single component gives the scalar.
		s.sResult.sType.eTypeSpecifier = eL + psSwizzle->ui32ComponentCount - L.ui32Columns;
		// v.xx can be read but names the same component twice, so it loses its writable state and
		// a later assignment to it is refused with a reason of its own.
		if (L.eLValue == GLSL_LVALUE_WRITABLE && bRepeated)
		{
			s.sResult.eLValueState = GLSL_LVALUE_SWIZZLE_REPEATED;
		}
		CopyBuiltInVariableId(s);
		return;
	}
	if (peFieldKind != nullptr && *peFieldKind == GLSL_SYMBOL_MEMBER)
	{
		const GLSLMemberSymbol *psMember = reinterpret_cast<const GLSLMemberSymbol *>(peFieldKind);
		// The member's descriptor has its own type, precision and memory flags, which take the
		// place of the structure's.
		TakeQualifiers(s, R);
		s.sResult.eLValueState = R.eLValue;
		GLSLStructSymbol *psStruct =
			static_cast<GLSLStructSymbol *>(GetSymbolDataById(psContext->psProgramTable, L.sType.ui32NamedTypeId));
		if (psStruct != nullptr && psStruct->eKind == GLSL_SYMBOL_STRUCT &&
		    psMember->ui32MemberIndex < psStruct->ui32MemberCount)
		{
			// The check works bottom-up, so the parent that would show whether this selection is
			// read or written is not built yet; both flags are set. They sit in the structure's
			// definition and so count for each variable of that type.
			psStruct->psMembers[psMember->ui32MemberIndex].sVariable.ui32UsageFlags |= GLSL_USE_WRITTEN | GLSL_USE_READ;
		}
		CopyBuiltInVariableId(s);
		return;
	}
	ReportNodeError(List(s), s.psNode, "'.' : cannot apply dot operator to a %s\n", L.acText);
	s.bError = true;
}

/* A non-constant index into an array whose kind only takes constant ones. */
static void CheckVariableArrayIndex(NodeCheck &s)
{
	// Picks the message for the first restriction that applies. Version rows are asked before
	// extensions, and an operand that matches no case may be indexed freely.
	GLSLParseContext *psContext = s.psContext;
	const OperandDescriptor &L = s.asOperands[0];
	const uint32_t eL = L.sType.eTypeSpecifier, eStorage = L.sType.eStorageQualifier;
	const char *pszIndex = ChildText(s, 1);
	const char *pszMessage = nullptr;
	if ((eStorage == GLSL_STORAGE_FRAGMENT_OUT || eStorage == GLSL_STORAGE_FRAGMENT_INOUT) &&
	    !IsVersionRowAvailable(psContext, GLSL_ROW_FRAGMENT_OUTPUT_VARIABLE_INDEX))
	{
		pszMessage = "'[%s]' : constant integer expression required\n";
	}
	else if (eL >= GLSL_TYPE_FIRST_SAMPLER && eL <= GLSL_TYPE_LAST_SAMPLER &&
	         !IsVersionRowAvailable(psContext, GLSL_ROW_SAMPLER_ARRAY_VARIABLE_INDEX) &&
	         !IsVersionRowAvailable(psContext, GLSL_ROW_SAMPLER_ARRAY_VARIABLE_INDEX_ES) && !AnyGpuShader5(psContext))
	{
		pszMessage = "'[%s]' : arrays of samplers may only be indexed by a constant integer expression\n";
	}
	else if (eL >= GLSL_TYPE_FIRST_IMAGE && eL <= GLSL_TYPE_LAST_IMAGE &&
	         !IsVersionRowAvailable(psContext, GLSL_ROW_IMAGE_ARRAY_VARIABLE_INDEX) &&
	         !TestAndMarkExtension(GLSL_EXT_ARB_GPU_SHADER5, &psContext->sExtensions))
	{
		pszMessage = "'[%s]' : arrays of images may only be indexed by a constant integer expression\n";
	}
	else if (eL == GLSL_TYPE_STRUCT && (L.sType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0)
	{
		if (eStorage == GLSL_STORAGE_UNIFORM &&
		    !IsVersionRowAvailable(psContext, GLSL_ROW_UNIFORM_BLOCK_VARIABLE_INDEX) && !AnyGpuShader5(psContext))
		{
			pszMessage = "'[%s]' : arrays of uniform blocks may only be indexed by a constant integer expression\n";
		}
		else if (eStorage == GLSL_STORAGE_BUFFER &&
		         !IsVersionRowAvailable(psContext, GLSL_ROW_BUFFER_BLOCK_VARIABLE_INDEX) &&
		         !TestAndMarkExtension(GLSL_EXT_ARB_GPU_SHADER5, &psContext->sExtensions))
		{
			pszMessage = "'[%s]' : arrays of buffer blocks may only be indexed by a constant integer expression\n";
		}
	}
	if (pszMessage != nullptr)
	{
		ReportNodeError(List(s), s.psNode, pszMessage, pszIndex);
		s.bError = true;
	}
}

// Handles arrays, matrices and vectors. Whether a constant index is in range is not decided here
// but in CheckConstantIndex, once the node has been typed.
static void CheckIndex(NodeCheck &s)
{
	const OperandDescriptor &L = s.asOperands[0], &R = s.asOperands[1];
	TakeQualifiers(s, L);
	s.sResult.eLValueState = L.eLValue;
	if (L.bPlaceholder)
	{
		SetResultType(s, GLSL_TYPE_FLOAT, nullptr);
		return;
	}
	if (!R.bPlaceholder && (!IsIntegerScalar(R.sType.eTypeSpecifier) || R.sType.ui32ArrayDimensionCount != 0))
	{
		ReportNodeError(List(s), s.psNode, "'[%s]' : (unsigned) integer expression required\n", R.acText);
		s.bError = true;
	}
	const bool bConstantIndex = !R.bPlaceholder && IsConstantOperand(s, s.psNode->ppsChildren[1], R);
	if (!bConstantIndex && L.sType.eStorageQualifier == GLSL_STORAGE_CONST)
	{
		// An element picked from a constant array at run time is not a constant expression. It
		// stays unassignable, because the left operand's state was copied above.
		s.sResult.sType.eStorageQualifier = GLSL_STORAGE_NONE;
	}
	const uint32_t eL = L.sType.eTypeSpecifier;
	if (L.sType.ui32ArrayDimensionCount == 0)
	{
		s.sResult.sType.ui32ArrayDimensionCount = 0;
		s.sResult.sType.pi32ArraySizes = nullptr;
		// Boolean vectors are not arithmetic and so need a range of their own. Scalars have one
		// column and are refused.
		if (!((IsArithmetic(L) && L.ui32Columns >= 2) || (eL >= GLSL_TYPE_BVEC2 && eL <= GLSL_TYPE_BVEC4)))
		{
			if (s.psNode->ppsChildren[0] != nullptr && s.psNode->ppsChildren[0]->psToken != nullptr)
			{
				ReportNodeError(List(s), s.psNode, "'%s' : left of '[' is not of type array, matrix, or vector\n",
				                L.acText);
			}
			else
			{
				ReportNodeError(List(s), s.psNode, "'' : left of '[' is not of type array, matrix, or vector\n");
			}
			s.bError = true;
			SetResultType(s, R.bPlaceholder ? eL : GLSL_TYPE_FLOAT, nullptr);
			return;
		}
		// A vector has shape 1, so the type is its scalar. A matrix's shape is the length of its
		// column vector: for mat3 this gives float + 3 - 1, which is vec3.
		s.sResult.sType.eTypeSpecifier = TypeInfo(eL).eBaseType + TypeInfo(eL).ui8Shape - 1u;
		return;
	}
	if (!bConstantIndex && !R.bPlaceholder)
	{
		CheckVariableArrayIndex(s);
	}
	/* The outermost dimension goes; the inner sizes stay the operand's. */
	s.sResult.sType.ui32ArrayDimensionCount = L.sType.ui32ArrayDimensionCount - 1u;
	// Stepping the pointer past the first size drops the outer dimension without copying: for
	// a[4][3], a[i] has one dimension and points at the 3.
	s.sResult.sType.pi32ArraySizes =
		s.sResult.sType.ui32ArrayDimensionCount != 0 ? L.sType.pi32ArraySizes + 1 : nullptr;
	s.sResult.eArrayState =
		s.sResult.sType.ui32ArrayDimensionCount != 0 ? GLSL_ARRAY_STATE_SIZED : GLSL_ARRAY_STATE_NONE;
}

// The two values must end up with one type. Equal types are tried first, then equal arrays where
// the version allows selecting them, then converting the second operand, then the third. An
// operand in error is accepted as it stands, to avoid a further message.
static void CheckConditional(NodeCheck &s)
{
	GLSLParseContext *psContext = s.psContext;
	const OperandDescriptor &L = s.asOperands[0];
	OperandDescriptor &M = s.asOperands[1], &N = s.asOperands[2];
	if (!L.bPlaceholder && L.sType.eTypeSpecifier != GLSL_TYPE_BOOL)
	{
		ReportNodeError(List(s), s.psNode, "'' : boolean expression expected.\n");
		s.bError = true;
	}
	else if (L.sType.ui32ArrayDimensionCount != 0)
	{
		ReportNodeError(List(s), s.psNode, "'' : non array expression expected for condition.\n");
		s.bError = true;
	}
	const uint32_t eM = M.sType.eTypeSpecifier, eN = N.sType.eTypeSpecifier;
	const bool bIdentical = eM == eN && (eM != GLSL_TYPE_STRUCT || SameStructType(psContext, &M.sType, &N.sType));
	const bool bMArray = M.sType.ui32ArrayDimensionCount != 0, bNArray = N.sType.ui32ArrayDimensionCount != 0;
	bool bAccepted = M.bPlaceholder || N.bPlaceholder;
	if (!bAccepted && !IsOpaqueType(eM) && !IsOpaqueType(eN) && !bMArray && !bNArray && bIdentical)
	{
		bAccepted = true;
	}
	if (!bAccepted && bMArray && !IsOpaqueType(eM) && IsVersionRowAvailable(psContext, GLSL_ROW_ARRAY_SELECTION) &&
	    SameArrayShape(M, N) && bIdentical)
	{
		bAccepted = true;
	}
	const uint32_t ui32Mask = ImplicitConversionMask(psContext);
	// For b ? 1 : 2.0 the int converts to the float's type, so the second child gets a conversion.
	// The reverse order is handled by the next test. Each conversion changes the tree, so the
	// operand is read again.
	if (!bAccepted && CanConvertType(eM, eN, ui32Mask) &&
	    InsertConversion(psContext, s.psNode, 1, M.sType.ePrecision, eN))
	{
		ReadNodeOperand(s, 1);
		bAccepted = true;
	}
	if (!bAccepted && CanConvertType(eN, eM, ui32Mask) &&
	    InsertConversion(psContext, s.psNode, 2, N.sType.ePrecision, eM))
	{
		ReadNodeOperand(s, 2);
		bAccepted = true;
	}
	if (!bAccepted)
	{
		ReportNodeError(
			List(s), s.psNode,
			"':' : Wrong operand types. No operation ':' exists that takes a left-hand operand of type '%s' "
			"and a right operand of type '%s' (or there is no acceptable conversion)\n",
			M.acText, N.acText);
		s.bError = true;
	}
	// Taken after the conversions, when the descriptor of the second operand already shows the
	// converted type.
	SetResultType(s, M.sType.eTypeSpecifier, &M);
	s.sResult.sType.eStorageQualifier = GLSL_STORAGE_NONE;
}

// Chooses the rule for the node's kind. The left operand's type is the starting result, and rules
// whose result differs replace it. Unary kinds are settled in the switch, binary ones by ranges of
// kinds, and what is left over is a compound assignment.
static void ApplyRule(NodeCheck &s)
{
	const uint32_t eKind = s.psNode->eKind;
	OperandDescriptor &L = s.asOperands[0], &R = s.asOperands[1];
	SetResultType(s, L.sType.eTypeSpecifier, &L);
	switch (eKind)
	{
	case GLSL_NODE_FIELD_SELECTION:
		CheckFieldSelection(s);
		return;
	case GLSL_NODE_INDEX:
		CheckIndex(s);
		return;
	case GLSL_NODE_SELECT:
		CheckConditional(s);
		return;
	case GLSL_NODE_POST_INCREMENT:
	case GLSL_NODE_POST_DECREMENT:
	case GLSL_NODE_PRE_INCREMENT:
	case GLSL_NODE_PRE_DECREMENT:
		if (!IsArithmetic(L) || AnyArray(s))
		{
			SetResultType(s, GLSL_TYPE_FLOAT, nullptr);
			FailUnary(s);
		}
		else if (L.eLValue != GLSL_LVALUE_WRITABLE)
		{
			ReportLvalueError(List(s), s.psNode, L.eLValue == 2 ? 2u : 1u, L.sType.eStorageQualifier,
			                  TokenText(s.psNode->psToken));
			s.bError = true;
		}
		return;
	case GLSL_NODE_NEGATE:
	case GLSL_NODE_UNARY_PLUS:
		if (!IsArithmetic(L) || AnyArray(s))
		{
			SetResultType(s, GLSL_TYPE_FLOAT, nullptr);
			FailUnary(s);
		}
		return;
	case GLSL_NODE_LOGICAL_NOT:
		SetResultType(s, GLSL_TYPE_BOOL, nullptr);
		if (!L.bPlaceholder && (L.sType.eTypeSpecifier != GLSL_TYPE_BOOL || AnyArray(s)))
		{
			FailUnary(s);
		}
		return;
	case GLSL_NODE_BITWISE_NOT:
		if (!IsIntegerFamily(L.sType.eTypeSpecifier))
		{
			FailUnary(s);
		}
		return;
	default:
		break;
	}
	if ((eKind >= GLSL_NODE_MULTIPLY && eKind <= GLSL_NODE_SUBTRACT) ||
	    (eKind >= GLSL_NODE_BITWISE_AND && eKind <= GLSL_NODE_SHIFT_RIGHT))
	{
		CheckArithmetic(s);
		return;
	}
	// A comparison or logical operator gives a bool whatever its operands are, so one in error
	// does not hide the type of the result and needs no new message.
	if (s.ui32ErrorChildren != 0 && eKind >= GLSL_NODE_LESS && eKind <= GLSL_NODE_LOGICAL_AND)
	{
		SetResultType(s, GLSL_TYPE_BOOL, nullptr);
		return;
	}
	if (eKind >= GLSL_NODE_LESS && eKind <= GLSL_NODE_GREATER_EQUAL)
	{
		SetResultType(s, GLSL_TYPE_BOOL, nullptr);
		const uint32_t eL = L.sType.eTypeSpecifier;
		// The relational operators compare two scalars of one type; vectors have to go through
		// built-in functions in GLSL.
		if (!IdenticalTypes(s) || AnyArray(s) || TypeInfo(eL).ui8Shape != 0 || !IsArithmetic(L))
		{
			FailBinary(s);
		}
		return;
	}
	if (eKind == GLSL_NODE_EQUAL || eKind == GLSL_NODE_NOT_EQUAL)
	{
		SetResultType(s, GLSL_TYPE_BOOL, nullptr);
		// Gives arrays of different shapes a message that shows their sizes, before the general
		// message below could hide them.
		if (IsVersionRowAvailable(s.psContext, GLSL_ROW_ARRAY_EQUALITY) && !ArrayCompatible(s))
		{
			ReportOperandTypeError(List(s), s.psNode, L.acText, R.acText, L.sType.ui32ArrayDimensionCount,
			                       L.sType.pi32ArraySizes, R.sType.ui32ArrayDimensionCount, R.sType.pi32ArraySizes);
			s.bError = true;
			return;
		}
		/* The size an implicitly sized array has reached by indexing is no declared size. */
		if (AnyArray(s) && (L.eArray == GLSL_ARRAY_STATE_IMPLICIT || R.eArray == GLSL_ARRAY_STATE_IMPLICIT))
		{
			ReportNodeError(List(s), s.psNode,
			                "'%s' : Wrong operand types. Array sizes must be explicitly declared before use\n",
			                TokenText(s.psNode->psToken));
			s.bError = true;
			return;
		}
		const uint32_t eL = L.sType.eTypeSpecifier;
		// Whole vectors, matrices, structures and same-shaped arrays can be compared. Void and the
		// opaque types from the samplers to the atomic counters have no value to compare.
		if (!ArrayCompatible(s) || !IdenticalTypes(s) || eL == GLSL_TYPE_VOID ||
		    (eL >= GLSL_TYPE_FIRST_SAMPLER && eL <= GLSL_TYPE_ATOMIC_UINT))
		{
			FailBinary(s);
		}
		return;
	}
	if (eKind >= GLSL_NODE_LOGICAL_OR && eKind <= GLSL_NODE_LOGICAL_AND)
	{
		SetResultType(s, GLSL_TYPE_BOOL, nullptr);
		if (L.sType.eTypeSpecifier != GLSL_TYPE_BOOL || R.sType.eTypeSpecifier != GLSL_TYPE_BOOL || AnyArray(s))
		{
			FailBinary(s);
		}
		return;
	}
	if (eKind == GLSL_NODE_ASSIGN)
	{
		CheckAssignment(s);
		return;
	}
	CheckCompoundAssignment(s);
}

/* The variable a written operand ends in, through selections and indexing. */
static GLSLSyntaxNode *WrittenLeaf(GLSLSyntaxNode *psNode)
{
	// Follows first children, so a.b[i].x leads to a. The depth limit bounds the walk, and a path
	// that does not end in a symbol gives null.
	for (uint32_t i = 0; psNode != nullptr && psNode->eKind != GLSL_NODE_SYMBOL && i < GLSL_MAX_TREE_WALK_DEPTH; i++)
	{
		psNode = psNode->ui32ChildCount != 0 ? psNode->ppsChildren[0] : nullptr;
	}
	return psNode != nullptr && psNode->eKind == GLSL_NODE_SYMBOL ? psNode : nullptr;
}

/* A local variable that holds a known constant is read as that constant. A
 * write of any kind, in or outside a loop, forgets the value, so a read
 * after a loop never folds to what the variable held before it. */
static void KnownConstantValues(NodeCheck &s)
{
	GLSLParseContext *psContext = s.psContext;
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	const uint32_t eKind = s.psNode->eKind;
	const bool bWrites = IsWritingKind(eKind);
	// Inside a loop a read may run again after a write further down the body, which this single
	// pass has not met yet. Known values are therefore not put in place of variables there.
	if (psContext->ui32LoopDepth == 0)
	{
		/* The base of a selection or index stays the variable, so a write
		 * through it reaches the variable and not the constant. */
		const bool bSkipBase =
			bWrites || eKind == GLSL_NODE_FIELD_SELECTION || eKind == GLSL_NODE_INDEX || eKind == GLSL_NODE_CASE;
		for (uint32_t i = bSkipBase ? 1u : 0u; i < s.ui32Count; i++)
		{
			GLSLSyntaxNode *psChild = s.psNode->ppsChildren[i];
			/* Through parentheses and one-expression sequences to the leaf. */
			GLSLSyntaxNode *psLeaf = psChild;
			// A sequence of several expressions stops this walk, since its other expressions must
			// still be evaluated.
			for (uint32_t d = 0; psLeaf != nullptr && IsGroupingNode(psLeaf) && psLeaf->ui32ChildCount == 1 &&
			                     d < GLSL_MAX_TREE_WALK_DEPTH;
			     d++)
			{
				psLeaf = psLeaf->ppsChildren[0];
			}
			if (psLeaf == nullptr || psLeaf->eKind != GLSL_NODE_SYMBOL)
			{
				continue;
			}
			const GLSLVariableSymbol *psVariable =
				static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(psTable, psLeaf->ui32SymbolId));
			if (psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE &&
			    psVariable->ui32KnownConstantId != 0)
			{
				// Parentheses share the symbol of what they enclose, so each node from the child
				// down to the leaf gets the constant's id and the tree stays consistent.
				for (GLSLSyntaxNode *psStep = psChild; psStep != nullptr;
				     psStep = psStep == psLeaf ? nullptr : psStep->ppsChildren[0])
				{
					psStep->ui32SymbolId = psVariable->ui32KnownConstantId;
				}
				// The descriptor now shows const storage, which lets CloseCheckedNode fold the
				// node.
				ReadNodeOperand(s, i);
			}
		}
	}
	if (!bWrites)
	{
		return;
	}
	GLSLSyntaxNode *psLeaf = WrittenLeaf(s.psNode->ppsChildren[0]);
	GLSLVariableSymbol *psWritten =
		psLeaf != nullptr ? static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psLeaf->ui32SymbolId))
						  : nullptr;
	if (psWritten == nullptr || psWritten->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return;
	}
	uint32_t ui32Level = 0;
	// A value is remembered only for a whole, unqualified local set in the scope that declares it,
	// outside loops. With n declared outside, an assignment to n in a nested block may not be
	// executed, so it clears the value instead. The operand was read again above, so in m = n a
	// known n passes its constant on to m.
	const bool bPlainLocalAssign =
		eKind == GLSL_NODE_ASSIGN && !s.bError && s.psNode->ppsChildren[0] == psLeaf &&
		psWritten->sType.eStorageQualifier == GLSL_STORAGE_NONE && psContext->ui32LoopDepth == 0 &&
		IsConstantOperand(s, s.psNode->ppsChildren[1], s.asOperands[1]) &&
		GetSymbolScopeLevelById(psTable, psLeaf->ui32SymbolId, &ui32Level) && ui32Level == psTable->ui32ScopeLevel &&
		psTable->ui32ScopeLevel != psTable->ui32GlobalLevel;
	psWritten->ui32KnownConstantId = bPlainLocalAssign ? s.asOperands[1].ui32SymbolId : 0;
}

static bool HasPrecision(uint32_t eType)
{
	return TypeInfo(eType).ui8Arithmetic != 0 || (eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_IMAGE);
}

// Returns the precision of the result and marks in abMark the operands that must be converted to
// it. Precision 0 means none was given, as for literals; higher values are more precise.
// CloseCheckedNode inserts the conversions.
static uint32_t ResultPrecision(NodeCheck &s, bool abMark[3])
{
	const uint32_t eKind = s.psNode->eKind;
	const OperandDescriptor &L = s.asOperands[0], &R = s.asOperands[1];
	abMark[0] = abMark[1] = abMark[2] = false;
	if (eKind == GLSL_NODE_RETURN)
	{
		/* The rule put the function's return precision in the result. */
		abMark[0] = s.ui32Count == 1 && L.sType.ePrecision != s.sResult.sType.ePrecision &&
		            HasPrecision(s.sResult.sType.eTypeSpecifier);
		return s.sResult.sType.ePrecision;
	}
	if ((eKind == GLSL_NODE_SWITCH || eKind == GLSL_NODE_CASE) && s.ui32Count == 1 && L.sType.ePrecision == 0)
	{
		const uint32_t eDefault = GetDefaultPrecision(s.psContext, GLSL_TYPE_INT);
		abMark[0] = eDefault != 0;
		return eDefault;
	}
	if (s.ui32Count == 1)
	{
		return L.sType.ePrecision;
	}
	if (eKind == GLSL_NODE_FIELD_SELECTION)
	{
		// A member has its own precision; a swizzle keeps that of its vector.
		return L.sType.eTypeSpecifier == GLSL_TYPE_STRUCT ? R.sType.ePrecision : L.sType.ePrecision;
	}
	if (eKind == GLSL_NODE_INDEX)
	{
		return L.sType.ePrecision;
	}
	if (eKind == GLSL_NODE_SELECT)
	{
		const OperandDescriptor &M = s.asOperands[1], &N = s.asOperands[2];
		// The condition takes no part. If neither value has a precision, both get the default of
		// the result's base type; uint shares the default of int.
		if (M.sType.ePrecision == 0 && N.sType.ePrecision == 0)
		{
			const uint32_t eBase = TypeInfo(s.sResult.sType.eTypeSpecifier).eBaseType;
			uint32_t eDefault = 0;
			if (eBase == GLSL_TYPE_FLOAT)
			{
				eDefault = GetDefaultPrecision(s.psContext, GLSL_TYPE_FLOAT);
			}
			else if (eBase == GLSL_TYPE_INT || eBase == GLSL_TYPE_UINT)
			{
				eDefault = GetDefaultPrecision(s.psContext, GLSL_TYPE_INT);
			}
			abMark[1] = abMark[2] = eDefault != 0;
			return eDefault;
		}
		// The less precise value is raised: with mediump and highp values the mediump one is
		// marked and the result is highp. Equal precisions mark neither.
		abMark[1] = M.sType.ePrecision < N.sType.ePrecision;
		abMark[2] = N.sType.ePrecision < M.sType.ePrecision;
		return M.sType.ePrecision > N.sType.ePrecision ? M.sType.ePrecision : N.sType.ePrecision;
	}
	if (eKind >= GLSL_NODE_ASSIGN ||
	    (eKind >= GLSL_NODE_FIRST_OPERATOR_ASSIGN && eKind <= GLSL_NODE_SHIFT_RIGHT_ASSIGN))
	{
		// The destination's precision decides, so the value is the one converted. Structures have
		// no precision of their own to convert to.
		abMark[1] = R.sType.ePrecision != L.sType.ePrecision && L.sType.eTypeSpecifier != GLSL_TYPE_STRUCT;
		return L.sType.ePrecision;
	}
	// For other binary operators the higher precision wins and the lower operand is marked. A
	// literal with precision 0 thus takes the precision of its partner.
	if (L.sType.ePrecision >= R.sType.ePrecision)
	{
		abMark[1] = R.sType.ePrecision != L.sType.ePrecision;
		return L.sType.ePrecision;
	}
	abMark[0] = true;
	return R.sType.ePrecision;
}

// Marks the variable at the root of the left operand as written and runs the checks on outputs and
// built-ins. A write through an element or member counts as a write to the whole variable.
static void RecordWrite(NodeCheck &s)
{
	GLSLParseContext *psContext = s.psContext;
	GLSLSyntaxNode *psLeaf = WrittenLeaf(s.psNode->ppsChildren[0]);
	if (psLeaf == nullptr)
	{
		return;
	}
	GLSLVariableSymbol *psVariable =
		static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psContext->psProgramTable, psLeaf->ui32SymbolId));
	if (psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE)
	{
		psVariable->ui32UsageFlags |= GLSL_USE_WRITTEN;
		if (s.bInitialiser && s.bError)
		{
			psVariable->ui32UsageFlags |= GLSL_USAGE_FAILED_INITIALISER;
		}
	}
	TrackBuiltInUse(psContext, psLeaf, true);
	CheckFragmentOutputWrite(psContext, psLeaf, true);
	CheckPixelLocalStorageWrite(psContext, psLeaf, true);
	CheckPerVertexOutputWrite(psContext, s.psNode->ppsChildren[0], true);
}

/* Whether a run-time sized stand-alone block member is the last member of
 * its block, which keeps its run-time size. */
static bool IsLastBlockMember(NodeCheck &s, const OperandDescriptor &L, const GLSLVariableSymbol *psVariable)
{
	GLSLSymbolTable *psTable = s.psContext->psProgramTable;
	const GLSLStructSymbol *psBlock =
		static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psTable, psVariable->sType.ui32EnclosingBlockId));
	const char *pszName = GetSymbolNameById(psTable, L.ui32SymbolId);
	if (psBlock == nullptr || psBlock->eKind != GLSL_SYMBOL_STRUCT || psBlock->ui32MemberCount == 0 ||
	    pszName == nullptr)
	{
		return false;
	}
	// A member used without an instance name is a variable by itself and carries no member index,
	// so it is matched to the last member by name.
	return strcmp(psBlock->psMembers[psBlock->ui32MemberCount - 1].pszName, pszName) == 0;
}

/* The run-time sized block member that an indexed selection through a
 * block instance ("b.data[4]") stands for, with whether it is the block's
 * last member; null for any other indexed expression. The selection's
 * result is a value of its own, so the member is found through the
 * selection's field. */
static GLSLVariableSymbol *SelectedRunTimeMember(NodeCheck &s, bool *pbLast)
{
	const GLSLSyntaxNode *psArray = s.psNode->ppsChildren[0];
	if (psArray == nullptr || psArray->eKind != GLSL_NODE_FIELD_SELECTION || psArray->ppsChildren[1] == nullptr)
	{
		return nullptr;
	}
	const uint32_t ui32SymbolId = psArray->ppsChildren[1]->ui32SymbolId;
	GLSLSymbolTable *psTable = s.psContext->psProgramTable;
	const auto *psMember = static_cast<const GLSLMemberSymbol *>(GetSymbolDataById(psTable, ui32SymbolId));
	if (psMember == nullptr || psMember->eKind != GLSL_SYMBOL_MEMBER)
	{
		return nullptr;
	}
	// The member symbol holds the id of the block instance, whose type names the block. The result
	// points into the block's definition, so a size recorded there is shared by its instances.
	GLSLFullySpecifiedType sBase{};
	if (!GetSymbolTypeInfo(ParsePrivateState(s.psContext), psTable, psMember->ui32BaseId, s.psContext->eShaderStage,
	                       &sBase, nullptr, nullptr, nullptr, nullptr))
	{
		return nullptr;
	}
	auto *psBlock = static_cast<GLSLStructSymbol *>(GetSymbolDataById(psTable, sBase.ui32NamedTypeId));
	if (psBlock == nullptr || psBlock->eKind != GLSL_SYMBOL_STRUCT ||
	    psMember->ui32MemberIndex >= psBlock->ui32MemberCount)
	{
		return nullptr;
	}
	GLSLVariableSymbol *psVariable = &psBlock->psMembers[psMember->ui32MemberIndex].sVariable;
	// pbLast is written only when a member is returned, so the caller has to set it beforehand.
	if (psVariable->eArrayState != GLSL_ARRAY_STATE_RUN_TIME)
	{
		return nullptr;
	}
	*pbLast = psMember->ui32MemberIndex + 1 == psBlock->ui32MemberCount;
	return psVariable;
}

/* A run-time sized array that is not the last member of its block takes its
 * size from its uses: one more than the largest constant index, or no size
 * at all once a variable has indexed it. */
static void SizeRunTimeArray(GLSLVariableSymbol *psVariable, bool bKeepsRunTimeSize, int32_t *pi32FirstSize,
                             bool bConstant, int32_t i32Count)
{
	// The last member of a block keeps its run-time size, so nothing is recorded for it.
	if (psVariable == nullptr || bKeepsRunTimeSize)
	{
		return;
	}
	// From here on the size stays -1. After data[2] and data[5] it was 6; data[i] clears it, and a
	// later data[7] leaves it cleared because of the flag tested below.
	if (!bConstant)
	{
		psVariable->ui32UsageFlags |= GLSL_USAGE_VARIABLE_INDEX;
		if (pi32FirstSize != nullptr)
		{
			*pi32FirstSize = -1;
		}
		psVariable->i32OuterArraySize = -1;
		return;
	}
	if ((psVariable->ui32UsageFlags & GLSL_USAGE_VARIABLE_INDEX) != 0 || pi32FirstSize == nullptr)
	{
		return;
	}
	if (*pi32FirstSize < i32Count)
	{
		*pi32FirstSize = i32Count;
	}
	psVariable->i32OuterArraySize = *pi32FirstSize;
}

/* An index checked against the array it selects from: a constant one must
 * fall inside a sized array and grows an implicitly sized one; a variable
 * one needs an array whose size is known or can be taken from its uses. */
static void CheckConstantIndex(NodeCheck &s)
{
	GLSLParseContext *psContext = s.psContext;
	GLSLSyntaxNode *psIndexNode = s.psNode->ppsChildren[1];
	const OperandDescriptor &L = s.asOperands[0], &R = s.asOperands[1];
	// CheckIndex has already reported an index of the wrong type.
	if (!IsIntegerScalar(R.sType.eTypeSpecifier))
	{
		return;
	}
	GLSLVariableSymbol *psVariable =
		static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psContext->psProgramTable, L.ui32SymbolId));
	if (psVariable != nullptr && psVariable->eKind != GLSL_SYMBOL_VARIABLE)
	{
		psVariable = nullptr;
	}
	int32_t i32Index = 0;
	bool bConstant = IsConstantOperand(s, psIndexNode, R);
	// The index is const but its value cannot be read. Versions with this row go on as if it were
	// a variable index; for the others it is counted as an internal error.
	if (bConstant && !GetConstantIntValue(psContext, psIndexNode, &i32Index))
	{
		if (!IsVersionRowAvailable(psContext, GLSL_ROW_SCALAR_SWIZZLE))
		{
			CountInternalError(ParsePrivateState(psContext));
			return;
		}
		bConstant = false;
	}
	// Points into the size array the operand refers to, not at a copy made here. Raising the value
	// through it is how an implicitly sized array grows.
	int32_t *pi32FirstSize = L.sType.ui32ArrayDimensionCount != 0 && L.sType.pi32ArraySizes != nullptr
	                             ? &L.sType.pi32ArraySizes[0]
	                             : nullptr;
	bool bLastMember = false;
	// A negative constant index on such a member is left to the general check below, which reports
	// it.
	GLSLVariableSymbol *psMember = SelectedRunTimeMember(s, &bLastMember);
	/* Its member's run-time size, not the copy the selection made, is what
	 * the index is checked against and what it sizes. */
	if (psMember != nullptr && (!bConstant || i32Index >= 0))
	{
		int32_t *pi32MemberSize =
			psMember->sType.ui32ArrayDimensionCount != 0 && psMember->sType.pi32ArraySizes != nullptr
				? &psMember->sType.pi32ArraySizes[0]
				: nullptr;
		SizeRunTimeArray(psMember, bLastMember, pi32MemberSize, bConstant,
		                 bConstant && i32Index < INT32_MAX ? i32Index + 1 : INT32_MAX);
		return;
	}
	if (bConstant)
	{
		if (i32Index < 0)
		{
			ReportNodeError(List(s), psIndexNode, "Array index '%d' is negative\n", i32Index);
			return;
		}
		/* The size an index implies; the largest index implies the largest size. */
		const int32_t i32Count = i32Index < INT32_MAX ? i32Index + 1 : INT32_MAX;
		// Each array state has its own bound. Cases that break go on to raise the variable's outer
		// size; those that return have nothing more to record.
		switch (L.eArray)
		{
		case GLSL_ARRAY_STATE_NONE:
			// Vectors and matrices: on a vec3 index 2 is the last one allowed, as 3 >= 3 is
			// reported.
			if (static_cast<uint32_t>(i32Index) >= L.ui32Columns)
			{
				ReportNodeError(List(s), psIndexNode, "'[' : field selection out of range '%d'\n", i32Index);
			}
			return;
		case GLSL_ARRAY_STATE_SIZED:
			if (pi32FirstSize != nullptr && *pi32FirstSize > 0 && i32Index >= *pi32FirstSize)
			{
				ReportNodeError(List(s), psIndexNode, "Array index '%d' out of bounds. Array size is %d\n", i32Index,
				                *pi32FirstSize);
				return;
			}
			break;
		case GLSL_ARRAY_STATE_IMPLICIT:
			// The texture coordinate array may grow with use, but not past the implementation's
			// limit.
			if (psVariable != nullptr && psVariable->ui32BuiltInVariableId == kBuiltInTexCoord &&
			    i32Index >= psContext->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_TEXTURE_COORDS])
			{
				ReportNodeError(List(s), psIndexNode,
				                "Array index '%d' out of bounds. Maximum array size is gl_MaxTextureCoords\n",
				                i32Index);
				return;
			}
			if (pi32FirstSize != nullptr && *pi32FirstSize < i32Count)
			{
				*pi32FirstSize = i32Count;
			}
			break;
		case GLSL_ARRAY_STATE_RUN_TIME:
			SizeRunTimeArray(psVariable, psVariable != nullptr && IsLastBlockMember(s, L, psVariable), pi32FirstSize,
			                 true, i32Count);
			return;
		default:
			return;
		}
		if (psVariable != nullptr && psVariable->i32OuterArraySize < i32Count)
		{
			psVariable->i32OuterArraySize = i32Count;
		}
		return;
	}
	if (psVariable != nullptr)
	{
		// The elements used are unknown, so the outer size becomes the array's first size as known
		// now, or 0 when there is none.
		psVariable->ui32UsageFlags |= GLSL_USAGE_VARIABLE_INDEX;
		psVariable->i32OuterArraySize = pi32FirstSize != nullptr ? *pi32FirstSize : 0;
	}
	if (L.eArray == GLSL_ARRAY_STATE_RUN_TIME)
	{
		SizeRunTimeArray(psVariable, psVariable != nullptr && IsLastBlockMember(s, L, psVariable), pi32FirstSize, false,
		                 0);
	}
	// The size of an implicitly sized array is still open, so a variable index cannot be accepted.
	// The exempt storages are per-vertex inputs, whose length GLSL takes from the input primitive
	// or patch.
	if (L.eArray == GLSL_ARRAY_STATE_IMPLICIT && (L.sType.eStorageQualifier < GLSL_STORAGE_GEOMETRY_IN ||
	                                              L.sType.eStorageQualifier > GLSL_STORAGE_TESS_EVALUATION_IN))
	{
		ReportNodeError(List(s), psIndexNode,
		                "'[' : array must be redeclared with a size before being indexed with a variable\n");
	}
}

// Finishes a node after its rule. Constants come first, so that a folded node needs neither
// conversions nor a temporary. A node that is not folded gets its precision conversions, its index
// check and its read and write records, and ends with a new symbol for its result.
uint32_t CloseCheckedNode(NodeCheck &s)
{
	GLSLParseContext *psContext = s.psContext;
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSyntaxNode *psNode = s.psNode;
	const uint32_t eKind = psNode->eKind;

	// The rules have already run on the operands as written, so a variable used directly does not
	// pass as a constant expression there merely because its value is known. From here on the
	// value can be used for folding.
	KnownConstantValues(s);

	bool abMark[3];
	const uint32_t ePrecision = ResultPrecision(s, abMark);
	// Types without a precision, such as bool, keep what they had even if their operands had one.
	if (HasPrecision(s.sResult.sType.eTypeSpecifier))
	{
		s.sResult.sType.ePrecision = ePrecision;
	}

	bool bAllConstant = s.ui32ErrorChildren == 0 && !s.bError;
	for (uint32_t i = 0; i < s.ui32Count && bAllConstant; i++)
	{
		bAllConstant = IsConstantOperand(s, psNode->ppsChildren[i], s.asOperands[i]);
	}
	bool bFold = bAllConstant && ((eKind >= GLSL_NODE_PRE_INCREMENT && eKind <= GLSL_NODE_SHIFT_RIGHT) ||
	                              (eKind >= GLSL_NODE_LOGICAL_OR && eKind <= GLSL_NODE_SELECT));
	if (eKind == GLSL_NODE_ASSIGN && !s.bError)
	{
		const OperandDescriptor &L = s.asOperands[0];
		// An assignment folds when it gives a const variable, or an initialised uniform, its
		// constant value. Assignments to ordinary variables remain in the tree as writes.
		bFold = IsConstantOperand(s, psNode->ppsChildren[1], s.asOperands[1]) &&
		        (L.sType.eStorageQualifier == GLSL_STORAGE_CONST ||
		         (s.bInitialiser && L.sType.eStorageQualifier == GLSL_STORAGE_UNIFORM &&
		          IsVersionRowAvailable(psContext, GLSL_ROW_UNIFORM_INITIALISERS)));
	}
	uint32_t ui32Constant = 0;
	bool bFolded = bFold && FoldOperatorNode(psContext, psNode, ePrecision, &ui32Constant);
	// An element needs a constant array and a constant index, while a selection needs only a
	// constant base, since its field is fixed by the source.
	if (!bFolded && s.ui32ErrorChildren == 0 && !s.bError &&
	    ((eKind == GLSL_NODE_INDEX && bAllConstant) ||
	     (eKind == GLSL_NODE_FIELD_SELECTION && IsConstantOperand(s, psNode->ppsChildren[0], s.asOperands[0]))))
	{
		bFolded = FoldAccessNode(psContext, psNode, &ui32Constant) != 0;
	}
	if (bFolded)
	{
		if (eKind == GLSL_NODE_ASSIGN)
		{
			/* An initialiser's value now lives in the variable; the node keeps its children. */
			MarkSubtreeReads(psContext, psNode);
			RecordWrite(s);
			psNode->ui32SymbolId = ui32Constant;
			return 1;
		}
		// Declaration lists inside the operands are taken out before the children are dropped and
		// attached again afterwards; otherwise folding would lose the declarations along with the
		// expression.
		GLSLSyntaxNode *psDeclarations =
			CollectDeclarationLists(psContext, &psNode->ui32ChildCount, &psNode->ppsChildren);
		ReplaceWithConstant(psContext, psNode, ui32Constant, false);
		if (psDeclarations != nullptr)
		{
			AddChildNode(psPrivate, psNode, psDeclarations);
		}
		return 1;
	}
	for (uint32_t i = 0; i < s.ui32Count; i++)
	{
		if (abMark[i] && !s.asOperands[i].bPlaceholder && s.asOperands[i].ui32SymbolId != 0 &&
		    HasPrecision(s.asOperands[i].sType.eTypeSpecifier))
		{
			// The invalid type stands for no change of type: just the precision is converted.
			// Operands in error and those without a precision are passed over.
			InsertConversion(psContext, psNode, i, ePrecision, GLSL_TYPE_INVALID);
		}
	}
	if (eKind == GLSL_NODE_INDEX && s.ui32ErrorChildren == 0)
	{
		CheckConstantIndex(s);
	}
	MarkSubtreeReads(psContext, psNode);
	if (IsWritingKind(eKind))
	{
		RecordWrite(s);
	}
	if (eKind == GLSL_NODE_RETURN)
	{
		/* A return stands for its function's result variable. */
		return 1;
	}
	// A structure result has to name its structure, or later nodes could not find its members. The
	// failure is counted and the node is still completed.
	if (s.sResult.sType.eTypeSpecifier == GLSL_TYPE_STRUCT && s.sResult.sType.ui32NamedTypeId == 0)
	{
		CountInternalError(psPrivate);
	}
	char acName[256];
	ResultTempName(psContext, acName, sizeof(acName), s.sResult.sType.eTypeSpecifier, s.sResult.sType.ui32NamedTypeId);
	// The temporary is a plain value, so it takes over neither layout entries nor subroutine
	// types.
	s.sResult.sType.psLayoutEntries = nullptr;
	s.sResult.sType.ui32LayoutEntryCount = 0;
	s.sResult.sType.pui32SubroutineTypeIds = nullptr;
	s.sResult.sType.ui32SubroutineTypeCount = 0;
	if (s.sResult.sType.ui32ArrayDimensionCount != 0)
	{
		// An array result counts as sized even when the operand was implicitly sized, so indexing
		// the temporary cannot grow it.
		s.sResult.eArrayState = GLSL_ARRAY_STATE_SIZED;
	}
	// Starts at 0, so if the declaration fails without giving an id, the parent reads this node as
	// an operand in error.
	uint32_t ui32Id = 0;
	if (!DeclareVariableSymbol(psPrivate, psContext->psProgramTable, acName, &s.sResult, false, &ui32Id))
	{
		CountInternalError(psPrivate);
	}
	psNode->ui32SymbolId = ui32Id;
	return 1;
}

/* The number of children each operator kind takes; -1 for any count. */
static int32_t ExpectedChildren(uint32_t eKind)
{
	// Calls lie inside this range but take any number of arguments. For CheckSyntaxNode the answer
	// -1 is an internal error, because it sends calls, statements and groupings elsewhere before
	// asking.
	if (eKind >= GLSL_NODE_POST_INCREMENT && eKind <= GLSL_NODE_BITWISE_NOT && eKind != GLSL_NODE_CALL)
	{
		return 1;
	}
	if (eKind == GLSL_NODE_FIELD_SELECTION || eKind == GLSL_NODE_INDEX)
	{
		return 2;
	}
	if (eKind == GLSL_NODE_SELECT)
	{
		return 3;
	}
	if ((eKind >= GLSL_NODE_MULTIPLY && eKind <= GLSL_NODE_LOGICAL_AND) ||
	    (eKind >= GLSL_NODE_ASSIGN && eKind <= GLSL_NODE_LAST_ASSIGN))
	{
		return 2;
	}
	return -1;
}

// Prepares the shared state for one node: its operands are read and the result is set up as an
// unqualified value. It must run before any rule and before CloseCheckedNode.
void BeginNodeCheck(NodeCheck &s, GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bInitialiser,
                    uint32_t ui32Operands)
{
	s = NodeCheck{};
	s.psContext = psContext;
	s.psNode = psNode;
	s.bInitialiser = bInitialiser;
	// The smaller count wins, so neither surplus children nor absent ones are read.
	s.ui32Count = ui32Operands < psNode->ui32ChildCount ? ui32Operands : psNode->ui32ChildCount;
	for (uint32_t i = 0; i < s.ui32Count; i++)
	{
		ReadNodeOperand(s, i);
	}
	InitFullySpecifiedType(&s.sResult);
	s.sResult.sType.eStorageQualifier = GLSL_STORAGE_NONE;
	s.sResult.eArrayState = GLSL_ARRAY_STATE_NONE;
	// The result of an operator cannot be assigned to by default; selection and indexing replace
	// this with the state of what they select from.
	s.sResult.eLValueState = GLSL_LVALUE_READ_ONLY;
	s.sResult.ui32UsageFlags = GLSL_USAGE_NEW_RESULT;
}

// Types one node whose children have been typed. Groupings, statements and calls branch off early;
// operators go through reading, conversion, rule and closing, in that order. Source errors go to
// the message list, and the return value does not reveal them: a node with wrong operand types can
// still return 1.
uint32_t CheckSyntaxNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bInitialiser)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	if (psNode == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	const uint32_t eKind = psNode->eKind;
	// A grouping gets no temporary: it shares its last child's symbol, so (a) can be assigned like
	// a, and (a, b) stands for b.
	if (eKind == GLSL_NODE_PARENTHESES || eKind == GLSL_NODE_COMMA || eKind == GLSL_NODE_PARSER_SEQUENCE)
	{
		const GLSLSyntaxNode *psLast =
			psNode->ui32ChildCount != 0 ? psNode->ppsChildren[psNode->ui32ChildCount - 1] : nullptr;
		if (psLast == nullptr || psLast->eKind == GLSL_NODE_ERROR)
		{
			// The node is left without a symbol, which its parent takes as an operand in error, so
			// the mistake is not reported again.
			return 1;
		}
		if (psLast->ui32SymbolId == 0)
		{
			return CountInternalError(psPrivate);
		}
		psNode->ui32SymbolId = psLast->ui32SymbolId;
		if (GetSymbolDataById(psContext->psProgramTable, psNode->ui32SymbolId) == nullptr)
		{
			CountInternalError(psPrivate);
		}
		return 1;
	}
	if (IsStatementKind(eKind))
	{
		return CheckStatementNode(psContext, psNode);
	}
	// The barrier check comes before the general call check and can end it: when it fails, the
	// call is not typed.
	if (eKind == GLSL_NODE_CALL && psContext->eShaderStage == GLSL_SHADER_TESSELLATION_CONTROL &&
	    psNode->psToken != nullptr && strcmp(TokenText(psNode->psToken), "barrier") == 0 &&
	    !CheckBarrierCall(psContext, psNode))
	{
		return 0;
	}
	if (eKind == GLSL_NODE_CALL || eKind == GLSL_NODE_SUBROUTINE_CALL)
	{
		return CheckCallNode(psContext, psNode);
	}
	const int32_t i32Expected = ExpectedChildren(eKind);
	if (i32Expected < 0)
	{
		return CountInternalError(psPrivate);
	}
	// Too few children would leave a rule without its operands, so the check stops. With too many,
	// the expected ones are still checked.
	if (psNode->ui32ChildCount != static_cast<uint32_t>(i32Expected))
	{
		CountInternalError(psPrivate);
		if (psNode->ui32ChildCount < static_cast<uint32_t>(i32Expected))
		{
			return 0;
		}
	}
	// A node that already has a symbol was typed before. A second pass would declare another
	// temporary and repeat its read and write records.
	if (psNode->ui32SymbolId != 0)
	{
		return CountInternalError(psPrivate);
	}
	NodeCheck s;
	BeginNodeCheck(s, psContext, psNode, bInitialiser, static_cast<uint32_t>(i32Expected));
	if (IsWritingKind(eKind) && (s.asOperands[0].sType.ui32MemoryFlags & GLSL_MEMORY_READONLY) &&
	    eKind != GLSL_NODE_ASSIGN)
	{
		ReportNodeError(ParseMessageList(psContext), psNode, "cannot write to a readonly variable\n");
	}
	/* Selections, indexing and the conditional read nothing themselves:
	 * their operands were checked when they were built. */
	const bool bReads = eKind != GLSL_NODE_FIELD_SELECTION && eKind != GLSL_NODE_INDEX && eKind != GLSL_NODE_SELECT;
	// Plain assignment does not read its left side, so it starts at the second operand. Compound
	// assignments and increments read what they change and start at the first.
	for (uint32_t i = eKind == GLSL_NODE_ASSIGN ? 1u : 0u; bReads && i < s.ui32Count; i++)
	{
		if (s.asOperands[i].sType.ui32MemoryFlags & GLSL_MEMORY_WRITEONLY)
		{
			ReportNodeError(ParseMessageList(psContext), psNode, "cannot read from a writeonly variable\n");
		}
	}
	// Conversions precede the rule because the rules compare base types strictly: int + float
	// would be refused if the int were not converted first.
	ConvertOperands(s);
	ApplyRule(s);
	if (eKind == GLSL_NODE_UNARY_PLUS)
	{
		s.sResult.eLValueState = s.asOperands[0].eLValue;
	}
	return CloseCheckedNode(s);
}

// Makes the leaf for a name used in an expression. An unknown name gives an error node rather than
// null, so parsing goes on and the parents treat it as an operand already reported.
GLSLSyntaxNode *MakeIdentifierNode(GLSLParseContext *psContext, const GLSLToken *psToken, bool bDeclare,
                                   const GLSLFullySpecifiedType *psType)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSyntaxNode *psNode = CreateSyntaxNode(psContext, GLSL_NODE_SYMBOL, psToken);
	if (psNode == nullptr)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	if (bDeclare || psType != nullptr)
	{
		/* Declarations name their variables through the declaration road. */
		CountInternalError(psPrivate);
		psNode->eKind = GLSL_NODE_ERROR;
		return psNode;
	}
	const char *pszName = TokenText(psToken);
	uint32_t ui32Id = 0;
	void *pvSymbol = FindSymbolByName(psContext->psProgramTable, pszName, &ui32Id, false);
	if (pvSymbol == nullptr)
	{
		// The exact name was not found, so the search goes by base name. Just a function is
		// accepted from it; other kinds found this way still count as undeclared.
		pvSymbol = FindSymbolByBaseName(psContext->psProgramTable, pszName, &ui32Id, 0, false);
		if (pvSymbol == nullptr || *static_cast<const uint32_t *>(pvSymbol) != GLSL_SYMBOL_FUNCTION)
		{
			ReportError(ParseMessageList(psContext), psToken, "'%s' : undeclared identifier\n", pszName);
			psNode->eKind = GLSL_NODE_ERROR;
			return psNode;
		}
		psNode->ui32SymbolId = ui32Id;
		return psNode;
	}
	psNode->ui32SymbolId = ui32Id;
	// Keeps the highest precision that a referenced variable has had so far. The upper bound
	// leaves out values beyond the highest real precision, and functions have no precision to
	// count.
	if (*static_cast<const uint32_t *>(pvSymbol) != GLSL_SYMBOL_FUNCTION)
	{
		GLSLFullySpecifiedType sType{};
		if (GetSymbolTypeInfo(psPrivate, psContext->psProgramTable, ui32Id, psContext->eShaderStage, &sType, nullptr,
		                      nullptr, nullptr, nullptr) &&
		    sType.ePrecision > psContext->ui32HighestReferencedPrecision && sType.ePrecision <= GLSL_PRECISION_HIGH)
		{
			psContext->ui32HighestReferencedPrecision = sType.ePrecision;
		}
	}
	return psNode;
}
