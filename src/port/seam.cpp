// Port access: parses GLOWREEL_PORT, opens the chosen kinds, sends every
// register write to each of them, and counts failures so that a run which
// did not reach the display never ends as a success.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/output_file.h"
#include "os/privilege.h"
#include "port/kinds.h"

namespace glowreel {

namespace {

constexpr int MaxOpenPorts = 4;
// Messages quote at most this much of the setting, which may be huge.
constexpr int MaxQuoted = 200;
// The longest argument a kind takes: a path as long as this system allows.
constexpr size_t MaxArgumentLength = 4095;

struct OpenPort {
  const PortKind* kind;
  char label[MaxQuoted + 4];  // the setting's text for this kind, for messages
  uint64_t writes;
  uint64_t failures;
  int firstFailure;
};

OpenPort OpenPortList[MaxOpenPorts];
int OpenPortCount;

void EndVirtualClock();

// While the kinds close, the counter stands at the run's end, so that a
// recording's last frame ends when the run did, not after the outputs
// closed before it.
bool ClockStopped;
int64_t StoppedAt;

const PortKind* FindKind(const char* name, size_t length) {
  for (size_t i = 0; i < PortKindCount; ++i)
    if (strlen(PortKinds[i]->name) == length && strncmp(PortKinds[i]->name, name, length) == 0)
      return PortKinds[i];
  return nullptr;
}

// Text quoted in messages: at most MaxQuoted bytes of it, then "...".
int QuotedLength(size_t length) { return static_cast<int>(length > MaxQuoted ? MaxQuoted : length); }
const char* QuotedTail(size_t length) { return length > MaxQuoted ? "..." : ""; }

// Says in one line why the setting is refused (reason is printf-style) and
// what it may hold.
__attribute__((format(printf, 2, 3))) void RejectSetting(const char* setting, const char* reason, ...) {
  const size_t length = strlen(setting);
  fprintf(stderr, "glowreel: GLOWREEL_PORT=%.*s%s is not a port setting (", QuotedLength(length), setting,
          QuotedTail(length));
  va_list arguments;
  va_start(arguments, reason);
  vfprintf(stderr, reason, arguments);
  va_end(arguments);
  fprintf(stderr, "); use");
  for (size_t i = 0; i < PortKindCount; ++i)
    fprintf(stderr, "%s %s", i == 0 ? "" : (i + 1 == PortKindCount ? " or" : ","), PortKinds[i]->form);
  if (DevicePathKind) fprintf(stderr, " (a bare device path means %s)", DevicePathKind->name);
  fprintf(stderr, "; join up to %d different kinds with +\n", MaxOpenPorts);
}

void Count(OpenPort& port, int failure) {
  ++port.writes;
  if (failure == 0) return;
  if (port.failures++ == 0) port.firstFailure = failure;
}

enum class Closing { Report, Quietly, Abandon };

// Closes every open kind; reports what failed. Returns true when nothing did.
// A run abandoned before it played leaves every output as it was.
bool CloseAll(Closing how) {
  bool ok = true;
  ClockStopped = OpenPortCount > 0 && QueryPerformanceCounter(&StoppedAt);
  for (int i = OpenPortCount - 1; i >= 0; --i) {
    OpenPort& port = OpenPortList[i];
    if (how == Closing::Abandon && port.kind->abandon) {
      port.kind->abandon();
      continue;
    }
    const int closeFailure = port.kind->close();
    if (how != Closing::Report) continue;
    if (port.failures > 0) {
      fprintf(stderr, "glowreel: %" PRIu64 " of %" PRIu64 " writes to %s failed: %s\n", port.failures,
              port.writes, port.label, strerror(port.firstFailure));
      ok = false;
    }
    if (closeFailure != 0) {
      fprintf(stderr, "glowreel: closing %s failed: %s\n", port.label, strerror(closeFailure));
      ok = false;
    }
  }
  OpenPortCount = 0;
  ClockStopped = false;
  EndVirtualClock();
  return ok;
}

PortStatus Attach(const PortKind* kind, const char* argument, const char* label, size_t labelLength) {
  switch (kind->open(argument)) {
    case PortOpened::Yes: break;
    case PortOpened::Failed: return PortStatus::NotOpened;
    case PortOpened::Refused: return PortStatus::Refused;
  }
  OpenPort& port = OpenPortList[OpenPortCount++];
  port = OpenPort{};
  port.kind = kind;
  snprintf(port.label, sizeof port.label, "%.*s%s", QuotedLength(labelLength), label, QuotedTail(labelLength));
  return PortStatus::Open;
}

}  // namespace

PortStatus OpenPortKind(const PortKind* kind, const char* argument) {
  CloseAll(Closing::Quietly);
  return Attach(kind, argument, kind->name, strlen(kind->name));
}

namespace {

// One kind of the setting, parsed but not yet opened.
struct PortChoice {
  const PortKind* kind;
  const char* label;  // the setting's text for this kind
  size_t labelLength;
  char argument[MaxArgumentLength + 1];
};

PortChoice Choices[MaxOpenPorts];

bool ChooseClock(const PortChoice* choices, int count);

// Whether text starts another kind after a '+': a name of lowercase letters
// (as every kind's is, known here or not) ending at ':', '+' or the end of
// the setting, or, where a bare device path means a kind, a path in /dev.
// Any other '+' belongs to the path before it, so that "gif:C++/a.gif" and
// "png:my+clips/a.png" name the files they say, while every setting that
// joined kinds before still does.
bool StartsKind(const char* text) {
  const char* name = text;
  while (*name >= 'a' && *name <= 'z') ++name;
  if (name > text && (*name == ':' || *name == '+' || *name == '\0')) return true;
  return DevicePathKind && strncmp(text, "/dev/", 5) == 0;
}

// The '+' that ends the kind starting at segment, or null.
const char* NextJoin(const char* segment) {
  for (const char* plus = strchr(segment, '+'); plus; plus = strchr(plus + 1, '+'))
    if (StartsKind(plus + 1)) return plus;
  return nullptr;
}

// Splits the setting into Choices where a '+' starts another kind and checks
// every kind and argument, opening nothing. Returns the number of kinds, or
// -1 after saying why.
int ParseSetting(const char* setting) {
  int count = 0;
  for (const char* segment = setting;;) {
    const char* end = NextJoin(segment);
    const size_t length = end ? static_cast<size_t>(end - segment) : strlen(segment);
    const char* colon = static_cast<const char*>(memchr(segment, ':', length));
    const PortKind* kind = nullptr;
    const char* value = nullptr;
    if (DevicePathKind && segment[0] == '/') {
      kind = DevicePathKind;
      value = segment;
    } else {
      kind = FindKind(segment, colon ? static_cast<size_t>(colon - segment) : length);
      value = colon ? colon + 1 : nullptr;
    }
    const size_t valueLength = value ? length - static_cast<size_t>(value - segment) : 0;
    const size_t nameLength = colon ? static_cast<size_t>(colon - segment) : length;
    bool repeated = false;
    for (int i = 0; i < count; ++i) repeated = repeated || Choices[i].kind == kind;
    if (!kind) {
      if (nameLength == 0)
        RejectSetting(setting, "an empty kind");
      else if (count > 0)
        // A path ending in "+name" reads as a second kind: say so.
        RejectSetting(setting, "no kind is called %.*s%s; a path may hold + but not + followed by letters and then :, + or its end",
                      QuotedLength(nameLength), segment, QuotedTail(nameLength));
      else
        RejectSetting(setting, "no kind is called %.*s%s", QuotedLength(nameLength), segment, QuotedTail(nameLength));
      return -1;
    }
    if (count == MaxOpenPorts) {
      RejectSetting(setting, "more than %d kinds", MaxOpenPorts);
      return -1;
    }
    if (repeated) {
      RejectSetting(setting, "%s is given twice", kind->name);
      return -1;
    }
    if (kind->argument == PortArgument::None && value) {
      RejectSetting(setting, "%s takes nothing after it", kind->name);
      return -1;
    }
    if (kind->argument == PortArgument::Required && valueLength == 0) {
      RejectSetting(setting, "%s needs %s", kind->name, kind->form);
      return -1;
    }
    if (valueLength > MaxArgumentLength) {
      RejectSetting(setting, "what follows %s: is %lu bytes long, at most %lu are taken", kind->name,
                    static_cast<unsigned long>(valueLength), static_cast<unsigned long>(MaxArgumentLength));
      return -1;
    }
    PortChoice& choice = Choices[count++];
    choice.kind = kind;
    choice.label = segment;
    choice.labelLength = length;
    snprintf(choice.argument, sizeof choice.argument, "%.*s", static_cast<int>(valueLength), value ? value : "");
    if (kind->check && !kind->check(choice.argument)) return -1;
    segment += length;
    if (*segment == '\0') return count;
    ++segment;  // past the '+'; an empty kind after it is rejected above
  }
}

PortStatus OpenChoice(const PortChoice& choice) {
  const PortStatus status = Attach(choice.kind, choice.argument, choice.label, choice.labelLength);
  if (status != PortStatus::Open) CloseAll(Closing::Abandon);
  return status;
}

}  // namespace

PortStatus OpenPorts(const char* setting) {
  CloseAll(Closing::Quietly);
  if (!setting || !*setting) setting = DefaultPortSetting();
  const int count = ParseSetting(setting);
  if (count < 0 || !ChooseClock(Choices, count)) return PortStatus::Refused;
  // Only the kinds that need the install's privilege are opened with it;
  // everything else, and everything the caller names later, with the
  // caller's own rights.
  for (int i = 0; i < count; ++i) {
    if (!(Choices[i].kind->traits & PortPrivileged)) continue;
    const PortStatus status = OpenChoice(Choices[i]);
    if (status != PortStatus::Open) return status;
  }
  if (!DropExtraPrivilege()) {
    CloseAll(Closing::Abandon);
    return PortStatus::NotOpened;
  }
  for (int i = 0; i < count; ++i) {
    if (Choices[i].kind->traits & PortPrivileged) continue;
    const PortStatus status = OpenChoice(Choices[i]);
    if (status != PortStatus::Open) return status;
  }
  return PortStatus::Open;
}

PortStatus InitializeWinIo(const char* scriptPath) {
  KeepFromOutputs(scriptPath);
  const PortStatus status = OpenPorts(getenv("GLOWREEL_PORT"));
  if (status == PortStatus::Open) BeginSystemPlayback();
  return status;
}

bool ShutdownWinIo() {
  const bool closed = CloseAll(Closing::Report);
  EndSystemPlayback();
  return closed;
}

uint64_t PortWritesMade;

bool SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
  const bool data = port == DataRegisterPort;
  if (size != 1 || (!data && port != ControlRegisterPort)) return false;
  ++PortWritesMade;
  const uint8_t byte = static_cast<uint8_t>(value);
  if (OpenPortCount == 1) {  // the usual case, kept short: this runs 3168 times a frame
    OpenPort& open = OpenPortList[0];
    const int failure = data ? open.kind->writeData(byte) : open.kind->writeControl(byte);
    Count(open, failure);
    return failure == 0;
  }
  bool ok = true;
  for (int i = 0; i < OpenPortCount; ++i) {
    OpenPort& open = OpenPortList[i];
    const int failure = data ? open.kind->writeData(byte) : open.kind->writeControl(byte);
    Count(open, failure);
    ok = ok && failure == 0;
  }
  return ok;
}

// The clock goes through the same seam so that tests can drive it.
namespace {

const ClockSource* Clock = &SystemClock;
const ClockSource* ClockBeforeVirtual;  // restored when the ports close

// GLOWREEL_CLOCK: unset (or empty) for the system's clock, "virtual" for a
// recording made without waiting. The virtual clock would make a display
// someone watches race through the show, so every kind must be a recording.
bool ChooseClock(const PortChoice* choices, int count) {
  const char* setting = getenv("GLOWREEL_CLOCK");
  if (!setting || !*setting) return true;
  if (strcmp(setting, "virtual") != 0) {
    const size_t length = strlen(setting);
    fprintf(stderr, "glowreel: GLOWREEL_CLOCK=%.*s%s is not a clock; use virtual, or leave it unset\n",
            QuotedLength(length), setting, QuotedTail(length));
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (choices[i].kind->traits & PortRecording) continue;
    fprintf(stderr, "glowreel: GLOWREEL_CLOCK=virtual does not wait, so it is only for recordings (");
    for (size_t k = 0, listed = 0; k < PortKindCount; ++k)
      if (PortKinds[k]->traits & PortRecording) fprintf(stderr, "%s%s", listed++ ? ", " : "", PortKinds[k]->name);
    fprintf(stderr, "), not for %.*s%s\n", QuotedLength(choices[i].labelLength), choices[i].label,
            QuotedTail(choices[i].labelLength));
    return false;
  }
  if (Clock != &VirtualClock) ClockBeforeVirtual = Clock;
  StartVirtualClock();
  return true;
}

void EndVirtualClock() {
  if (Clock == &VirtualClock) UseClockSource(ClockBeforeVirtual);
}

}  // namespace

void UseClockSource(const ClockSource* source) { Clock = source ? source : &SystemClock; }

void SpinOnCounter() {
  if (Clock->spin) Clock->spin();
}

bool QueryPerformanceFrequency(int64_t* frequency) { return Clock->frequency(frequency); }

bool QueryPerformanceCounter(int64_t* count) {
  if (!ClockStopped) return Clock->counter(count);
  *count = StoppedAt;
  return true;
}

bool QueryTimeOfDay(int64_t* milliseconds) { return Clock->timeOfDay && Clock->timeOfDay(milliseconds); }

void Sleep(uint32_t milliseconds) {
  for (int i = 0; i < OpenPortCount; ++i)
    if (OpenPortList[i].kind->sleep) OpenPortList[i].kind->sleep(milliseconds);
  Clock->sleep(milliseconds);
}

}  // namespace glowreel
