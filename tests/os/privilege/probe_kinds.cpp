// The port kinds of the probe build: the player as installed, except that its
// table offers two kinds that say on stderr, when opened, which user and
// capabilities they were opened with. "held" stands in for direct, whose
// ioperm these kernels refuse: it needs CAP_SYS_RAWIO to open, as ioperm
// does, and is opened before the install's privilege is given up; "probe" is
// opened after, with everything else. The table here replaces the real one
// at link time (the archive's table file is then never pulled in).
#include <cap-ng.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/port_kinds.h"
#include "emulator/views.h"
#include "wire/kinds.h"

namespace glowreel {

namespace {

// One line: "probe held: uid R E S gid R E S rawio yes caps yes".
void Say(const char* kind) {
  uid_t r, e, s;
  gid_t rg, eg, sg;
  getresuid(&r, &e, &s);
  getresgid(&rg, &eg, &sg);
  capng_get_caps_process();
  fprintf(stderr, "probe %s: uid %u %u %u gid %u %u %u rawio %s caps %s\n", kind, r, e, s, rg, eg, sg,
          capng_have_capability(CAPNG_EFFECTIVE, CAP_SYS_RAWIO) ? "yes" : "no",
          capng_have_capabilities(CAPNG_SELECT_CAPS) == CAPNG_NONE ? "no" : "yes");
}

PortOpened OpenHeld(const char*) {
  Say("held");
  capng_get_caps_process();
  if (capng_have_capability(CAPNG_EFFECTIVE, CAP_SYS_RAWIO)) return PortOpened::Yes;
  fprintf(stderr, "glowreel: cannot open held: %s\n", strerror(EPERM));
  return PortOpened::Failed;
}

PortOpened OpenProbe(const char*) {
  Say("probe");
  return PortOpened::Yes;
}

int Accept(uint8_t) { return 0; }
int CloseNothing() { return 0; }

const PortKind HeldPort = {
    .name = "held",
    .argument = PortArgument::None,
    .form = "held",
    .open = OpenHeld,
    .writeData = Accept,
    .writeControl = Accept,
    .close = CloseNothing,
    .traits = PortPrivileged,
};
const PortKind ProbePort = {
    .name = "probe",
    .argument = PortArgument::None,
    .form = "probe",
    .open = OpenProbe,
    .writeData = Accept,
    .writeControl = Accept,
    .close = CloseNothing,
};

const PortKind* const Kinds[] = {&HeldPort, &ProbePort, &TracePort, &NonePort, &GifPort, &PngPort};

const char* DefaultSetting() { return "none"; }

}  // namespace

const PortKindTable PortKindsOfThisBuild = {Kinds, sizeof Kinds / sizeof Kinds[0], nullptr, DefaultSetting};

}  // namespace glowreel
