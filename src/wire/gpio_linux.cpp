// The module on GPIO lines, through the kernel's GPIO character device.
//   gpio[:CHIP[:LINES]]  e.g. gpio:/dev/gpiochip0 (a Raspberry Pi's header)
// The kind stands in for the parallel port's hardware: it holds the
// connector's twelve signal levels (the port's inversion of pins 1, 14 and
// 17 included) and turns each register write into one request to the
// kernel that sets every line the write changes.
//
// It speaks the kernel's v2 interface directly rather than through
// libgpiod: Debian 12's libgpiod (1.6) is built on the older v1 interface,
// whose bulk set writes every line of the request, while v2 takes a mask of
// the lines to change; and the package needs no library for it.
//
// Timing: each register write is one ioctl, returning only once the driver
// has written the GPIO block, so writes reach the pins in program order.
// The byte cycle's data write comes between the strobe's fall and its rise,
// so the data lines are set up before the rising edge that latches them by
// at least one whole request, the strobe stays low for at least two, and
// the data lines hold until the next cycle's data write, after the strobe
// has fallen again.
#include "wire/gpio_linux.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/privilege.h"
#include "wire/kinds.h"

namespace glowreel {

// D0..D7 on header pins 7, 11, 12, 13, 15, 16, 18, 22; pin 1 on 29, pin 14
// on 31, pin 16 on 32, pin 17 on 33: lines with no other use on the header
// (not the I2C, UART, SPI or ID EEPROM pins), close to ground pins.
const int GpioDefaultOffsets[GpioSignalCount] = {4, 17, 18, 27, 22, 23, 24, 25, 5, 6, 12, 13};

namespace {

constexpr char DefaultChip[] = "/dev/gpiochip0";
constexpr uint64_t DataLines = 0xFF;
constexpr uint64_t ControlLines = 0xF00;
// The port inverts pins 1, 14 and 17 (control bits 0, 1 and 3).
constexpr uint8_t InvertedControlBits = 0x0B;

void Reject(const char* argument, const char* reason) {
  fprintf(stderr,
          "glowreel: gpio:%s is not a GPIO setting (%s); use gpio:CHIP or gpio:CHIP:LINES, LINES being %d "
          "line offsets or names, D0 to D7 then pins 1, 14, 16 and 17, e.g. gpio:%s:",
          argument, reason,
          GpioSignalCount, DefaultChip);
  for (int i = 0; i < GpioSignalCount; ++i) fprintf(stderr, "%s%d", i ? "," : "", GpioDefaultOffsets[i]);
  fputc('\n', stderr);
}

bool ParseLine(const char* text, size_t length, GpioLine* line) {
  line->offset = -1;
  line->name[0] = '\0';
  if (length == 0 || length >= GpioNameSize) return false;
  bool digits = true;
  for (size_t i = 0; i < length; ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
  if (digits) {
    line->offset = strtol(text, nullptr, 10);  // at most 31 digits; clamps, and any clamp is out of range
    if (line->offset < 0 || line->offset > 0xFFFF) line->offset = 0xFFFF;
  } else {
    memcpy(line->name, text, length);
    line->name[length] = '\0';
  }
  return true;
}

bool SameLine(const GpioLine& a, const GpioLine& b) {
  return a.offset >= 0 ? a.offset == b.offset : strcmp(a.name, b.name) == 0;
}

}  // namespace

bool ParseGpioSetting(const char* argument, GpioSetting* setting) {
  const char* colon = strchr(argument, ':');
  const size_t chipLength = colon ? static_cast<size_t>(colon - argument) : strlen(argument);
  if (chipLength >= sizeof setting->chip) {
    Reject(argument, "the chip's path is too long");
    return false;
  }
  if (chipLength == 0 && colon) {
    Reject(argument, "no chip before the lines");
    return false;
  }
  if (chipLength == 0) snprintf(setting->chip, sizeof setting->chip, "%s", DefaultChip);
  else snprintf(setting->chip, sizeof setting->chip, "%.*s", static_cast<int>(chipLength), argument);
  if (!colon) {
    for (int i = 0; i < GpioSignalCount; ++i) setting->lines[i] = GpioLine{GpioDefaultOffsets[i], ""};
    return true;
  }
  const char* text = colon + 1;
  int count = 0;
  for (;;) {
    const char* comma = strchr(text, ',');
    const size_t length = comma ? static_cast<size_t>(comma - text) : strlen(text);
    if (count == GpioSignalCount) {
      Reject(argument, "more than 12 lines");
      return false;
    }
    if (!ParseLine(text, length, &setting->lines[count])) {
      Reject(argument, length == 0 ? "an empty line" : "a line name longer than 31 characters");
      return false;
    }
    for (int i = 0; i < count; ++i) {
      if (!SameLine(setting->lines[i], setting->lines[count])) continue;
      char reason[80];
      snprintf(reason, sizeof reason, "line %.*s is given twice", static_cast<int>(length), text);
      Reject(argument, reason);
      return false;
    }
    ++count;
    if (!comma) break;
    text = comma + 1;
  }
  if (count != GpioSignalCount) {
    char reason[40];
    snprintf(reason, sizeof reason, "%d lines, not 12", count);
    Reject(argument, reason);
    return false;
  }
  return true;
}

namespace {

GpioSetting Setting;
int LinesFile = -1;
uint64_t Levels;  // bit i: the level of the request's line i (signal i)

// ---- opening --------------------------------------------------------------

void ReportChip(const char* chip, int cause, const char* hint) {
  fprintf(stderr, "glowreel: cannot open GPIO chip %s: %s (%s)\n", chip, strerror(cause), hint);
}

// The chips this machine has, for a path that names none.
void ReportMissingChip(const char* chip) {
  glob_t found;
  char list[256] = "";
  if (glob("/dev/gpiochip*", 0, nullptr, &found) == 0) {
    size_t used = 0;
    for (size_t i = 0; i < found.gl_pathc && used < sizeof list; ++i)
      used += static_cast<size_t>(snprintf(list + used, sizeof list - used, "%s%s", i ? ", " : "", found.gl_pathv[i]));
    globfree(&found);
  }
  char hint[320];
  if (list[0]) snprintf(hint, sizeof hint, "the GPIO chips here are %s", list);
  else snprintf(hint, sizeof hint,
                "this machine has no GPIO chip; on a Raspberry Pi the kernel's pinctrl driver gives "
                "/dev/gpiochip0");
  ReportChip(chip, ENOENT, hint);
}

void ReportDenied(const char* chip, int cause) {
  if (StartedWithExtraPrivilege()) {
    ReportChip(chip, cause, "gpio does not use this install's privilege: a user in the chip's group needs nothing more");
    return;
  }
  struct stat status;
  const group* owner = stat(chip, &status) == 0 ? getgrgid(status.st_gid) : nullptr;
  char hint[200];
  if (owner && status.st_gid != 0 && (status.st_mode & S_IRWXG)) {
    snprintf(hint, sizeof hint, "add your user to the chip's group: sudo adduser $USER %s, then log in again",
             owner->gr_name);
  } else {
    // Debian leaves the chips to root; Raspberry Pi OS gives them to group gpio.
    snprintf(hint, sizeof hint,
             "only root may use it here: run as root, or give group gpio the chip with a udev rule "
             "(see glowreel(1))");
  }
  ReportChip(chip, cause, hint);
}

void ReportOpenFailure(const char* chip, int cause) {
  switch (cause) {
    case ENOENT: ReportMissingChip(chip); return;
    case EACCES:
    case EPERM: ReportDenied(chip, cause); return;
    default: fprintf(stderr, "glowreel: cannot open GPIO chip %s: %s\n", chip, strerror(cause));
  }
}

// How a line is named in messages: its offset, and its name when it has one.
void Describe(int chip, unsigned offset, char* text, size_t size, gpio_v2_line_info* info) {
  memset(info, 0, sizeof *info);
  info->offset = offset;
  if (ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, info) == 0 && info->name[0])
    snprintf(text, size, "line %u (%.31s)", offset, info->name);
  else
    snprintf(text, size, "line %u", offset);
}

// Resolves the map's names and checks its offsets against the chip. Fills
// request's offsets; says why and returns false when the map does not fit.
bool ResolveLines(int chip, const gpiochip_info& info, gpio_v2_line_request* request) {
  for (int i = 0; i < GpioSignalCount; ++i) {
    const GpioLine& line = Setting.lines[i];
    if (line.offset >= 0) {
      if (line.offset >= static_cast<long>(info.lines)) {
        fprintf(stderr, "glowreel: GPIO chip %s (%.31s) has lines 0 to %u; line %ld is out of range\n", Setting.chip,
                info.label, info.lines - 1, line.offset);
        return false;
      }
      request->offsets[i] = static_cast<uint32_t>(line.offset);
      continue;
    }
    bool found = false;
    for (uint32_t offset = 0; offset < info.lines && !found; ++offset) {
      gpio_v2_line_info lineInfo{};
      lineInfo.offset = offset;
      found = ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &lineInfo) == 0 && strcmp(lineInfo.name, line.name) == 0;
      if (found) request->offsets[i] = offset;
    }
    if (!found) {
      fprintf(stderr, "glowreel: GPIO chip %s (%.31s) has no line called %s; gpioinfo lists its lines\n", Setting.chip,
              info.label, line.name);
      return false;
    }
  }
  // A name and an offset may still be the same line.
  for (int i = 0; i < GpioSignalCount; ++i)
    for (int k = 0; k < i; ++k) {
      if (request->offsets[i] != request->offsets[k]) continue;
      char text[64];
      gpio_v2_line_info lineInfo;
      Describe(chip, request->offsets[i], text, sizeof text, &lineInfo);
      fprintf(stderr, "glowreel: the GPIO map names %s twice; give each signal a line of its own\n", text);
      return false;
    }
  return true;
}

// Names the first line of the request that another consumer holds, if any.
bool ReportHeldLine(int chip, const gpio_v2_line_request& request) {
  for (int i = 0; i < GpioSignalCount; ++i) {
    char text[64];
    gpio_v2_line_info info;
    Describe(chip, request.offsets[i], text, sizeof text, &info);
    if (!(info.flags & GPIO_V2_LINE_FLAG_USED)) continue;
    if (info.consumer[0])
      fprintf(stderr, "glowreel: cannot claim GPIO %s of %s: %.31s holds it; stop it first\n", text, Setting.chip,
              info.consumer);
    else
      fprintf(stderr, "glowreel: cannot claim GPIO %s of %s: another user holds it; stop it first\n", text,
              Setting.chip);
    return true;
  }
  return false;
}

bool CheckGpio(const char* argument) { return ParseGpioSetting(argument, &Setting); }

PortOpened OpenGpio(const char* argument) {
  if (!ParseGpioSetting(argument, &Setting)) return PortOpened::Refused;
  // With the caller's own rights, as ppdev: the kind needs no install's
  // privilege, only the chip's group.
  const int chip = open(Setting.chip, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (chip < 0) {
    ReportOpenFailure(Setting.chip, errno);
    return PortOpened::Failed;
  }
  gpiochip_info info{};
  if (ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
    const int cause = errno;
    if (cause == ENOTTY || cause == EINVAL)
      fprintf(stderr, "glowreel: cannot open GPIO chip %s: not a GPIO chip; use a GPIO character device such as %s\n",
              Setting.chip, DefaultChip);
    else
      fprintf(stderr, "glowreel: cannot open GPIO chip %s: %s\n", Setting.chip, strerror(cause));
    close(chip);
    return PortOpened::Failed;
  }
  gpio_v2_line_request request{};
  if (!ResolveLines(chip, info, &request)) {
    close(chip);
    return PortOpened::Refused;
  }
  // Outputs from the start, at the levels a port shows before the first
  // write (data 0, control 0): strobe high, enable high, read/write low,
  // command select high.
  Levels = static_cast<uint64_t>(0 ^ InvertedControlBits) << 8;
  snprintf(request.consumer, sizeof request.consumer, "glowreel");
  request.num_lines = GpioSignalCount;
  request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  request.config.num_attrs = 1;
  request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  request.config.attrs[0].attr.values = Levels;
  request.config.attrs[0].mask = DataLines | ControlLines;
  // Checked first: the kernel makes each line an output as it goes, so a
  // request refused at a held line would already drive the lines before it.
  if (ReportHeldLine(chip, request)) {
    close(chip);
    return PortOpened::Failed;
  }
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    const int cause = errno;
    if (cause != EBUSY || !ReportHeldLine(chip, request))
      fprintf(stderr, "glowreel: cannot claim the GPIO lines of %s: %s\n", Setting.chip, strerror(cause));
    close(chip);
    return PortOpened::Failed;
  }
  close(chip);
  LinesFile = request.fd;
  return PortOpened::Yes;
}

// ---- writing --------------------------------------------------------------

// One request for the lines of mask that differ from their levels now; when
// none do, all of mask are set again, so that every register write takes
// one request and the byte cycle keeps its timing.
int SetLines(uint64_t next, uint64_t mask) {
  uint64_t changed = (next ^ Levels) & mask;
  gpio_v2_line_values values{};
  values.bits = next;
  values.mask = changed ? changed : mask;
  if (ioctl(LinesFile, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) != 0) return errno;
  Levels = next;
  return 0;
}

int GpioData(uint8_t value) { return SetLines((Levels & ~DataLines) | value, DataLines); }

int GpioControl(uint8_t value) {
  const uint64_t pins = static_cast<uint64_t>((value ^ InvertedControlBits) & 0x0F) << 8;
  return SetLines((Levels & ~ControlLines) | pins, ControlLines);
}

int CloseGpio() {
  // The lines keep their last levels: released, not reset.
  const int failure = close(LinesFile) == 0 ? 0 : errno;
  LinesFile = -1;
  return failure;
}

}  // namespace

const PortKind GpioPort = {
    .name = "gpio",
    .argument = PortArgument::Optional,
    .form = "gpio[:CHIP[:LINES]]",
    .open = OpenGpio,
    .writeData = GpioData,
    .writeControl = GpioControl,
    .close = CloseGpio,
    .check = CheckGpio,
};

}  // namespace glowreel
