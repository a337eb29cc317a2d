// Debug dumps of the decoders: register images and inputs written to files
// when "VESK_CV_DEBUG_DUMP_FOLDER" names a folder. The variable is read only
// in a process that is not set-uid, and every dump creates a new file of its
// own (never follows a link, never overwrites), readable by its owner only.
#ifndef VESK_DECODER_DEBUG_DUMP_H
#define VESK_DECODER_DEBUG_DUMP_H

#include <cstddef>
#include <string>

// True and the folder when dumps are asked for.
bool DebugDumpFolder(std::string& folder);

// Creates path exclusively with mode 0600 and writes size bytes; false when
// the file exists, is a link, or cannot be written.
bool DebugDumpWrite(const std::string& path, const void* data, size_t size);

// printf-style path, at most 255 characters.
std::string DebugDumpPath(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // VESK_DECODER_DEBUG_DUMP_H
