#include "glsl/sema/literal_constants.h"

#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "api/info_log.h"
#include "glsl/diagnostics.h"
#include "glsl/sema/variable_symbols.h"

/* A read-only scalar constant under an already formatted name. */
static bool AddScalarConstant(GLSLMessageList *psList, GLSLSymbolTable *psTable, InfoLog *psName, uint32_t eType,
                              const void *pvValue, uint32_t ui32Size, uint32_t ePrecision, uint32_t *pui32Id)
{
	if (psName->pszText == nullptr)
	{
		InfoLogFree(psName);
		return CountListInternalError(psList);
	}
	GLSLVariableSymbol sRecord;
	InitFullySpecifiedType(&sRecord);
	sRecord.sType.eStorageQualifier = GLSL_STORAGE_CONST;
	sRecord.sType.eTypeSpecifier = eType;
	sRecord.sType.ePrecision = ePrecision;
	sRecord.eArrayState = GLSL_ARRAY_STATE_NONE;
	sRecord.eLValueState = GLSL_LVALUE_READ_ONLY;
	sRecord.ui32DataSize = ui32Size;
	sRecord.pvConstantValue = const_cast<void *>(pvValue);
	const bool bAdded = AddVariableSymbol(psList, psTable, psName->pszText, &sRecord, true, pui32Id);
	InfoLogFree(psName);
	return bAdded;
}

/* Integer and bool constants: the value's text, then the precision suffix. */
static bool DeclareScalarConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t eType,
                                  uint32_t ui32Bits, const char *pszFormat, uint32_t ePrecision, uint32_t *pui32Id)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	InfoLog sName{};
	sName.ui32Growable = 1;
	InfoLogPrintf(&sName, pszFormat, ui32Bits);
	AppendPrecisionSuffix(psList, &sName, ePrecision);
	return AddScalarConstant(psList, psTable, &sName, eType, &ui32Bits, sizeof(ui32Bits), ePrecision, pui32Id);
}

/* Float and double names carry their own suffix table; a precision outside it
 * is an internal error and leaves the name empty. */
static const char *FloatingSuffix(GLSLMessageList *psList, uint32_t ePrecision)
{
	static const char *const kapszSuffixes[] = {"", "_low", "_med", "_high"};
	if (ePrecision >= sizeof(kapszSuffixes) / sizeof(kapszSuffixes[0]))
	{
		CountListInternalError(psList);
		return nullptr;
	}
	return kapszSuffixes[ePrecision];
}

bool DeclareBoolConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, bool bValue,
                         uint32_t ePrecision, uint32_t *pui32Id)
{
	return DeclareScalarConstant(psPrivate, psTable, GLSL_TYPE_BOOL, bValue ? 1u : 0u, bValue ? "true" : "false",
	                             ePrecision, pui32Id);
}

bool DeclareIntConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, int32_t i32Value,
                        uint32_t ePrecision, uint32_t *pui32Id)
{
	return DeclareScalarConstant(psPrivate, psTable, GLSL_TYPE_INT, static_cast<uint32_t>(i32Value), "%d", ePrecision,
	                             pui32Id);
}

bool DeclareUintConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32Value,
                         uint32_t ePrecision, uint32_t *pui32Id)
{
	return DeclareScalarConstant(psPrivate, psTable, GLSL_TYPE_UINT, ui32Value, "%uu", ePrecision, pui32Id);
}

bool DeclareFloatConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ePrecision,
                          uint32_t *pui32Id, float fValue)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	const char *pszSuffix = FloatingSuffix(psList, ePrecision);
	if (pszSuffix == nullptr)
	{
		return false;
	}
	uint32_t ui32Bits;
	memcpy(&ui32Bits, &fValue, sizeof(ui32Bits));
	InfoLog sName{};
	sName.ui32Growable = 1;
	InfoLogPrintf(&sName, "%.8X%s", ui32Bits, pszSuffix);
	return AddScalarConstant(psList, psTable, &sName, GLSL_TYPE_FLOAT, &fValue, sizeof(fValue), ePrecision, pui32Id);
}

/* The "%f" text names a double only when it reads back to the very same bits:
 * otherwise two doubles that print alike would share one symbol. Any other
 * double is named by its bit pattern, a text without a point, which no "%f"
 * text can equal. */
bool DeclareDoubleConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ePrecision,
                           uint32_t *pui32Id, double dValue)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	const char *pszSuffix = FloatingSuffix(psList, ePrecision);
	if (pszSuffix == nullptr)
	{
		return false;
	}
	InfoLog sName{};
	sName.ui32Growable = 1;
	InfoLogPrintf(&sName, "%f", dValue);
	bool bExact = false;
	if (sName.pszText != nullptr)
	{
		const double dRead = strtod(sName.pszText, nullptr);
		bExact = memcmp(&dRead, &dValue, sizeof(dValue)) == 0;
	}
	if (bExact)
	{
		InfoLogPrintf(&sName, "lf%s", pszSuffix);
	}
	else
	{
		uint64_t ui64Bits;
		memcpy(&ui64Bits, &dValue, sizeof(ui64Bits));
		InfoLogFree(&sName);
		sName = InfoLog{};
		sName.ui32Growable = 1;
		InfoLogPrintf(&sName, "%.16llXlf%s", static_cast<unsigned long long>(ui64Bits), pszSuffix);
	}
	return AddScalarConstant(psList, psTable, &sName, GLSL_TYPE_DOUBLE, &dValue, sizeof(dValue), ePrecision, pui32Id);
}
