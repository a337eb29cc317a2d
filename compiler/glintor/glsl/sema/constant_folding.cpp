/*
 * Operator folding. Operands are read as packed components in type order; a
 * scalar paired with a vector or matrix is reused for every component. The
 * integer operations are done on unsigned 32-bit values and converted back,
 * so overflow wraps instead of being undefined; division and remainder give
 * 0 for a zero divisor (with a warning), the most negative int for
 * INT_MIN / -1 and 0 for INT_MIN % -1; shift counts are taken modulo 32.
 */
#include "glsl/sema/constant_folding.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/literal_constants.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"

// Evaluates operator, index and selection nodes whose operands have known values, and hands back
// the id of a symbol that holds the answer. Operand bytes are taken from the symbol table,
// computed one component at a time into a scratch buffer, and declared as a constant from there. A
// plain 0 means the node stays as it is, while states the type checks should have excluded also
// count an internal error. The syntax tree itself is not changed here, but folding an assignment
// does write the value into the left-hand symbol. The scratch buffers end with the call, so the
// declared symbol has to hold its own copy.
int32_t FoldIntDivide(int32_t i32A, int32_t i32B)
{
	if (i32B == 0)
	{
		return 0;
	}
	if (i32B == -1)
	{
		// Negation is done in unsigned arithmetic because the native INT_MIN / -1 overflows, which
		// is undefined and traps on common processors. For 7 this gives -7; for INT_MIN, 0 -
		// 0x80000000 is 0x80000000 again.
		return static_cast<int32_t>(0u - static_cast<uint32_t>(i32A));
	}
	return i32A / i32B;
}

// Any integer is divisible by -1, so the early 0 is the exact remainder for that divisor and also
// keeps INT_MIN % -1 away from the native operator, where it is undefined.
int32_t FoldIntRemainder(int32_t i32A, int32_t i32B)
{
	if (i32B == 0 || i32B == -1)
	{
		return 0;
	}
	return i32A % i32B;
}

// Builds an arithmetic shift from a logical one, so the result does not rest on how the host
// shifts negative values. For -8 by 1 the logical shift gives 0x7FFFFFFC, the sign mask is
// ~0x7FFFFFFF = 0x80000000, and together they make 0xFFFFFFFC, which is -4.
int32_t FoldIntShiftRight(int32_t i32A, uint32_t ui32Count)
{
	ui32Count &= 31u;
	const uint32_t ui32Bits = static_cast<uint32_t>(i32A) >> ui32Count;
	const uint32_t ui32Sign = (i32A < 0 && ui32Count != 0) ? ~(0xFFFFFFFFu >> ui32Count) : 0u;
	return static_cast<int32_t>(ui32Bits | ui32Sign);
}

// Relies on the comparison kinds being one unbroken run in the node enumeration. A different kind
// inserted between the two ends would be folded as a comparison, and CompareComponent would
// evaluate it as !=.
static bool IsComparison(uint32_t eKind)
{
	return eKind >= GLSL_NODE_LESS && eKind <= GLSL_NODE_NOT_EQUAL;
}

namespace
{

// One child of the node, viewed as a flat list of components. The symbol and its bytes are
// borrowed from the symbol table, not owned.
struct Operand
{
	const GLSLVariableSymbol *psSymbol;
	// Null when the symbol has no value yet, which FoldOperatorNode lets through for an assignment
	// alone.
	const uint8_t *pui8Value;
	// Array elements are included, so a vec2[3] counts 6. A count of 1 is what makes the readers
	// below reuse the value for each index.
	uint32_t ui32Count; /* components */
	uint32_t eBase;
};

/* The folded components, kept as 64-bit slots for doubles and 32-bit slots
 * for everything else. */
struct FoldState
{
	GLSLParseContext *psContext;
	GLSLSyntaxNode *psNode;
	uint32_t eKind;
	// Changes nothing but the wording of the warning for a zero modulus.
	bool bMixedUintScalar;
};

} // namespace

// With a count of 1 the index is ignored, which is how a scalar spreads over a vector. Otherwise i
// is not checked and must stay below the operand's component count. The memcpy avoids any demand
// on the alignment of the value bytes.
static uint32_t ReadU32(const Operand &sOperand, uint32_t i)
{
	uint32_t u;
	memcpy(&u, sOperand.pui8Value + (sOperand.ui32Count == 1 ? 0 : i) * 4u, sizeof(u));
	return u;
}

static float ReadF32(const Operand &sOperand, uint32_t i)
{
	float f;
	memcpy(&f, sOperand.pui8Value + (sOperand.ui32Count == 1 ? 0 : i) * 4u, sizeof(f));
	return f;
}

// Doubles are packed 8 bytes apart, so this reader fits an operand whose base type is double and
// would run past the end of one with 4-byte components.
static double ReadF64(const Operand &sOperand, uint32_t i)
{
	double d;
	memcpy(&d, sOperand.pui8Value + (sOperand.ui32Count == 1 ? 0 : i) * 8u, sizeof(d));
	return d;
}

/* One integer component; false when the operator has no integer rule. */
static bool FoldIntegerComponent(FoldState &sState, bool bSigned, uint32_t a, uint32_t b, uint32_t *pui32Out)
{
	GLSLMessageList *psList = ParseMessageList(sState.psContext);
	// Signed views of the same bits. Signedness matters just for right shift, division and
	// remainder; the other operators give identical low 32 bits either way.
	const int32_t ia = static_cast<int32_t>(a), ib = static_cast<int32_t>(b);
	switch (sState.eKind)
	{
	case GLSL_NODE_PRE_INCREMENT:
		*pui32Out = a + 1u;
		return true;
	case GLSL_NODE_PRE_DECREMENT:
		*pui32Out = a - 1u;
		return true;
	// Negating the most negative int gives the same value back, since 0 - 0x80000000 wraps to
	// 0x80000000.
	case GLSL_NODE_NEGATE:
		*pui32Out = 0u - a;
		return true;
	case GLSL_NODE_UNARY_PLUS:
		*pui32Out = a;
		return true;
	case GLSL_NODE_BITWISE_NOT:
		*pui32Out = ~a;
		return true;
	// The low 32 bits of a product are the same for signed and unsigned operands: 0xFFFFFFFF * 2
	// is 0xFFFFFFFE, which reads as -2 for an int.
	case GLSL_NODE_MULTIPLY:
		*pui32Out = a * b;
		return true;
	case GLSL_NODE_ADD:
		*pui32Out = a + b;
		return true;
	case GLSL_NODE_SUBTRACT:
		*pui32Out = a - b;
		return true;
	case GLSL_NODE_BITWISE_AND:
		*pui32Out = a & b;
		return true;
	case GLSL_NODE_BITWISE_OR:
		*pui32Out = a | b;
		return true;
	case GLSL_NODE_BITWISE_XOR:
		*pui32Out = a ^ b;
		return true;
	// A C++ shift by 32 or more is undefined, hence the mask: 1 << 33 is computed as 1 << 1 and
	// gives 2.
	case GLSL_NODE_SHIFT_LEFT:
		*pui32Out = a << (b & 31u);
		return true;
	case GLSL_NODE_SHIFT_RIGHT:
		*pui32Out = bSigned ? static_cast<uint32_t>(FoldIntShiftRight(ia, b)) : a >> (b & 31u);
		return true;
	case GLSL_NODE_DIVIDE:
	case GLSL_NODE_MODULUS:
		// The zero test has to precede both branches below, because the unsigned ones use the
		// native operators directly. It runs per component, so ivec2(4, 6) / ivec2(0, 0) raises
		// the warning twice.
		if (b == 0)
		{
			if (sState.eKind == GLSL_NODE_DIVIDE)
			{
				ReportNodeWarning(psList, sState.psNode, "Warning: Dividing by Zero detected!\n");
			}
			else if (sState.bMixedUintScalar)
			{
				ReportNodeWarning(psList, sState.psNode, "Warning: Modulus by Zero detected!\n");
			}
			else
			{
				ReportNodeWarning(psList, sState.psNode, "Warning: Operation mod zero detected!\n");
			}
			*pui32Out = 0;
			return true;
		}
		if (sState.eKind == GLSL_NODE_DIVIDE)
		{
			*pui32Out = bSigned ? static_cast<uint32_t>(FoldIntDivide(ia, ib)) : a / b;
		}
		else
		{
			*pui32Out = bSigned ? static_cast<uint32_t>(FoldIntRemainder(ia, ib)) : a % b;
		}
		return true;
	// The caller turns this false into an internal error, as an integer operand should not reach
	// this point with, say, a logical operator.
	default:
		return false;
	}
}

// Shared by float and double, with the arithmetic done in T so that a float fold is rounded to
// float. Modulus, shifts and bitwise operators have no case here and give false, leaving *pOut as
// the caller set it.
template <typename T>
static bool FoldFloatingComponent(uint32_t eKind, T a, T b, T *pOut)
{
	switch (eKind)
	{
	case GLSL_NODE_PRE_INCREMENT:
		*pOut = a + T(1);
		return true;
	case GLSL_NODE_PRE_DECREMENT:
		*pOut = a - T(1);
		return true;
	case GLSL_NODE_NEGATE:
		*pOut = -a;
		return true;
	case GLSL_NODE_UNARY_PLUS:
		*pOut = a;
		return true;
	case GLSL_NODE_MULTIPLY:
		*pOut = a * b;
		return true;
	// No test for a zero divisor is made: IEEE arithmetic yields an infinity or a NaN, and unlike
	// the integer path no warning is raised.
	case GLSL_NODE_DIVIDE:
		*pOut = a / b;
		return true;
	case GLSL_NODE_ADD:
		*pOut = a + b;
		return true;
	case GLSL_NODE_SUBTRACT:
		*pOut = a - b;
		return true;
	default:
		return false;
	}
}

// Compares in the type T, so the caller's choice of T decides between signed, unsigned and
// floating order. With a NaN on either side each test but != is false.
template <typename T>
static bool CompareComponent(uint32_t eKind, T a, T b)
{
	switch (eKind)
	{
	case GLSL_NODE_LESS:
		return a < b;
	case GLSL_NODE_GREATER:
		return a > b;
	case GLSL_NODE_LESS_EQUAL:
		return a <= b;
	case GLSL_NODE_GREATER_EQUAL:
		return a >= b;
	case GLSL_NODE_EQUAL:
		return a == b;
	// Stands for GLSL_NODE_NOT_EQUAL, the one comparison without its own case. IsComparison has to
	// be checked first, or an unrelated kind would end up here.
	default:
		return a != b;
	}
}

/* Every component must hold for the ordering and equality tests; != holds
 * when any component differs. */
template <typename T, typename Reader>
static uint32_t FoldComparison(uint32_t eKind, uint32_t n, Reader fnRead)
{
	// The two families stop on opposite outcomes: != ends at the first component that differs, the
	// rest at the first that fails. For vec2(1, 5) < vec2(2, 3) the first component holds, 5 < 3
	// fails, and the result is 0.
	const bool bAny = eKind == GLSL_NODE_NOT_EQUAL;
	for (uint32_t i = 0; i < n; i++)
	{
		T a, b;
		fnRead(i, &a, &b);
		const bool bHolds = CompareComponent<T>(eKind, a, b);
		if (bAny && bHolds)
		{
			return 1;
		}
		if (!bAny && !bHolds)
		{
			return 0;
		}
	}
	// Reached when no component settled the matter, so != is false and the others are true. The
	// same happens when n is 0.
	return bAny ? 0u : 1u;
}

// Declared ahead because this function and SameTypedValue call each other, one going through
// members and the other through array elements.
static bool SameStructValue(GLSLParseContext *psContext, uint32_t ui32StructId, const uint8_t *pui8A,
                            const uint8_t *pui8B, uint32_t ui32Depth);

/* Equality of one value of a type, component by component in its own kind:
 * 0.0 equals -0.0 and a NaN equals nothing. */
static bool SameTypedValue(GLSLParseContext *psContext, const GLSLFullySpecifiedType &sType, const uint8_t *pui8A,
                           const uint8_t *pui8B, uint32_t ui32Depth)
{
	// Multiplies the dimensions into one flat element count, so [3][2] is walked as 6 elements. A
	// dimension without a positive size counts as 1 rather than making the product zero.
	uint32_t ui32Elements = 1;
	for (uint32_t i = 0; i < sType.ui32ArrayDimensionCount; i++)
	{
		ui32Elements *= sType.pi32ArraySizes[i] > 0 ? static_cast<uint32_t>(sType.pi32ArraySizes[i]) : 1u;
	}
	// A copy with its dimensions removed makes TypeSizeInBytes measure a single element, which is
	// the stride used in the loop below.
	GLSLFullySpecifiedType sElement = sType;
	sElement.ui32ArrayDimensionCount = 0;
	const uint32_t ui32ElementSize = TypeSizeInBytes(psContext, &sElement, false);
	for (uint32_t e = 0; e < ui32Elements; e++)
	{
		const uint8_t *pA = pui8A + e * ui32ElementSize, *pB = pui8B + e * ui32ElementSize;
		if (sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			// The depth grows by one for each struct level, and SameStructValue checks it against
			// the limit, which bounds the recursion.
			if (!SameStructValue(psContext, sType.ui32NamedTypeId, pA, pB, ui32Depth + 1))
			{
				return false;
			}
			continue;
		}
		const GLSLTypeSpecifierInfo &sInfo = TypeInfo(sType.eTypeSpecifier);
		for (uint32_t c = 0; c < sInfo.ui8ComponentCount; c++)
		{
			bool bSame;
			if (sInfo.eBaseType == GLSL_TYPE_DOUBLE)
			{
				double a, b;
				memcpy(&a, pA + c * 8u, 8);
				memcpy(&b, pB + c * 8u, 8);
				bSame = a == b;
			}
			else if (sInfo.eBaseType == GLSL_TYPE_FLOAT)
			{
				float a, b;
				memcpy(&a, pA + c * 4u, 4);
				memcpy(&b, pB + c * 4u, 4);
				bSame = a == b;
			}
			else if (sInfo.eBaseType == GLSL_TYPE_BOOL)
			{
				// Any nonzero word is true, so 1 and 0xFFFFFFFF are equal as bools although their
				// bytes differ.
				uint32_t a, b;
				memcpy(&a, pA + c * 4u, 4);
				memcpy(&b, pB + c * 4u, 4);
				bSame = (a != 0) == (b != 0);
			}
			else
			{
				// For integers equal bits mean equal values whatever the sign, so a byte
				// comparison is enough. Floats cannot come this way, because 0.0 and -0.0 have
				// different bits.
				bSame = memcmp(pA + c * 4u, pB + c * 4u, 4) == 0;
			}
			if (!bSame)
			{
				return false;
			}
		}
	}
	return true;
}

static bool SameStructValue(GLSLParseContext *psContext, uint32_t ui32StructId, const uint8_t *pui8A,
                            const uint8_t *pui8B, uint32_t ui32Depth)
{
	const GLSLStructSymbol *psStruct =
		static_cast<const GLSLStructSymbol *>(GetSymbolDataById(psContext->psProgramTable, ui32StructId));
	// A type id that does not lead to a struct symbol would make the member list below
	// meaningless, so it is counted as an internal error, as is nesting beyond the tree-walk
	// limit.
	if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT || ui32Depth > GLSL_MAX_TREE_WALK_DEPTH)
	{
		CountInternalError(ParsePrivateState(psContext));
		return false;
	}
	// Comparing member by member at the recorded offsets, instead of the whole block at once,
	// keeps bytes that belong to no member out of the result.
	for (uint32_t m = 0; m < psStruct->ui32MemberCount; m++)
	{
		const GLSLStructMember &sMember = psStruct->psMembers[m];
		if (!SameTypedValue(psContext, sMember.sVariable.sType, pui8A + sMember.ui32Offset, pui8B + sMember.ui32Offset,
		                    ui32Depth))
		{
			return false;
		}
	}
	return true;
}

// A const-qualified function parameter also has const storage, but its value is known only when
// the function is called. The direction test keeps such parameters from being taken for constants.
static bool IsConstantSymbol(const GLSLVariableSymbol *psSymbol)
{
	return psSymbol->sType.eStorageQualifier == GLSL_STORAGE_CONST && psSymbol->sType.eParameterDirection == 0;
}

/* Stores a folded result: scalars are interned as literals, anything else
 * becomes a new constant symbol. */
static uint32_t StoreResult(GLSLParseContext *psContext, uint32_t eType, const void *pvValue, uint32_t ui32Size,
                            uint32_t ePrecision, uint32_t *pui32Id)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	uint32_t u;
	// Reads the first four bytes before the type is known, so pvValue must hold at least four. For
	// a double they are only half of the value, and that case reads all eight itself.
	memcpy(&u, pvValue, sizeof(u));
	switch (eType)
	{
	case GLSL_TYPE_INT:
		return DeclareIntConstant(psPrivate, psTable, static_cast<int32_t>(u), ePrecision, pui32Id);
	case GLSL_TYPE_UINT:
		return DeclareUintConstant(psPrivate, psTable, u, ePrecision, pui32Id);
	case GLSL_TYPE_BOOL:
		return DeclareBoolConstant(psPrivate, psTable, u != 0, ePrecision, pui32Id);
	case GLSL_TYPE_FLOAT:
	{
		float f;
		memcpy(&f, pvValue, sizeof(f));
		return DeclareFloatConstant(psPrivate, psTable, ePrecision, pui32Id, f);
	}
	case GLSL_TYPE_DOUBLE:
	{
		double d;
		memcpy(&d, pvValue, sizeof(d));
		return DeclareDoubleConstant(psPrivate, psTable, ePrecision, pui32Id, d);
	}
	default:
		break;
	}
	// Vectors and matrices arrive here. They are accepted if their components have one of the five
	// base types, so a struct or an opaque type cannot be stored by mistake.
	const uint32_t eBase = TypeInfo(eType).eBaseType;
	if (eBase != GLSL_TYPE_INT && eBase != GLSL_TYPE_UINT && eBase != GLSL_TYPE_BOOL && eBase != GLSL_TYPE_FLOAT &&
	    eBase != GLSL_TYPE_DOUBLE)
	{
		return CountInternalError(psPrivate);
	}
	GLSLVariableSymbol sConstant;
	InitFullySpecifiedType(&sConstant);
	sConstant.sType.eStorageQualifier = GLSL_STORAGE_CONST;
	sConstant.sType.eTypeSpecifier = eType;
	sConstant.sType.ePrecision = ePrecision;
	sConstant.eArrayState = GLSL_ARRAY_STATE_NONE;
	sConstant.eLValueState = GLSL_LVALUE_READ_ONLY;
	sConstant.ui32UsageFlags = 0x41u;
	sConstant.ui32DataSize = ui32Size;
	// The cast only fits the field's type; nothing is written through it. The bytes belong to the
	// caller and go away when it returns, so they serve just for the declaration below.
	sConstant.pvConstantValue = const_cast<void *>(pvValue);
	char acName[200];
	ResultTempName(psContext, acName, sizeof(acName), eType, 0);
	return DeclareVariableSymbol(psPrivate, psTable, acName, &sConstant, false, pui32Id);
}

// The operands are collected and checked first, then the node takes one of five routes:
// assignment, selection, matrix product, comparison or componentwise arithmetic. The order
// matters, since the later routes assume one or two operands that all have values.
uint32_t FoldOperatorNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, uint32_t ePrecision, uint32_t *pui32Id)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	const uint32_t eKind = psNode->eKind;
	// Where the language version allows uniform initialisers, a uniform with a value folds like a
	// constant. Otherwise one among the operands is treated as an internal error.
	const bool bUniformsFold = IsVersionRowAvailable(psContext, GLSL_ROW_UNIFORM_INITIALISERS);
	Operand asOperands[3]{};
	if (psNode->ui32ChildCount == 0 || psNode->ui32ChildCount > 3)
	{
		return 0;
	}
	for (uint32_t i = 0; i < psNode->ui32ChildCount; i++)
	{
		const GLSLSyntaxNode *psChild = psNode->ppsChildren[i];
		// A call has no value at this point, even when its symbol can be found, so the whole
		// operator is left alone.
		if (psChild == nullptr || psChild->eKind == GLSL_NODE_CALL)
		{
			return 0;
		}
		const GLSLVariableSymbol *psSymbol =
			static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(psTable, psChild->ui32SymbolId));
		if (psSymbol == nullptr || psSymbol->eKind != GLSL_SYMBOL_VARIABLE)
		{
			return 0;
		}
		const bool bUniform = bUniformsFold && psSymbol->sType.eStorageQualifier == GLSL_STORAGE_UNIFORM;
		if ((!IsConstantSymbol(psSymbol) && !bUniform) || psSymbol->sType.eParameterDirection != 0)
		{
			CountInternalError(psPrivate);
			return 0;
		}
		// The left side of an assignment normally has no value yet, so the assignment branch does
		// its own tests. For all other operators a missing value ends the fold quietly.
		if (eKind != GLSL_NODE_ASSIGN && psSymbol->pvConstantValue == nullptr)
		{
			return 0;
		}
		const GLSLTypeSpecifierInfo &sInfo = TypeInfo(psSymbol->sType.eTypeSpecifier);
		uint32_t ui32Elements = 1;
		for (uint32_t d = 0; d < psSymbol->sType.ui32ArrayDimensionCount; d++)
		{
			ui32Elements *=
				psSymbol->sType.pi32ArraySizes[d] > 0 ? static_cast<uint32_t>(psSymbol->sType.pi32ArraySizes[d]) : 1u;
		}
		// The value pointer may be null here for an assignment. Components times elements gives
		// the flat count, so arrays of basic types can be compared by the same loops as vectors.
		asOperands[i] = {psSymbol, static_cast<const uint8_t *>(psSymbol->pvConstantValue),
		                 sInfo.ui8ComponentCount * ui32Elements, sInfo.eBaseType};
	}

	// Folding an assignment gives the left symbol its value, as for the initialiser of a const.
	// The id handed back is that of the left symbol, and no new constant is declared.
	if (eKind == GLSL_NODE_ASSIGN)
	{
		GLSLVariableSymbol *psLeft =
			static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, psNode->ppsChildren[0]->ui32SymbolId));
		const GLSLVariableSymbol *psRight = asOperands[1].psSymbol;
		// A value that is already present means the constant was set before, so a second
		// assignment is a user error and not an internal one.
		if (psLeft->pvConstantValue != nullptr)
		{
			ReportNodeError(ParseMessageList(psContext), psNode, "Assignment to '%s' that is a literal constant.\n",
			                GetSymbolNameById(psTable, psNode->ppsChildren[0]->ui32SymbolId));
			return 0;
		}
		if (psRight == nullptr || psRight->pvConstantValue == nullptr)
		{
			return 0;
		}
		// A size of 0 is raised to 1 because malloc(0) may return null, which would be mistaken
		// for running out of memory.
		void *pvCopy = malloc(psRight->ui32DataSize != 0 ? psRight->ui32DataSize : 1u);
		if (pvCopy == nullptr)
		{
			return CountInternalError(psPrivate);
		}
		// The left symbol gets its own copy, so the two symbols never share one buffer.
		memcpy(pvCopy, psRight->pvConstantValue, psRight->ui32DataSize);
		psLeft->pvConstantValue = pvCopy;
		psLeft->ui32DataSize = psRight->ui32DataSize;
		*pui32Id = psNode->ppsChildren[0]->ui32SymbolId;
		return 1;
	}
	// A selection computes nothing: the id of the chosen child is passed on, so its type and
	// precision stay as they are. Both branches still had to be constants with values to get this
	// far.
	if (psNode->ui32ChildCount == 3)
	{
		if (eKind != GLSL_NODE_SELECT)
		{
			return CountInternalError(psPrivate);
		}
		*pui32Id = ReadU32(asOperands[0], 0) != 0 ? psNode->ppsChildren[1]->ui32SymbolId
		                                          : psNode->ppsChildren[2]->ui32SymbolId;
		return 1;
	}

	const Operand &A = asOperands[0];
	// For a unary operator B is A again. The loops below read both operands whatever the operator
	// is, and this keeps the second read valid while its value goes unused.
	const Operand &B = psNode->ui32ChildCount == 2 ? asOperands[1] : asOperands[0];
	const uint32_t eTypeA = A.psSymbol->sType.eTypeSpecifier;
	const uint32_t eTypeB = B.psSymbol->sType.eTypeSpecifier;
	// Covers the double and float matrices in one range, which needs the two groups to be adjacent
	// in the type enumeration.
	const bool bMatrixA = eTypeA >= GLSL_TYPE_FIRST_DMAT && eTypeA <= GLSL_TYPE_LAST_MAT;
	const bool bMatrixB = eTypeB >= GLSL_TYPE_FIRST_DMAT && eTypeB <= GLSL_TYPE_LAST_MAT;

	/* Linear-algebra products. */
	if (eKind == GLSL_NODE_MULTIPLY && psNode->ui32ChildCount == 2 && (bMatrixA || bMatrixB) && A.ui32Count != 1 &&
	    B.ui32Count != 1)
	{
		/* A vector on the left is one row: m rows of the product, k terms per
		 * component, and B's columns. */
		const uint32_t m = bMatrixA ? ShapeRows(eTypeA) : 1u;
		// k is how many terms each sum has. A matrix of 2 columns and 3 rows times a vec2 has m =
		// 3 and k = 2, and its component 1 is A[1] * B[0] + A[4] * B[1].
		const uint32_t k = bMatrixA ? ShapeColumns(eTypeA) : ShapeRows(eTypeA);
		const uint32_t ui32Columns = ShapeColumns(eTypeB);
		const uint32_t ui32RowsB = ShapeRows(eTypeB);
		const bool bDouble = A.eBase == GLSL_TYPE_DOUBLE;
		// A matrix on the left gives B's columns by A's rows, which is a vector when B is one. A
		// vector on the left gives a single vector with one component per column of B.
		const uint32_t eResult = bMatrixA ? TypeOfShape(A.eBase, ui32Columns, m) : TypeOfShape(A.eBase, 1, ui32Columns);
		std::vector<uint8_t> aui8Result(ui32Columns * m * (bDouble ? 8u : 4u));
		for (uint32_t j = 0; j < ui32Columns; j++)
		{
			for (uint32_t i = 0; i < m; i++)
			{
				if (bDouble)
				{
					double dSum = 0.0;
					for (uint32_t t = 0; t < k; t++)
					{
						// Both operands are stored column by column: stepping t by m moves along a
						// row of A, while j * ui32RowsB + t moves down column j of B.
						dSum += ReadF64(A, i + t * m) * ReadF64(B, j * ui32RowsB + t);
					}
					memcpy(&aui8Result[(i + j * m) * 8u], &dSum, 8);
				}
				else
				{
					float fSum = 0.0f;
					for (uint32_t t = 0; t < k; t++)
					{
						fSum += ReadF32(A, i + t * m) * ReadF32(B, j * ui32RowsB + t);
					}
					memcpy(&aui8Result[(i + j * m) * 4u], &fSum, 4);
				}
			}
		}
		return StoreResult(psContext, eResult, aui8Result.data(), static_cast<uint32_t>(aui8Result.size()), ePrecision,
		                   pui32Id);
	}

	bool bMixed = false;
	uint32_t eResultType = eTypeA;
	const Operand *psShape = &A;
	/* A shift keeps its value's type whatever the signedness or shape of the
	 * count, which is reused for every component when it is a scalar. */
	const bool bShift = eKind == GLSL_NODE_SHIFT_LEFT || eKind == GLSL_NODE_SHIFT_RIGHT;
	if (psNode->ui32ChildCount == 2 && eTypeA != eTypeB && eTypeA != GLSL_TYPE_STRUCT && !bShift)
	{
		// Differing types can be combined only if one side is a single component; two differing
		// vectors or matrices have no componentwise rule.
		if (A.ui32Count != 1 && B.ui32Count != 1)
		{
			return CountInternalError(psPrivate);
		}
		const Operand &sScalar = A.ui32Count == 1 ? A : B;
		const uint32_t eScalar = sScalar.psSymbol->sType.eTypeSpecifier;
		const bool bIntegerScalar = eScalar == GLSL_TYPE_INT || eScalar == GLSL_TYPE_UINT;
		// Two range tests stand in for a list of operators, so they depend on the order of the
		// node kinds from multiply to subtract and from bitwise and to shift right.
		const bool bIntegerOperator = (eKind >= GLSL_NODE_MULTIPLY && eKind <= GLSL_NODE_SUBTRACT) ||
		                              (eKind >= GLSL_NODE_BITWISE_AND && eKind <= GLSL_NODE_SHIFT_RIGHT);
		const bool bFloatOperator = eKind == GLSL_NODE_MULTIPLY || eKind == GLSL_NODE_DIVIDE ||
		                            eKind == GLSL_NODE_ADD || eKind == GLSL_NODE_SUBTRACT;
		/* A double scalar scales a double vector or matrix like a float scalar does a float one. */
		const bool bFloatScalar = eScalar == GLSL_TYPE_FLOAT || eScalar == GLSL_TYPE_DOUBLE;
		if (!((bIntegerScalar && bIntegerOperator) || (bFloatScalar && bFloatOperator)))
		{
			return CountInternalError(psPrivate);
		}
		bMixed = true;
		// The operand that is not the scalar sets the count and type of the result: 2.0 * vec3
		// gives a vec3 whichever side the scalar is on.
		psShape = A.ui32Count == 1 ? &B : &A;
		eResultType = psShape->psSymbol->sType.eTypeSpecifier;
	}
	const uint32_t n = psShape->ui32Count;
	// The left operand picks the arithmetic. In ivec2(-8, 4) >> 1u the base is int, so the shift
	// keeps the sign and gives -4 and 2 although the count is unsigned.
	const uint32_t eBase = A.eBase;

	if (IsComparison(eKind))
	{
		uint32_t ui32Result;
		if (eTypeA == GLSL_TYPE_STRUCT)
		{
			if (eKind != GLSL_NODE_EQUAL && eKind != GLSL_NODE_NOT_EQUAL)
			{
				return 0;
			}
			// The layout is taken from the left operand's type and applied to both values, so the
			// operands must share one struct type. Arrays of structs are covered too, since the
			// type carries its dimensions.
			const bool bSame = SameTypedValue(psContext, A.psSymbol->sType, A.pui8Value, B.pui8Value, 0);
			// Compares two truths: for != on differing values the left side is false and bSame is
			// false, so they match and the result is 1.
			ui32Result = (eKind == GLSL_NODE_EQUAL) == bSame ? 1u : 0u;
		}
		else if (eBase == GLSL_TYPE_DOUBLE)
		{
			ui32Result = FoldComparison<double>(eKind, n,
			                                    [&](uint32_t i, double *a, double *b)
			                                    {
													*a = ReadF64(A, i);
													*b = ReadF64(B, i);
												});
		}
		else if (eBase == GLSL_TYPE_FLOAT)
		{
			ui32Result = FoldComparison<float>(eKind, n,
			                                   [&](uint32_t i, float *a, float *b)
			                                   {
												   *a = ReadF32(A, i);
												   *b = ReadF32(B, i);
											   });
		}
		else if (eBase == GLSL_TYPE_INT)
		{
			// The cast to signed decides the order: read as unsigned, -1 would be 0xFFFFFFFF and
			// -1 < 1 would fold to false.
			ui32Result = FoldComparison<int32_t>(eKind, n,
			                                     [&](uint32_t i, int32_t *a, int32_t *b)
			                                     {
													 *a = static_cast<int32_t>(ReadU32(A, i));
													 *b = static_cast<int32_t>(ReadU32(B, i));
												 });
		}
		else if (eBase == GLSL_TYPE_UINT)
		{
			ui32Result = FoldComparison<uint32_t>(eKind, n,
			                                      [&](uint32_t i, uint32_t *a, uint32_t *b)
			                                      {
													  *a = ReadU32(A, i);
													  *b = ReadU32(B, i);
												  });
		}
		else if (eBase == GLSL_TYPE_BOOL && (eKind == GLSL_NODE_EQUAL || eKind == GLSL_NODE_NOT_EQUAL))
		{
			// Both sides are reduced to 0 or 1 first, so two true values with different nonzero
			// bits compare equal.
			ui32Result = FoldComparison<uint32_t>(eKind, n,
			                                      [&](uint32_t i, uint32_t *a, uint32_t *b)
			                                      {
													  *a = ReadU32(A, i) != 0;
													  *b = ReadU32(B, i) != 0;
												  });
		}
		else
		{
			return CountInternalError(psPrivate);
		}
		// However many components were compared, the answer is one bool, which StoreResult interns
		// as a literal.
		return StoreResult(psContext, GLSL_TYPE_BOOL, &ui32Result, 4, ePrecision, pui32Id);
	}

	const uint32_t ui32Bytes = eBase == GLSL_TYPE_DOUBLE ? 8u : 4u;
	std::vector<uint8_t> aui8Result(static_cast<size_t>(n) * ui32Bytes);
	FoldState sState{psContext, psNode, eKind, bMixed && (A.ui32Count == 1 ? A : B).eBase == GLSL_TYPE_UINT};
	for (uint32_t i = 0; i < n; i++)
	{
		uint8_t *pui8Out = &aui8Result[i * ui32Bytes];
		bool bFolded;
		switch (eBase)
		{
		case GLSL_TYPE_DOUBLE:
		{
			double d = 0.0;
			bFolded = FoldFloatingComponent<double>(eKind, ReadF64(A, i), ReadF64(B, i), &d);
			memcpy(pui8Out, &d, 8);
			break;
		}
		case GLSL_TYPE_FLOAT:
		{
			float f = 0.0f;
			bFolded = FoldFloatingComponent<float>(eKind, ReadF32(A, i), ReadF32(B, i), &f);
			memcpy(pui8Out, &f, 4);
			break;
		}
		case GLSL_TYPE_INT:
		case GLSL_TYPE_UINT:
		{
			uint32_t u = 0;
			bFolded = FoldIntegerComponent(sState, eBase == GLSL_TYPE_INT, ReadU32(A, i), ReadU32(B, i), &u);
			memcpy(pui8Out, &u, 4);
			break;
		}
		case GLSL_TYPE_BOOL:
		{
			// Reducing each word to 0 or 1 lets the bitwise operators below act as logical ones;
			// without it 1 & 2 would make two true operands false.
			const uint32_t a = ReadU32(A, i) != 0, b = ReadU32(B, i) != 0;
			uint32_t u = 0;
			bFolded = true;
			switch (eKind)
			{
			case GLSL_NODE_LOGICAL_OR:
				u = a | b;
				break;
			case GLSL_NODE_LOGICAL_AND:
				u = a & b;
				break;
			case GLSL_NODE_LOGICAL_XOR:
				u = i == 0 ? (a ^ b) : 0u;
				break;
			case GLSL_NODE_LOGICAL_NOT:
				u = i == 0 ? (a ^ 1u) : 0u;
				break;
			default:
				bFolded = false;
				break;
			}
			memcpy(pui8Out, &u, 4);
			break;
		}
		default:
			return CountInternalError(psPrivate);
		}
		// A bool operand with an operator that has no rule is just left unfolded, while for the
		// numeric types the same situation is counted as an internal error.
		if (!bFolded)
		{
			return eBase == GLSL_TYPE_BOOL ? 0 : CountInternalError(psPrivate);
		}
	}
	return StoreResult(psContext, eResultType, aui8Result.data(), static_cast<uint32_t>(aui8Result.size()), ePrecision,
	                   pui32Id);
}

// The type is copied whole and then corrected, so the assignments after the copy must stay after
// it. The array size pointer is kept as it is and still refers to the sizes of the source type.
void InitConstantRecord(GLSLVariableSymbol *psConstant, const GLSLFullySpecifiedType &sType)
{
	InitFullySpecifiedType(psConstant);
	psConstant->sType = sType;
	psConstant->sType.eStorageQualifier = GLSL_STORAGE_CONST;
	psConstant->sType.eParameterDirection = 0;
	// Count and pointer are cleared in pairs, so the constant neither shares the source's lists
	// nor claims entries it does not have.
	psConstant->sType.ui32LayoutEntryCount = 0;
	psConstant->sType.psLayoutEntries = nullptr;
	psConstant->sType.ui32SubroutineTypeCount = 0;
	psConstant->sType.pui32SubroutineTypeIds = nullptr;
	psConstant->eLValueState = GLSL_LVALUE_READ_ONLY;
	psConstant->ui32UsageFlags = 0x41u;
}

/* A new constant of the type holding the bytes, for the index and selection
 * folds; the symbol copies the value. */
static bool StoreExtracted(GLSLParseContext *psContext, const GLSLFullySpecifiedType &sType, const void *pvValue,
                           uint32_t ui32Size, uint32_t *pui32Id)
{
	GLSLVariableSymbol sConstant;
	InitConstantRecord(&sConstant, sType);
	sConstant.eArrayState = sType.ui32ArrayDimensionCount != 0 ? GLSL_ARRAY_STATE_SIZED : GLSL_ARRAY_STATE_NONE;
	sConstant.i32OuterArraySize = -1;
	// Replaces the flags that InitConstantRecord has just set, so it has to come after that call.
	sConstant.ui32UsageFlags = 0x40u;
	sConstant.ui32DataSize = ui32Size;
	sConstant.pvConstantValue = const_cast<void *>(pvValue);
	char acName[256];
	ResultTempName(psContext, acName, sizeof(acName), sType.eTypeSpecifier, sType.ui32NamedTypeId);
	return DeclareVariableSymbol(ParsePrivateState(psContext), psContext->psProgramTable, acName, &sConstant, true,
	                             pui32Id);
}

// Cuts one element out of a one-dimensional array, one column out of a matrix or one component out
// of a vector. Anything doubtful returns 0, which leaves the node as it was.
static uint32_t FoldIndex(GLSLParseContext *psContext, const GLSLVariableSymbol *psLeft,
                          const GLSLVariableSymbol *psIndex, uint32_t *pui32Id)
{
	// The size test guards the four-byte read below, and the type test makes sure those bytes are
	// an integer.
	if (psIndex == nullptr || !IsConstantSymbol(psIndex) || psIndex->pvConstantValue == nullptr ||
	    psIndex->ui32DataSize < 4 ||
	    (psIndex->sType.eTypeSpecifier != GLSL_TYPE_INT && psIndex->sType.eTypeSpecifier != GLSL_TYPE_UINT))
	{
		return 0;
	}
	int32_t i32Index;
	memcpy(&i32Index, psIndex->pvConstantValue, sizeof(i32Index));
	// A uint index above 2147483647 also reads as negative here and is left unfolded.
	if (i32Index < 0)
	{
		return 0;
	}
	const uint32_t ui32Index = static_cast<uint32_t>(i32Index);
	GLSLFullySpecifiedType sElement = psLeft->sType;
	uint32_t ui32ElementSize;
	if (sElement.ui32ArrayDimensionCount > 1)
	{
		return 0;
	}
	if (sElement.ui32ArrayDimensionCount == 1)
	{
		// This also rejects an array whose size is still -1, since any index that reaches this
		// line is greater than that.
		if (sElement.pi32ArraySizes == nullptr || i32Index >= sElement.pi32ArraySizes[0])
		{
			return 0;
		}
		// The dimension has to go before the size is measured, or the size would not be that of
		// one element.
		sElement.ui32ArrayDimensionCount = 0;
		sElement.pi32ArraySizes = nullptr;
		ui32ElementSize = TypeSizeInBytes(psContext, &sElement, false);
	}
	else
	{
		const GLSLTypeSpecifierInfo &sInfo = TypeInfo(sElement.eTypeSpecifier);
		if (sInfo.ui8Shape == 0 || ui32Index >= sInfo.ui8ColumnCount)
		{
			return 0;
		}
		// Vector types follow their base type in order of length: for a mat3, float + 3 - 1 is
		// vec3. A vector has shape 1, which leaves the base type itself.
		sElement.eTypeSpecifier = sInfo.eBaseType + sInfo.ui8Shape - 1u;
		ui32ElementSize = TypeInfo(sElement.eTypeSpecifier).ui8SizeInBytes;
	}
	// Computed in 64 bits so that a large index cannot wrap around and pass the test. The whole
	// element must lie inside the stored value, not just its first byte.
	const uint64_t ui64End = static_cast<uint64_t>(ui32ElementSize) * (ui32Index + 1u);
	if (ui32ElementSize == 0 || ui64End > psLeft->ui32DataSize)
	{
		return 0;
	}
	const uint8_t *pui8Value = static_cast<const uint8_t *>(psLeft->pvConstantValue) + ui32ElementSize * ui32Index;
	return StoreExtracted(psContext, sElement, pui8Value, ui32ElementSize, pui32Id) ? 1u : 0u;
}

static uint32_t FoldSelection(GLSLParseContext *psContext, const GLSLVariableSymbol *psLeft, const void *pvField,
                              uint32_t *pui32Id)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	// Member and swizzle symbols both begin with their kind, so the first word tells which of the
	// two pvField points to before it is cast.
	const uint32_t eFieldKind = pvField != nullptr ? *static_cast<const uint32_t *>(pvField) : 0u;
	const uint8_t *pui8Value = static_cast<const uint8_t *>(psLeft->pvConstantValue);
	if (eFieldKind == GLSL_SYMBOL_MEMBER)
	{
		const GLSLMemberSymbol *psMember = static_cast<const GLSLMemberSymbol *>(pvField);
		const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(
			GetSymbolDataById(psContext->psProgramTable, psLeft->sType.ui32NamedTypeId));
		if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT ||
		    psMember->ui32MemberIndex >= psStruct->ui32MemberCount)
		{
			return CountInternalError(psPrivate);
		}
		const GLSLStructMember &sMember = psStruct->psMembers[psMember->ui32MemberIndex];
		const uint32_t ui32Size = TypeSizeInBytes(psContext, &sMember.sVariable.sType, true);
		// The sum is done in 64 bits so that it cannot wrap. A member reaching beyond the stored
		// value means the layout and the value disagree, hence the internal error.
		if (static_cast<uint64_t>(sMember.ui32Offset) + ui32Size > psLeft->ui32DataSize)
		{
			return CountInternalError(psPrivate);
		}
		return StoreExtracted(psContext, sMember.sVariable.sType, pui8Value + sMember.ui32Offset, ui32Size, pui32Id)
		           ? 1u
		           : 0u;
	}
	if (eFieldKind != GLSL_SYMBOL_SWIZZLE)
	{
		return 0;
	}
	/* Double components are copied whole, 8 bytes each. */
	const GLSLSwizzleSymbol *psSwizzle = static_cast<const GLSLSwizzleSymbol *>(pvField);
	const uint32_t eLeft = psLeft->sType.eTypeSpecifier;
	const GLSLTypeSpecifierInfo &sInfo = TypeInfo(eLeft);
	// Limits the left side to the run of types from double to bvec4, on which the type arithmetic
	// below depends, and the count to what the local buffer can hold.
	if (eLeft < GLSL_TYPE_DOUBLE || eLeft > GLSL_TYPE_BVEC4 || psSwizzle->ui32ComponentCount == 0 ||
	    psSwizzle->ui32ComponentCount > 4)
	{
		return 0;
	}
	const uint32_t ui32Bytes = sInfo.eBaseType == GLSL_TYPE_DOUBLE ? 8u : 4u;
	// Room for the largest swizzle, four doubles of 8 bytes.
	uint8_t aui8Value[32] = {};
	for (uint32_t i = 0; i < psSwizzle->ui32ComponentCount; i++)
	{
		const uint32_t ui32Component = psSwizzle->aui32Components[i];
		// The first test also keeps the second from overflowing. Components may repeat or change
		// order, as each one is copied on its own: .yx of (1, 2) gives (2, 1).
		if (ui32Component >= sInfo.ui8ColumnCount || (ui32Component + 1u) * ui32Bytes > psLeft->ui32DataSize)
		{
			return 0;
		}
		memcpy(&aui8Value[i * ui32Bytes], pui8Value + ui32Component * ui32Bytes, ui32Bytes);
	}
	GLSLFullySpecifiedType sType = psLeft->sType;
	// Moves along the types of one base by the difference in length: .xy of a vec4 is 2 - 4, two
	// types below vec4, which is vec2.
	sType.eTypeSpecifier = eLeft + psSwizzle->ui32ComponentCount - sInfo.ui8ColumnCount;
	return StoreExtracted(psContext, sType, aui8Value, psSwizzle->ui32ComponentCount * ui32Bytes, pui32Id) ? 1u : 0u;
}

// Clears the id first, so a caller that gets 0 never sees an old one. Uniforms do not fold here
// even where FoldOperatorNode accepts them, because the left operand must be a real constant.
uint32_t FoldAccessNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, uint32_t *pui32Id)
{
	*pui32Id = 0;
	if (psNode->ui32ChildCount != 2 || psNode->ppsChildren[0] == nullptr || psNode->ppsChildren[1] == nullptr)
	{
		return 0;
	}
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	const GLSLVariableSymbol *psLeft =
		static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(psTable, psNode->ppsChildren[0]->ui32SymbolId));
	if (psLeft == nullptr || psLeft->eKind != GLSL_SYMBOL_VARIABLE || !IsConstantSymbol(psLeft) ||
	    psLeft->pvConstantValue == nullptr)
	{
		return 0;
	}
	const void *pvRight = GetSymbolDataById(psTable, psNode->ppsChildren[1]->ui32SymbolId);
	if (psNode->eKind == GLSL_NODE_INDEX)
	{
		// The cast comes before the kind is known, so eKind has to be tested before FoldIndex
		// reads any field that belongs to variables alone.
		const GLSLVariableSymbol *psIndex = static_cast<const GLSLVariableSymbol *>(pvRight);
		return psIndex != nullptr && psIndex->eKind == GLSL_SYMBOL_VARIABLE
		           ? FoldIndex(psContext, psLeft, psIndex, pui32Id)
		           : 0u;
	}
	return psNode->eKind == GLSL_NODE_FIELD_SELECTION ? FoldSelection(psContext, psLeft, pvRight, pui32Id) : 0u;
}
