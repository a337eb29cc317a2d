/*
 * Turns an integer literal into a read-only const symbol named by its printed value and precision
 * suffix. Both entry points pass the value as raw 32 bits with a matching print format; the shared
 * helper builds the name, fills in the record and adds it to the table.
 */
#include "literal_constants.h"

#include "../api/compiler_private_state.h"
#include "../api/info_log.h"
#include "diagnostics.h"
#include "variable_symbols.h"

/* A read-only scalar constant named by its value and precision. */
static bool DeclareScalarConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t eType,
                                  uint32_t ui32Bits, const char *pszFormat, uint32_t ePrecision, uint32_t *pui32Id)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	InfoLog sName{};
	sName.ui32Growable = 1;
	InfoLogPrintf(&sName, pszFormat, ui32Bits);
	AppendPrecisionSuffix(psList, &sName, ePrecision);
	if (sName.pszText == nullptr)
	{
		return CountListInternalError(psList);
	}

	GLSLVariableSymbol sRecord;
	InitFullySpecifiedType(&sRecord);
	sRecord.sType.eStorageQualifier = GLSL_STORAGE_CONST;
	sRecord.sType.eTypeSpecifier = eType;
	sRecord.sType.ePrecision = ePrecision;
	sRecord.eArrayState = GLSL_ARRAY_STATE_NONE;
	sRecord.eLValueState = GLSL_LVALUE_READ_ONLY;
	sRecord.ui32DataSize = sizeof(ui32Bits);
	sRecord.pvConstantValue = &ui32Bits;
	const bool bAdded = AddVariableSymbol(psList, psTable, sName.pszText, &sRecord, true, pui32Id);
	InfoLogFree(&sName);
	return bAdded;
}

bool DeclareIntConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, int32_t i32Value,
                        uint32_t ePrecision, uint32_t *pui32Id)
{
	// The cast keeps the bit pattern, so -1 travels as 0xFFFFFFFF and "%d" still prints it as -1.
	return DeclareScalarConstant(psPrivate, psTable, GLSL_TYPE_INT, static_cast<uint32_t>(i32Value), "%d", ePrecision,
	                             pui32Id);
}

bool DeclareUintConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32Value,
                         uint32_t ePrecision, uint32_t *pui32Id)
{
	// The trailing u keeps the two kinds apart by name: 5 becomes "5u" here but "5" as an int.
	return DeclareScalarConstant(psPrivate, psTable, GLSL_TYPE_UINT, ui32Value, "%uu", ePrecision, pui32Id);
}
