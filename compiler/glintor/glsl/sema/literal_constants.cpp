#include "glsl/sema/literal_constants.h"

#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "api/info_log.h"
#include "glsl/diagnostics.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/variable_symbols.h"

/* Precision suffixes of constant names, by GLSL_PRECISION_*. */
static const char *const kapszPrecisionSuffixes[] = {"", "_low", "_med", "_high"};
static const uint32_t kPrecisionSuffixCount = sizeof(kapszPrecisionSuffixes) / sizeof(kapszPrecisionSuffixes[0]);

/* A read-only scalar constant under an already formatted name. */
static bool AddScalarConstant(GLSLMessageList *psList, GLSLSymbolTable *psTable, const char *pszName, uint32_t eType,
                              const void *pvValue, uint32_t ui32Size, uint32_t ePrecision, uint32_t *pui32Id)
{
	GLSLVariableSymbol sRecord;
	InitFullySpecifiedType(&sRecord);
	sRecord.sType.eStorageQualifier = GLSL_STORAGE_CONST;
	sRecord.sType.eTypeSpecifier = eType;
	sRecord.sType.ePrecision = ePrecision;
	sRecord.eArrayState = GLSL_ARRAY_STATE_NONE;
	sRecord.eLValueState = GLSL_LVALUE_READ_ONLY;
	sRecord.ui32DataSize = ui32Size;
	sRecord.pvConstantValue = const_cast<void *>(pvValue);
	return AddVariableSymbol(psList, psTable, pszName, &sRecord, true, pui32Id);
}

/* Integer and bool constants: the value's text, then the precision suffix
 * (none, with an internal error, for a precision outside the table). */
static bool DeclareScalarConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t eType,
                                  uint32_t ui32Bits, uint32_t ePrecision, uint32_t *pui32Id)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	char acName[32];
	GLSLNameWriter sName(acName);
	switch (eType)
	{
	case GLSL_TYPE_BOOL:
		sName.Append(ui32Bits != 0 ? "true" : "false");
		break;
	case GLSL_TYPE_INT:
		sName.AppendSigned(static_cast<int32_t>(ui32Bits));
		break;
	default:
		sName.AppendUnsigned(ui32Bits).Append("u");
		break;
	}
	if (ePrecision >= kPrecisionSuffixCount)
	{
		CountListInternalError(psList);
	}
	else
	{
		sName.Append(kapszPrecisionSuffixes[ePrecision]);
	}
	return AddScalarConstant(psList, psTable, acName, eType, &ui32Bits, sizeof(ui32Bits), ePrecision, pui32Id);
}

/* Float and double names carry their own suffix table; a precision outside it
 * is an internal error and leaves the name empty. */
static const char *FloatingSuffix(GLSLMessageList *psList, uint32_t ePrecision)
{
	if (ePrecision >= kPrecisionSuffixCount)
	{
		CountListInternalError(psList);
		return nullptr;
	}
	return kapszPrecisionSuffixes[ePrecision];
}

bool DeclareBoolConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, bool bValue,
                         uint32_t ePrecision, uint32_t *pui32Id)
{
	return DeclareScalarConstant(psPrivate, psTable, GLSL_TYPE_BOOL, bValue ? 1u : 0u, ePrecision, pui32Id);
}

bool DeclareIntConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, int32_t i32Value,
                        uint32_t ePrecision, uint32_t *pui32Id)
{
	return DeclareScalarConstant(psPrivate, psTable, GLSL_TYPE_INT, static_cast<uint32_t>(i32Value), ePrecision,
	                             pui32Id);
}

bool DeclareUintConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32Value,
                         uint32_t ePrecision, uint32_t *pui32Id)
{
	return DeclareScalarConstant(psPrivate, psTable, GLSL_TYPE_UINT, ui32Value, ePrecision, pui32Id);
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
	char acName[32];
	GLSLNameWriter(acName).AppendHex(ui32Bits, 8).Append(pszSuffix);
	return AddScalarConstant(psList, psTable, acName, GLSL_TYPE_FLOAT, &fValue, sizeof(fValue), ePrecision, pui32Id);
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
	if (sName.pszText == nullptr)
	{
		InfoLogFree(&sName);
		return CountListInternalError(psList);
	}
	const bool bAdded = AddScalarConstant(psList, psTable, sName.pszText, GLSL_TYPE_DOUBLE, &dValue, sizeof(dValue),
	                                      ePrecision, pui32Id);
	InfoLogFree(&sName);
	return bAdded;
}
