// A console of the program's own on Windows: the script's folder as the
// working folder, and a window that stays open until a key is pressed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

#include "os/console.h"

namespace glowreel {

namespace {

char ScriptPath[MAX_PATH];

// The process that started this one, or 0 for none.
DWORD ParentProcessId() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  CloseHandle(snapshot);
  return parent;
}

bool IsModifier(WORD key) { return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL; }

}  // namespace

bool HasOwnConsole() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return false;
  // Under Wine, a program started from a Unix shell is alone on a console
  // that is that shell's terminal, which stays; it alone has no Windows
  // parent. On Windows every process has one.
  return ParentProcessId() != 0;
}

const char* EnterScriptFolder(const char* script) {
  char* name = nullptr;
  const DWORD length = GetFullPathNameA(script, sizeof ScriptPath, ScriptPath, &name);
  if (length == 0 || length >= sizeof ScriptPath || !name || name == ScriptPath) return script;
  const char kept = *name;
  *name = '\0';
  const BOOL entered = SetCurrentDirectoryA(ScriptPath);
  *name = kept;
  return entered ? ScriptPath : script;
}

void WaitForKeyOnConsole() {
  const HANDLE output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (output != INVALID_HANDLE_VALUE && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
    // Keys typed while playing do not close the window unread; Ctrl+C here
    // is a key like any other.
    FlushConsoleInputBuffer(input);
    SetConsoleMode(input, 0);
    fflush(stdout);
    // The summary ends without a line break.
    CONSOLE_SCREEN_BUFFER_INFO info;
    const bool midLine = GetConsoleScreenBufferInfo(output, &info) && info.dwCursorPosition.X != 0;
    static const char Prompt[] = "\r\nPress a key to close this window.";
    const char* text = midLine ? Prompt : Prompt + 2;
    DWORD written = 0;
    WriteConsoleA(output, text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
    for (;;) {
      INPUT_RECORD record;
      DWORD read = 0;
      if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) break;
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
          !IsModifier(record.Event.KeyEvent.wVirtualKeyCode))
        break;
    }
    SetConsoleMode(input, mode);
  }
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
}

}  // namespace glowreel
