// Output files written all or nothing. A path that names a regular file, or
// nothing yet, is written to a temporary file in the same folder, moved over
// the target only by a complete close; anything else (a device, a FIFO, a
// terminal) is written in place. At most MaxOutputFiles are open at once.
#pragma once

#include <cstdio>

namespace glowreel {

struct OutputFile;
constexpr int MaxOutputFiles = 4;

// The file no output may replace (the script a run plays; null for none),
// by any of its names.
void KeepFromOutputs(const char* path);

// The program named at the start of the messages: glowreel unless told.
void NameOutputsProgram(const char* program);

// Opens path for writing; what names it in messages ("trace file"). On
// failure says why on stderr in one line and returns null, setting *refused
// when the path is one no output may take (the kept file, or another output
// of the run) rather than one that could not be opened.
OutputFile* OpenOutputFile(const char* path, const char* what, bool* refused);
FILE* OutputStream(OutputFile* output);
// Flushes and closes. With keep, the data is synced and moved over the
// target; without it, or when anything failed, the target is left as it
// was and the temporary file removed. Returns 0 or the first failure's
// errno, so that a full disk is reported, not lost.
int CloseOutputFile(OutputFile* output, bool keep);
// Removes every temporary output at once: for a process that is about to
// be ended by a signal. Async-signal-safe.
void DiscardOutputsNow();

// Refuses, saying why in one line, a path longer than this system can open.
bool CheckOutputPath(const char* path, const char* what);

}  // namespace glowreel
