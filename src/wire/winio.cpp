// The parallel port on Windows through the WinIo port-I/O library, loaded at
// run time.
//   winio[:0xBASE][:PATH]  WinIo32.dll, else WinIo.dll, beside the program
//                 or on the DLL search path; or the DLL at PATH. BASE is the
//                 port's data register (default 0x378; PCI and PCIe cards
//                 sit elsewhere, e.g. 0xD010), the control register BASE + 2.
// The library's driver does the port access; the library looks for the
// driver file beside the program (not beside itself) and needs
// administrator rights to install and start it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire/kinds.h"

namespace glowreel {

namespace {

// The library's three functions, as it exports them: stdcall, C++ bool
// results. Named apart from glowreel::InitializeWinIo and the rest, which
// are the program's own entry points.
using LibraryInitialize = bool(__stdcall*)();
using LibraryShutdown = void(__stdcall*)();
using LibrarySetPortVal = bool(__stdcall*)(WORD port, DWORD value, BYTE size);

HMODULE Library;
LibraryShutdown ShutdownLibrary;
LibrarySetPortVal SetLibraryPort;
char LibraryName[MAX_PATH];
uint16_t Base = 0x378;

// Splits the argument into the base, when it starts with one, and the DLL
// path after it. A base is written as in direct:0xBASE; the 0x is required
// so that it cannot be taken for a file name. Returns false for a base that
// is not a port address.
bool SplitArgument(const char* argument, uint16_t* base, const char** path) {
  *base = 0x378;
  *path = argument;
  if (argument[0] != '0' || (argument[1] != 'x' && argument[1] != 'X')) return true;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = strtoul(argument, &end, 16);
  if (errno != 0 || end <= argument + 2 || value == 0 || value > 0xFFFD || (*end != '\0' && *end != ':'))
    return false;
  *base = static_cast<uint16_t>(value);
  *path = *end == ':' ? end + 1 : end;
  return true;
}

bool CheckWinIo(const char* argument) {
  uint16_t base;
  const char* path;
  if (SplitArgument(argument, &base, &path)) return true;
  fprintf(stderr, "glowreel: winio:%s is not a port address; use winio:0xBASE or winio:0xBASE:PATH, e.g. winio:0xD010\n",
          argument);
  return false;
}

// The system's text for an error code, on one line.
const char* SystemMessage(DWORD code) {
  static char text[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text, nullptr);
  if (length == 0) {
    snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    return text;
  }
  for (char* end = text + length; end > text && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' ||
                                                  end[-1] == '.');)
    *--end = '\0';
  return text;
}

// The driver file the library starts on this Windows: WinIo64.sys on
// 64-bit Windows, where this 32-bit program runs under WOW64.
const char* DriverFile() {
#ifdef _WIN64
  return "WinIo64.sys";
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? "WinIo64.sys" : "WinIo32.sys";
#endif
}

// The likely fix for a DLL that did not load, by cause.
const char* LoadHint(DWORD code, bool named) {
  static char hint[160];
  switch (code) {
    case ERROR_MOD_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      if (named) return " (check the path after winio:)";
      snprintf(hint, sizeof hint,
               " (put WinIo32.dll and %s beside glowreel.exe, or name the DLL with GLOWREEL_PORT=winio:PATH)",
               DriverFile());
      return hint;
    case ERROR_BAD_EXE_FORMAT: return " (glowreel.exe is 32-bit and needs the 32-bit WinIo32.dll)";
    default: return "";
  }
}

// A function by its plain name, else as a 32-bit stdcall export may be
// decorated: with the argument bytes, with or without the underscore.
FARPROC Resolve(const char* name, int argumentBytes) {
  if (FARPROC function = GetProcAddress(Library, name)) return function;
  char decorated[64];
  snprintf(decorated, sizeof decorated, "_%s@%d", name, argumentBytes);
  if (FARPROC function = GetProcAddress(Library, decorated)) return function;
  return GetProcAddress(Library, decorated + 1);
}

template <typename Function>
Function As(FARPROC function) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(function));
}

void Unload() {
  if (Library) FreeLibrary(Library);
  Library = nullptr;
  ShutdownLibrary = nullptr;
  SetLibraryPort = nullptr;
}

PortOpened OpenWinIo(const char* argument) {
  if (!SplitArgument(argument, &Base, &argument)) return PortOpened::Failed;  // refused by CheckWinIo already
  const char* tried = argument;
  if (*argument) {
    Library = LoadLibraryA(argument);
  } else {
    tried = "WinIo32.dll or WinIo.dll";
    Library = LoadLibraryA("WinIo32.dll");
    if (!Library && GetLastError() == ERROR_MOD_NOT_FOUND) Library = LoadLibraryA("WinIo.dll");
  }
  if (!Library) {
    const DWORD cause = GetLastError();
    fprintf(stderr, "glowreel: cannot open the port-I/O library %s: %s%s\n", tried, SystemMessage(cause),
            LoadHint(cause, *argument != '\0'));
    return PortOpened::Failed;
  }
  if (GetModuleFileNameA(Library, LibraryName, sizeof LibraryName) == 0)
    snprintf(LibraryName, sizeof LibraryName, "%s", tried);

  const auto initialize = As<LibraryInitialize>(Resolve("InitializeWinIo", 0));
  ShutdownLibrary = As<LibraryShutdown>(Resolve("ShutdownWinIo", 0));
  SetLibraryPort = As<LibrarySetPortVal>(Resolve("SetPortVal", 12));
  const char* missing = !initialize        ? "InitializeWinIo"
                        : !ShutdownLibrary ? "ShutdownWinIo"
                        : !SetLibraryPort  ? "SetPortVal"
                                           : nullptr;
  if (missing) {
    fprintf(stderr, "glowreel: cannot open the port-I/O library %s: it has no function %s (not a WinIo DLL?)\n",
            LibraryName, missing);
    Unload();
    return PortOpened::Failed;
  }
  if (!initialize()) {
    fprintf(stderr,
            "glowreel: cannot open I/O ports through %s: InitializeWinIo failed (the WinIo driver is not installed "
            "or cannot start: keep %s beside glowreel.exe, run glowreel from an administrator prompt, and note that "
            "memory integrity (Core Isolation) blocks the driver)\n",
            LibraryName, DriverFile());
    Unload();
    return PortOpened::Failed;
  }
  return PortOpened::Yes;
}

int WinIoWrite(uint16_t port, uint8_t value) { return SetLibraryPort(port, value, 1) ? 0 : EIO; }

int WinIoData(uint8_t value) { return WinIoWrite(Base, value); }
int WinIoControl(uint8_t value) { return WinIoWrite(static_cast<uint16_t>(Base + 2), value); }

int CloseWinIo() {
  ShutdownLibrary();
  Unload();
  return 0;
}

}  // namespace

const PortKind WinIoPort = {
    .name = "winio",
    .argument = PortArgument::Optional,
    .form = "winio[:0xBASE][:PATH]",
    .open = OpenWinIo,
    .writeData = WinIoData,
    .writeControl = WinIoControl,
    .close = CloseWinIo,
    .check = CheckWinIo,
};

}  // namespace glowreel
