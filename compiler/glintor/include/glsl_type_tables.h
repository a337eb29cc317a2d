/*
 * The GLSL type-specifier and storage-qualifier tables. Type-specifier ids
 * and storage-qualifier ids used throughout the library's records are the
 * row numbers of these tables.
 */
#ifndef GLSL_TYPE_TABLES_H
#define GLSL_TYPE_TABLES_H

#include <stdint.h>

#include "glsl_compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GLSL_TYPE_SPECIFIER_COUNT    123u
#define GLSL_STORAGE_QUALIFIER_COUNT 26u

/* One row of asGLSLTypeSpecifierInfoTable (32 bytes). */
typedef struct GLSLTypeSpecifierInfo
{
	uint8_t ui8ComponentCount;   /* samplers and images: dimensionality */
	uint8_t ui8ColumnCount;      /* vectors and scalars: components; matrices: columns; samplers and images: coordinates */
	uint8_t ui8SizeInBytes;      /* 0 for opaque types */
	uint8_t ui8Shape;            /* 0 scalar, 1 vector, matrices: row count */
	uint32_t eBaseType;          /* row of the scalar type; other rows name themselves */
	const char *pszDescription;  /* used in messages */
	const char *pszName;         /* as written in source and in mangled names */
	uint8_t ui8RowCount;         /* four-component register rows */
	uint8_t ui8RowWidth;         /* components per row */
	uint8_t ui8Arithmetic;       /* 1 for the float, double, int and uint families */
	uint8_t aui8Reserved[5];
} GLSLTypeSpecifierInfo;

GLINTOR_EXPORT extern const GLSLTypeSpecifierInfo asGLSLTypeSpecifierInfoTable[GLSL_TYPE_SPECIFIER_COUNT];

/* Full description of each storage qualifier, used in messages. */
GLINTOR_EXPORT extern const char *const apszGLSLStorageQualifierFullDescTable[GLSL_STORAGE_QUALIFIER_COUNT];

#ifdef __cplusplus
}
#endif

#endif /* GLSL_TYPE_TABLES_H */
