// Files the player reads, and its standard streams.
#pragma once

#include <cstddef>
#include <cstdio>

namespace glowreel {

// Longest path, in bytes, that the system can open. A longer script line
// cannot name a file.
extern const size_t MaxPathLength;

// Opens name with the C mode string only if it is a regular file, so that a
// directory, FIFO or device is never read as a frame. Null otherwise.
FILE* OpenRegularFile(const char* name, const char* mode);

// The current folder, where relative frame names are taken from, into
// buffer; "?" when it cannot be told.
const char* CurrentFolder(char* buffer, size_t size);

// Sets up the standard streams so that a failed write is an error status
// rather than a killed process (a closed pipe).
void PrepareStandardStreams();

}  // namespace glowreel
