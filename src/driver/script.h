// The animation script, read the same way on every platform: CR LF is one
// line break and its CR is dropped, a lone CR stays in the line, and a byte
// 0x1A ends the file. The script is read through one fixed buffer, so a line
// of any length takes no more memory than a path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glowreel {

// Returns false when the script cannot be opened, with errno set, or with
// errno 0 when it is neither a regular file nor a pipe.
bool OpenScript(const char* name);
// Whether the script is a pipe: read once, as its lines come.
bool ScriptIsPipe();
// Goes back to byte 0. Returns false when the script cannot be rewound. A
// pipe cannot: it reads as ended.
bool RewindScript();
void CloseScript();
// The errno of the first read or seek failure, 0 when there was none.
int ScriptError();

// Reads the next line as a number by the C atoi rules, clamped to the
// 32-bit range. Returns false when there is no further line, or when a stop
// request cut the line short.
bool ReadNumberLine(int32_t* value);

// Reads the next line into name (NUL-terminated) and sets usable to false
// when it cannot name a file: longer than capacity - 1 bytes, or holding a
// NUL byte. Returns false when there is no further line, or when a stop
// request cut the line short.
bool ReadNameLine(char* name, size_t capacity, bool* usable);

}  // namespace glowreel
