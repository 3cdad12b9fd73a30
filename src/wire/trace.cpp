// The trace: a text record of every port action, one per line, LF line
// ends. It is the project's stable record of the wire protocol:
//   open              port access opened
//   out 0x37a 0x01    a register write (port, then value)
//   sleep 50          a Sleep, in milliseconds
//   close             port access closed
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "os/output_file.h"
#include "port/registers.h"
#include "wire/kinds.h"

namespace glowreel {

namespace {

FILE* TraceFile;
OutputFile* TraceOutput;  // null for the live stream on stderr
int TraceFailure;         // the first failure's cause; every write after it fails too
bool WriteFailed;         // already counted by the port seam; close need not repeat it

void Note(int result) {
  if (result < 0 && TraceFailure == 0) TraceFailure = errno ? errno : EIO;
}

bool CheckTrace(const char* argument) { return strcmp(argument, "-") == 0 || CheckOutputPath(argument, "trace file"); }

PortOpened OpenTrace(const char* argument) {
  TraceFailure = 0;
  WriteFailed = false;
  TraceOutput = nullptr;
  if (strcmp(argument, "-") == 0) {
    TraceFile = stderr;
  } else {
    bool refused = false;
    TraceOutput = OpenOutputFile(argument, "trace file", &refused);
    if (!TraceOutput) return refused ? PortOpened::Refused : PortOpened::Failed;
    TraceFile = OutputStream(TraceOutput);
  }
  // Flushed at once, so that an output that takes nothing (a full disk,
  // /dev/full) fails every write of the run, not only those that filled a
  // buffer.
  Note(fputs("open\n", TraceFile));
  Note(fflush(TraceFile) == 0 ? 0 : -1);
  return PortOpened::Yes;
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

}  // namespace

const PortKind TracePort = {
    .name = "trace",
    .argument = PortArgument::Required,
    .form = "trace:FILE (trace:- for stderr)",
    .open = OpenTrace,
    .writeData = TraceData,
    .writeControl = TraceControl,
    .sleep = TraceSleep,
    .close = CloseTrace,
    .check = CheckTrace,
    .traits = PortRecording,
    .abandon = AbandonTrace,
};

}  // namespace glowreel
