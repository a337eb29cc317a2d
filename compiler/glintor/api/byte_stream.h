/*
 * Writers, readers and the tracked allocation of the big-endian ByteStream
 * (declared in the public header, whose callers' callbacks use it). Errors
 * are sticky flags; StreamStatus reads them once at the end.
 */
#ifndef GLINTOR_API_BYTE_STREAM_H
#define GLINTOR_API_BYTE_STREAM_H

#include <cstdint>

#include "glsl_compiler.h"

/* Results shared with the shader-binary container. */
#define KVTBS_SUCCESS     0u
#define KVTBS_ERROR_SPACE 2u
#define KVTBS_ERROR_RANGE 3u

void WriteU8(ByteStream *psStream, uint32_t ui32Value);
void WriteU16(ByteStream *psStream, uint32_t ui32Value);
void WriteU32(ByteStream *psStream, uint32_t ui32Value);
void WriteFloat(ByteStream *psStream, float fValue);
void WriteString(ByteStream *psStream, const char *pszText);
void WriteU8Checked(ByteStream *psStream, uint32_t ui32Value);
void WriteU16Checked(ByteStream *psStream, uint32_t ui32Value);
void WriteCount16(ByteStream *psStream, uint32_t ui32Value);
void WriteS16Checked(ByteStream *psStream, int32_t i32Value);
/* Copies ui32Length bytes as they are. */
void WriteBytes(ByteStream *psStream, const uint8_t *pui8Bytes, uint32_t ui32Length);

uint32_t ReadU8(ByteStream *psStream);
uint32_t ReadU16(ByteStream *psStream);
int32_t ReadS16(ByteStream *psStream);
uint32_t ReadU32(ByteStream *psStream);
float ReadFloat(ByteStream *psStream);

/* 0 for a sizing pass; otherwise 2 after an overflow, else 3 after a range
 * error, else 0. */
uint32_t StreamStatus(const ByteStream *psStream);

/* A block freed by FreeTracked unless the decode succeeds; NULL for size 0
 * or exhausted memory. */
void *TrackedAlloc(uint32_t ui32Size, ByteStream *psStream);
void FreeTracked(ByteStream *psStream);

#endif /* GLINTOR_API_BYTE_STREAM_H */
