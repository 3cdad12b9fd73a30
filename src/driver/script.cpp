// Line reading over a fixed buffer with the home platform's text-mode rules.
#include "driver/script.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "os/files.h"
#include "os/stop.h"

namespace glowreel {

namespace {

constexpr int EndOfScript = -1;
constexpr unsigned char EndOfFileMark = 0x1A;
// A stop request is looked at every this many bytes read, so that even a
// line gigabytes long (a sparse file of zeros) is given up at once.
constexpr size_t StopCheckBytes = 64 * 1024;

FILE* ScriptFile;
bool ScriptPipe;  // read once as it comes: no rewinding
unsigned char ScriptBuffer[4096];
size_t ScriptBufferLength;
size_t ScriptBufferPosition;
bool ScriptEnded;  // end of file, a 0x1A byte or a read failure
bool ScriptCut;    // reading stopped part-way by a stop request
size_t ReadSinceStopCheck;
int ScriptErrno;

void NoteFailure(int cause) {
  if (ScriptErrno == 0) ScriptErrno = cause ? cause : EIO;
}

// The next raw byte, or EndOfScript.
int NextByte() {
  if (ScriptBufferPosition == ScriptBufferLength) {
    if (ScriptEnded || !ScriptFile) return EndOfScript;
    ReadSinceStopCheck += sizeof ScriptBuffer;
    if (ReadSinceStopCheck >= StopCheckBytes) {
      ReadSinceStopCheck = 0;
      if (StopRequested()) {
        ScriptCut = ScriptEnded = true;
        return EndOfScript;
      }
    }
    ScriptBufferPosition = 0;
    if (ScriptPipe) {
      // What has come so far, so that a line is played as soon as it is
      // there; a stop request cuts the wait.
      const long got = ReadPipe(ScriptFile, ScriptBuffer, sizeof ScriptBuffer);
      if (got == -2) ScriptCut = true;
      if (got == -1) NoteFailure(errno);
      ScriptBufferLength = got > 0 ? static_cast<size_t>(got) : 0;
    } else {
      ScriptBufferLength = fread(ScriptBuffer, 1, sizeof ScriptBuffer, ScriptFile);
      if (ScriptBufferLength == 0 && ferror(ScriptFile)) NoteFailure(errno);
    }
    if (ScriptBufferLength == 0) {
      ScriptEnded = true;
      return EndOfScript;
    }
  }
  return ScriptBuffer[ScriptBufferPosition++];
}

// The next character in text mode: '\n' for a line break, EndOfScript at the
// end of the file or at a 0x1A byte.
int NextChar() {
  const int c = NextByte();
  if (c == EndOfFileMark) {
    ScriptEnded = true;
    ScriptBufferPosition = ScriptBufferLength;
    return EndOfScript;
  }
  if (c != '\r') return c;
  const int next = NextByte();
  if (next == '\n') return '\n';
  if (next != EndOfScript) --ScriptBufferPosition;  // a lone CR stays in the line
  return '\r';
}

bool IsAtoiSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool OpenScript(const char* name) {
  // A regular file, or a pipe that is read once; never a device: one such as
  // /dev/zero would never end its first line.
  errno = 0;
  ScriptFile = OpenScriptFile(name, &ScriptPipe);
  ScriptBufferLength = ScriptBufferPosition = 0;
  ScriptEnded = ScriptCut = false;
  ScriptErrno = 0;
  return ScriptFile != nullptr;
}

bool RewindScript() {
  ScriptBufferLength = ScriptBufferPosition = 0;
  ScriptEnded = ScriptCut = false;
  if (!ScriptFile) return true;  // an unopened script stays empty
  if (ScriptPipe) {
    ScriptEnded = true;  // what was read is gone
    return true;
  }
  clearerr(ScriptFile);
  if (fseek(ScriptFile, 0, SEEK_SET) != 0) {
    NoteFailure(errno);
    ScriptEnded = true;
    return false;
  }
  return true;
}

void CloseScript() {
  if (ScriptFile) fclose(ScriptFile);
  ScriptFile = nullptr;
  ScriptPipe = false;
}

bool ScriptIsPipe() { return ScriptPipe; }

int ScriptError() { return ScriptErrno; }

bool ReadNumberLine(int32_t* value) {
  int c = NextChar();
  if (c == EndOfScript) return false;
  while (c != '\n' && c != EndOfScript && IsAtoiSpace(c)) c = NextChar();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = NextChar();
  }
  // Accumulate in 64 bits and stop growing past the 32-bit range, so that
  // any number of digits clamps the way the home platform's atoi does.
  int64_t magnitude = 0;
  for (; c >= '0' && c <= '9'; c = NextChar())
    if (magnitude <= INT64_C(1) << 32) magnitude = magnitude * 10 + (c - '0');
  while (c != '\n' && c != EndOfScript) c = NextChar();
  const int64_t signedValue = negative ? -magnitude : magnitude;
  *value = static_cast<int32_t>(signedValue > INT_MAX ? INT_MAX : signedValue < INT_MIN ? INT_MIN : signedValue);
  return !ScriptCut;
}

bool ReadNameLine(char* name, size_t capacity, bool* usable) {
  int c = NextChar();
  if (c == EndOfScript) return false;
  size_t length = 0;
  *usable = true;
  for (; c != '\n' && c != EndOfScript; c = NextChar()) {
    if (c == '\0' || length + 1 >= capacity) {
      *usable = false;  // keep reading to the end of the line, storing nothing
      continue;
    }
    name[length++] = static_cast<char>(c);
  }
  name[length] = '\0';
  return !ScriptCut;  // a line left part-way is no line
}

}  // namespace glowreel
