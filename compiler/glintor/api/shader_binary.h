/*
 * The KVTBS container's fixed parts that tests and the fuzz target check
 * against: the header size and magic, the body hash and the build stamp.
 */
#ifndef GLINTOR_API_SHADER_BINARY_H
#define GLINTOR_API_SHADER_BINARY_H

#include <cstdint>

#define KVTBS_HEADER_SIZE 56u
#define KVTBS_MAGIC       0x38B4FA10u

/* The 32-bit hash of a body; the bytes are taken unsigned. */
uint32_t ShaderBinaryHash(const uint8_t *pui8Body, uint32_t ui32Length);
/* The decimal number after "$Change: ", or the reference stamp when no
 * digit follows. */
uint32_t BuildStampFromKeyword(const char *pszKeyword);
uint32_t GetBuildStamp();

#endif /* GLINTOR_API_SHADER_BINARY_H */
