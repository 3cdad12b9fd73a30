// Opening and closing port access: the chosen kinds opened in order (those
// that need the install's privilege first, then the privilege given up),
// and closed in reverse, reporting what failed during the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/clock.h"
#include "os/output_file.h"
#include "os/privilege.h"
#include "port/access.h"
#include "port/dispatch.h"
#include "port/setting.h"
#include "port/virtual_clock.h"
#include "port/wire_time.h"

namespace glowreel {

namespace {

enum class Closing { Report, Quietly, Abandon };

// Closes every open kind; reports what failed. Returns true when nothing did.
// A run abandoned before it played leaves every output as it was.
bool CloseAll(Closing how) {
  bool ok = true;
  // While the kinds close, the counter stands at the run's end, so that a
  // recording's last frame ends when the run did, not after the outputs
  // closed before it.
  if (OpenPortCount > 0) HoldClock();
  for (int i = OpenPortCount - 1; i >= 0; --i) {
    OpenPort& port = OpenPortList[i];
    if (how == Closing::Abandon && port.kind->abandon) {
      port.kind->abandon();
      continue;
    }
    const int closeFailure = port.kind->close();
    if (how == Closing::Report) ok = ReportFailures(port, closeFailure) && ok;
  }
  OpenPortCount = 0;
  StartWireTime();
  ReleaseClock();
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

PortStatus OpenChoice(const PortChoice& choice) {
  const PortStatus status = Attach(choice.kind, choice.argument, choice.label, choice.labelLength);
  if (status != PortStatus::Open) CloseAll(Closing::Abandon);
  return status;
}

}  // namespace

PortStatus OpenPortKind(const PortKind* kind, const char* argument) {
  CloseAll(Closing::Quietly);
  return Attach(kind, argument, kind->name, strlen(kind->name));
}

PortStatus OpenPorts(const char* setting) {
  CloseAll(Closing::Quietly);
  if (!setting || !*setting) setting = Kinds->defaultSetting();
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

}  // namespace glowreel
