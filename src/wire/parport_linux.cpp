// Real parallel ports on Linux.
//   ppdev:DEVICE  the kernel's ppdev driver (preferred: no root needed)
//   direct[:0xBASE]  raw register access with ioperm (x86, root or
//                    CAP_SYS_RAWIO: the one step an install's privilege is for)
// Either way the data register is the port's base and the control register
// base + 2; the value written is the one the display link chose (through
// ppdev, a port with an interrupt also gets the interrupt-enable bit 0x10 in
// the control register, which drives no pin).
#include <dirent.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define GLOWREEL_HAVE_IOPERM 1
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/privilege.h"
#include "wire/kinds.h"
#include "wire/parport_linux.h"

namespace glowreel {

namespace {

// ---- ppdev ----------------------------------------------------------------

int PpdevFile = -1;

// A USB printer adapter shows up as /dev/usb/lpN (character major 180); it
// speaks only the printer protocol, so no fix on our side can make it work.
bool IsUsbPrinter(const char* device, int fd) {
  if (strncmp(device, "/dev/usb/lp", 11) == 0) return true;
  struct stat status;
  return fd >= 0 && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) == 180;
}

// Whether the printer driver is loaded: it takes every port it finds, and
// then no exclusive claim can be granted.
bool PrinterDriverLoaded() {
  FILE* modules = fopen("/proc/modules", "re");
  if (!modules) return false;
  char line[256];
  bool loaded = false;
  while (!loaded && fgets(line, sizeof line, modules)) loaded = strncmp(line, "lp ", 3) == 0;
  fclose(modules);
  return loaded;
}

void ReportPpdev(const char* device, int cause, const char* hint) {
  fprintf(stderr, "glowreel: cannot open parallel port %s: %s (%s)\n", device, strerror(cause), hint);
}

void ReportOpenFailure(const char* device, int cause) {
  switch (cause) {
    case EACCES:
    case EPERM:
      ReportPpdev(device, cause,
                  StartedWithExtraPrivilege()
                      ? "ppdev does not use this install's privilege: a user in group lp needs nothing more; "
                        "sudo adduser $USER lp, then log in again"
                      : "add your user to the device's group, usually lp: sudo adduser $USER lp, then log in again");
      return;
    case ENOENT:
      ReportPpdev(device, cause,
                  IsUsbPrinter(device, -1) ? "a USB printer adapter cannot drive the module; use a motherboard port "
                                             "or a PCI/PCIe parallel card"
                                           : "load the modules: sudo modprobe ppdev parport_pc");
      return;
    case ENODEV:
    case ENXIO:
      ReportPpdev(device, cause, "no parallel port behind it: sudo modprobe ppdev parport_pc, or check the card");
      return;
    default:
      fprintf(stderr, "glowreel: cannot open parallel port %s: %s\n", device, strerror(cause));
  }
}

void ReportNotParport(const char* device, int fd, int cause) {
  ReportPpdev(device, cause,
              IsUsbPrinter(device, fd)
                  ? "a USB printer adapter cannot drive the module; use a motherboard port or a PCI/PCIe parallel card"
                  : "not a parallel port device; use a ppdev device such as /dev/parport0");
}

void ReportClaimFailure(const char* device, int fd, int cause) {
  if (cause != ENXIO && cause != EBUSY) {
    fprintf(stderr, "glowreel: cannot claim parallel port %s: %s\n", device, strerror(cause));
    return;
  }
  char holder[64];
  long pid = 0;
  if (FindOtherHolder(fd, holder, sizeof holder, &pid)) {
    fprintf(stderr, "glowreel: cannot claim parallel port %s: another program holds it (%s, pid %ld); stop it first\n",
            device, holder[0] ? holder : "?", pid);
  } else if (PrinterDriverLoaded()) {
    fprintf(stderr,
            "glowreel: cannot claim parallel port %s: the printer driver lp holds it; unload it with sudo rmmod lp\n",
            device);
  } else {
    fprintf(stderr, "glowreel: cannot claim parallel port %s: another program holds it (%s); stop it first\n", device,
            strerror(cause));
  }
}

PortOpened OpenPpdev(const char* device) {
  // With the caller's own rights (any install's privilege is given up before
  // this kind opens), and never as a controlling terminal.
  PpdevFile = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (PpdevFile < 0) {
    ReportOpenFailure(device, errno);
    return PortOpened::Failed;
  }
  // Exclusive, so that no other driver shares the lines mid-frame. Only a
  // device that is not a parallel port refuses the request itself; a port
  // that cannot be had exclusively is refused by the claim below.
  if (ioctl(PpdevFile, PPEXCL) != 0 && (errno == ENOTTY || errno == EINVAL)) {
    ReportNotParport(device, PpdevFile, errno);
    close(PpdevFile);
    PpdevFile = -1;
    return PortOpened::Failed;
  }
  if (ioctl(PpdevFile, PPCLAIM) != 0) {
    ReportClaimFailure(device, PpdevFile, errno);
    close(PpdevFile);
    PpdevFile = -1;
    return PortOpened::Failed;
  }
  return PortOpened::Yes;
}

int PpdevWrite(unsigned long request, uint8_t value) {
  unsigned char byte = value;
  return ioctl(PpdevFile, request, &byte) == 0 ? 0 : errno;
}

int PpdevData(uint8_t value) { return PpdevWrite(PPWDATA, value); }
int PpdevControl(uint8_t value) { return PpdevWrite(PPWCONTROL, value); }

int ClosePpdev() {
  int failure = ioctl(PpdevFile, PPRELEASE) == 0 ? 0 : errno;
  if (close(PpdevFile) != 0 && failure == 0) failure = errno;
  PpdevFile = -1;
  return failure;
}

// ---- direct ---------------------------------------------------------------

constexpr uint16_t UsualBases[] = {0x378, 0x278, 0x3BC};
constexpr int MaxListedBases = 16;

uint16_t DirectBase = 0x378;

// Hex digits only, an optional 0x, no sign or space; 1 to 0xFFFD so that
// all three registers exist.
bool ParseBase(const char* text, uint16_t* base) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  if (*text == '\0') return false;
  unsigned long value = 0;
  for (; *text; ++text) {
    const char c = *text;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * 16 + static_cast<unsigned long>(digit);
    if (value > 0xFFFD) return false;
  }
  if (value == 0) return false;
  *base = static_cast<uint16_t>(value);
  return true;
}

// The bases the kernel lists as parallel ports: /proc/ioports lines such as
// "  0378-037a : parport0". A reader without CAP_SYS_ADMIN sees every
// address as 0000 there; then each port's own base-addr file says it.
int ListedParportBases(uint16_t* bases) {
  int count = 0;
  bool hidden = false;
  if (FILE* ioports = fopen("/proc/ioports", "re")) {
    count = ParportBasesIn(ioports, bases, MaxListedBases, &hidden);
    fclose(ioports);
  }
  if (!hidden) return count;
  if (DIR* ports = opendir("/proc/sys/dev/parport")) {
    while (const dirent* port = readdir(ports)) {
      if (strncmp(port->d_name, "parport", 7) != 0) continue;
      char path[300];
      snprintf(path, sizeof path, "/proc/sys/dev/parport/%s/base-addr", port->d_name);
      FILE* file = fopen(path, "re");
      if (!file) continue;
      unsigned long base = 0;
      if (fscanf(file, "%lu", &base) == 1 && base > 0 && base <= 0xFFFD && count < MaxListedBases)
        bases[count++] = static_cast<uint16_t>(base);
      fclose(file);
    }
    closedir(ports);
  }
  return count;
}

bool Contains(const uint16_t* bases, int count, uint16_t base) {
  for (int i = 0; i < count; ++i)
    if (bases[i] == base) return true;
  return false;
}

void ReportBadBase(const char* argument) {
  fprintf(stderr, "glowreel: direct:%s is not a port address; use direct:0xBASE in hex, e.g. direct:0x378\n",
          argument);
}

// Runs before anything opens. The base must be a parallel port's unless the
// caller is root: an install's privilege is lent for the port, not for any
// register on the machine (a write of 0x04 to 0xCF9 resets it).
bool CheckDirect(const char* argument) {
  uint16_t base = 0x378;
  if (*argument && !ParseBase(argument, &base)) {
    ReportBadBase(argument);
    return false;
  }
  uint16_t listed[MaxListedBases];
  const int count = ListedParportBases(listed);
  if (Contains(listed, count, base)) return true;
  if (!CallerIsRoot()) {
    const uint16_t* allowed = count > 0 ? listed : UsualBases;
    const int allowedCount = count > 0 ? count : static_cast<int>(sizeof UsualBases / sizeof UsualBases[0]);
    if (!Contains(allowed, allowedCount, base)) {
      fprintf(stderr, "glowreel: direct:0x%x is not a parallel port; without root, direct takes only ", base);
      for (int i = 0; i < allowedCount; ++i)
        fprintf(stderr, "%s0x%x", i == 0 ? "" : (i + 1 == allowedCount ? " or " : ", "), allowed[i]);
      fprintf(stderr, count > 0 ? " (the parallel ports in /proc/ioports)\n"
                                : " (the kernel lists no parallel port in /proc/ioports)\n");
      return false;
    }
  }
  fprintf(stderr,
          "glowreel: warning: /proc/ioports lists no parallel port at 0x%x; playing anyway, but nothing may be there\n",
          base);
  return true;
}

// The argument has passed CheckDirect.
PortOpened OpenDirect(const char* argument) {
  DirectBase = 0x378;
  if (*argument && !ParseBase(argument, &DirectBase)) {
    ReportBadBase(argument);
    return PortOpened::Failed;
  }
  char port[16];
  snprintf(port, sizeof port, "0x%x", DirectBase);
#ifdef GLOWREEL_HAVE_IOPERM
  // Only the data, status and control registers. This is the one step that
  // may use an install's privilege; it is given up right after.
  if (ioperm(DirectBase, 3, 1) != 0) {
    const int cause = errno;
    fprintf(stderr, "glowreel: cannot open I/O ports at %s: %s%s\n", port, strerror(cause),
            cause == EPERM ? " (needs root or CAP_SYS_RAWIO: sudo setcap cap_sys_rawio+ep on the program)"
            : cause == ENOSYS ? " (this kernel refuses raw port access; use ppdev)"
                              : "");
    return PortOpened::Failed;
  }
  return PortOpened::Yes;
#else
  fprintf(stderr, "glowreel: cannot open I/O ports at %s: direct access needs an x86 machine; use ppdev\n", port);
  return PortOpened::Failed;
#endif
}

#ifdef GLOWREEL_HAVE_IOPERM
int DirectData(uint8_t value) {
  outb(value, DirectBase);
  return 0;
}
int DirectControl(uint8_t value) {
  outb(value, static_cast<uint16_t>(DirectBase + 2));
  return 0;
}
int CloseDirect() { return ioperm(DirectBase, 3, 0) == 0 ? 0 : errno; }
#else
int DirectData(uint8_t) { return ENOSYS; }
int DirectControl(uint8_t) { return ENOSYS; }
int CloseDirect() { return 0; }
#endif

}  // namespace

const PortKind PpdevPort = {
    .name = "ppdev",
    .argument = PortArgument::Required,
    .form = "ppdev:DEVICE",
    .open = OpenPpdev,
    .writeData = PpdevData,
    .writeControl = PpdevControl,
    .close = ClosePpdev,
};

const PortKind DirectPort = {
    .name = "direct",
    .argument = PortArgument::Optional,
    .form = "direct[:0xBASE]",
    .open = OpenDirect,
    .writeData = DirectData,
    .writeControl = DirectControl,
    .close = CloseDirect,
    .check = CheckDirect,
    .traits = PortPrivileged,
};

// Only our own processes can be looked at, unless we are root; that is
// enough for a second run of the player.
bool FindOtherHolder(int fd, char* name, size_t size, long* pid) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return false;
  DIR* processes = opendir("/proc");
  if (!processes) return false;
  bool found = false;
  const long self = static_cast<long>(getpid());
  while (!found) {
    const dirent* process = readdir(processes);
    if (!process) break;
    char* end = nullptr;
    const long id = strtol(process->d_name, &end, 10);
    if (*end != '\0' || id <= 0 || id == self) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/fd", id);
    DIR* files = opendir(path);  // only our own processes' unless root
    if (!files) continue;
    while (const dirent* file = readdir(files)) {
      char link[300];
      snprintf(link, sizeof link, "/proc/%ld/fd/%s", id, file->d_name);
      struct stat theirs;
      // stat follows the link to the inode without opening anything.
      if (file->d_name[0] != '.' && stat(link, &theirs) == 0 && S_ISCHR(theirs.st_mode) &&
          theirs.st_rdev == mine.st_rdev) {
        found = true;
        break;
      }
    }
    closedir(files);
    if (!found) continue;
    *pid = id;
    snprintf(path, sizeof path, "/proc/%ld/comm", id);
    name[0] = '\0';
    if (FILE* comm = fopen(path, "re")) {
      if (fgets(name, static_cast<int>(size), comm)) name[strcspn(name, "\n")] = '\0';
      fclose(comm);
    }
  }
  closedir(processes);
  return found;
}

int ParportBasesIn(FILE* ioports, uint16_t* bases, int max, bool* hidden) {
  int count = 0;
  *hidden = false;
  char line[256];
  while (fgets(line, sizeof line, ioports)) {
    unsigned start = 0, end = 0;
    char name[64];
    if (sscanf(line, " %x-%x : %63s", &start, &end, name) != 3 || strncmp(name, "parport", 7) != 0) continue;
    if (start == 0) *hidden = true;
    else if (count < max && start <= 0xFFFD) bases[count++] = static_cast<uint16_t>(start);
  }
  return count;
}

}  // namespace glowreel
