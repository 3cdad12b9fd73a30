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

// Opens name for reading as a script: a regular file, as OpenRegularFile
// does, or a pipe, which is read once as it comes: a named FIFO, a pipe
// handed over as /dev/stdin (POSIX), a named pipe \\.\pipe\NAME (Windows).
// A FIFO with no writer yet opens at once; its first read waits for one.
// Devices, directories and sockets are refused (null). isPipe says which.
FILE* OpenScriptFile(const char* name, bool* isPipe);

// Reads what a pipe opened by OpenScriptFile holds, up to size bytes, once
// something is there: waits for it, but not past a stop request. Returns
// the bytes read, 0 at its end, -1 on a failure (errno set) and -2 when a
// stop request came first.
long ReadPipe(FILE* pipe, void* buffer, size_t size);

// The current folder, where relative frame names are taken from, into
// buffer; "?" when it cannot be told.
const char* CurrentFolder(char* buffer, size_t size);

// Sets up the standard streams so that a failed write is an error status
// rather than a killed process (a closed pipe).
void PrepareStandardStreams();

}  // namespace glowreel
