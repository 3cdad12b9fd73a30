// The trace: a text record of every platform action, one per line, LF line
// ends. It is the project's stable record of the wire protocol:
//   open              port access opened
//   out 0x37a 0x01    a register write (port, then value)
//   sleep 50          a Sleep, in milliseconds
//   close             port access closed
// The discarding port is here too: it accepts every write and keeps nothing.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/system.h"

namespace glowreel {

namespace {

FILE* TraceFile;
OutputFile* TraceOutput;  // null for the live stream on stderr
int TraceFailure;         // the first failure's cause; every write after it fails too
bool WriteFailed;         // already counted by the port layer; close need not repeat it

void Note(int result) {
  if (result < 0 && TraceFailure == 0) TraceFailure = errno ? errno : EIO;
}

bool CheckTrace(const char* argument) { return strcmp(argument, "-") == 0 || CheckOutputPath(argument, "trace file"); }

bool OpenTrace(const char* argument) {
  TraceFailure = 0;
  WriteFailed = false;
  TraceOutput = nullptr;
  if (strcmp(argument, "-") == 0) {
    TraceFile = stderr;
  } else {
    TraceOutput = OpenOutputFile(argument, "trace file");
    if (!TraceOutput) return false;
    TraceFile = OutputStream(TraceOutput);
  }
  // Flushed at once, so that an output that takes nothing (a full disk,
  // /dev/full) fails every write of the run, not only those that filled a
  // buffer.
  Note(fputs("open\n", TraceFile));
  Note(fflush(TraceFile) == 0 ? 0 : -1);
  return true;
}

int WriteOut(uint16_t port, uint8_t value) {
  static const char Hex[] = "0123456789abcdef";
  char line[] = "out 0x000 0x00\n";
  line[6] = Hex[(port >> 8) & 0xF];
  line[7] = Hex[(port >> 4) & 0xF];
  line[8] = Hex[port & 0xF];
  line[12] = Hex[value >> 4];
  line[13] = Hex[value & 0xF];
  // Once anything failed, what follows cannot make a whole trace.
  if (TraceFailure == 0) Note(fputs(line, TraceFile));
  if (TraceFailure == 0) return 0;
  WriteFailed = true;
  return TraceFailure;
}

int TraceData(uint8_t value) { return WriteOut(DataRegisterPort, value); }
int TraceControl(uint8_t value) { return WriteOut(ControlRegisterPort, value); }

void TraceSleep(uint32_t milliseconds) {
  if (TraceFailure == 0) Note(fprintf(TraceFile, "sleep %" PRIu32 "\n", milliseconds));
}

int CloseTrace() {
  if (TraceFailure == 0) Note(fputs("close\n", TraceFile));
  if (TraceOutput) {
    // Moved into place only when whole.
    const int closeFailure = CloseOutputFile(TraceOutput, TraceFailure == 0);
    if (TraceFailure == 0) TraceFailure = closeFailure;
  } else {
    Note(fflush(TraceFile) == 0 ? 0 : -1);
  }
  TraceOutput = nullptr;
  TraceFile = nullptr;
  return WriteFailed ? 0 : TraceFailure;
}

void AbandonTrace() {
  CloseOutputFile(TraceOutput, false);
  TraceOutput = nullptr;
  TraceFile = nullptr;
}

bool OpenNone(const char*) { return true; }
int WriteNone(uint8_t) { return 0; }
int CloseNone() { return 0; }

}  // namespace

const PortKind TracePort = {"trace", PortArgument::Required, "trace:FILE (trace:- for stderr)",
                            OpenTrace, TraceData, TraceControl, TraceSleep, CloseTrace, CheckTrace, PortRecording,
                            AbandonTrace};

const PortKind NonePort = {"none", PortArgument::None, "none", OpenNone, WriteNone, WriteNone, nullptr, CloseNone,
                           nullptr, PortRecording};

}  // namespace glowreel
