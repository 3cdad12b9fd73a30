/* Starts a program as Explorer does, with a console of its own, and plays
 * the user at that console:
 *
 *   own_console.exe FOLDER PROMPT MARK [-stdout FILE] COMMAND-LINE...
 *
 * runs COMMAND-LINE in FOLDER with CREATE_NEW_CONSOLE (standard output to
 * FILE with -stdout), waits until the file MARK exists (the program's trace,
 * in place once it has played: attached any sooner, this process would be a
 * second one on the program's console while it looks whether the console is
 * its own), then until PROMPT shows on that console, presses
 * Shift, which must leave it waiting, then a letter key, and waits for the
 * program to end. It prints the console's non-blank lines ("screen: ..."),
 * "still waiting after Shift" when the program read the Shift key and kept
 * waiting, and "exit N"; or "ended before the prompt, exit N". Exit status
 * 0 when the program ended after the key, 1 otherwise.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static HANDLE Out;

static void say(const char* format, ...) {
  char text[4096];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  DWORD written;
  if (length > 0) WriteFile(Out, text, (DWORD)length, &written, NULL);
}

/* Prints the console's non-blank lines; returns whether one holds prompt. */
static int screen(const wchar_t* prompt, int print) {
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, 0, NULL);
  CONSOLE_SCREEN_BUFFER_INFO info;
  int found = 0;
  if (console == INVALID_HANDLE_VALUE) return 0;
  if (GetConsoleScreenBufferInfo(console, &info)) {
    for (SHORT y = 0; y < info.dwSize.Y && y <= info.dwCursorPosition.Y; ++y) {
      wchar_t line[512];
      DWORD width = info.dwSize.X < 511 ? (DWORD)info.dwSize.X : 511, got = 0;
      COORD at = {0, y};
      if (!ReadConsoleOutputCharacterW(console, line, width, at, &got)) break;
      while (got > 0 && line[got - 1] == L' ') --got;
      line[got] = 0;
      if (wcsstr(line, prompt)) found = 1;
      if (print && got > 0) {
        char utf8[2048];
        WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
        say("screen: %s\n", utf8);
      }
    }
  }
  CloseHandle(console);
  return found;
}

static void press(HANDLE input, WORD key, wchar_t character) {
  INPUT_RECORD records[2];
  DWORD written;
  memset(records, 0, sizeof records);
  for (int i = 0; i < 2; ++i) {
    records[i].EventType = KEY_EVENT;
    records[i].Event.KeyEvent.bKeyDown = i == 0;
    records[i].Event.KeyEvent.wRepeatCount = 1;
    records[i].Event.KeyEvent.wVirtualKeyCode = key;
    records[i].Event.KeyEvent.uChar.UnicodeChar = character;
  }
  WriteConsoleInputW(input, records, 2, &written);
}

int wmain(int argc, wchar_t** argv) {
  Out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc < 5) {
    say("usage: own_console.exe FOLDER PROMPT MARK [-stdout FILE] COMMAND-LINE...\n");
    return 2;
  }
  int first = 4;
  STARTUPINFOW start;
  memset(&start, 0, sizeof start);
  start.cb = sizeof start;
  if (wcscmp(argv[4], L"-stdout") == 0 && argc >= 7) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = CreateFileW(argv[5], GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, NULL);
    first = 6;
  }
  /* The command line as given, from the first word of COMMAND-LINE on. */
  wchar_t command[8192] = L"";
  for (int i = first; i < argc; ++i) {
    wcscat(command, L"\"");
    wcscat(command, argv[i]);
    wcscat(command, i + 1 < argc ? L"\" " : L"\"");
  }
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, command, NULL, NULL, start.dwFlags != 0, CREATE_NEW_CONSOLE, NULL, argv[1], &start,
                      &process)) {
    say("cannot start %ls: error %lu\n", command, GetLastError());
    return 1;
  }
  FreeConsole();
  /* At most a minute for each step, so that a program that never prompts
   * or never ends fails the case instead of hanging it. */
  int attached = 0, prompted = 0;
  for (int i = 0; i < 1200 && !prompted; ++i) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
    if (!attached && GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES)
      attached = AttachConsole(process.dwProcessId);
    if (attached) prompted = screen(argv[2], 0);
  }
  DWORD status = 0;
  if (!prompted) {
    if (attached) screen(argv[2], 1);
    GetExitCodeProcess(process.hProcess, &status);
    say(status == STILL_ACTIVE ? "no prompt within a minute\n" : "ended before the prompt, exit %lu\n", status);
    TerminateProcess(process.hProcess, 1);
    return 1;
  }
  screen(argv[2], 1);
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, 0, NULL);
  press(input, VK_SHIFT, 0);
  DWORD pending = 1;
  for (int i = 0; i < 1200 && pending > 0; ++i) {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
    if (!GetNumberOfConsoleInputEvents(input, &pending)) break;
    if (pending > 0) Sleep(50);
  }
  if (pending == 0 && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) say("still waiting after Shift\n");
  press(input, 'X', L'x');
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    say("still running a minute after a key\n");
    TerminateProcess(process.hProcess, 1);
    return 1;
  }
  GetExitCodeProcess(process.hProcess, &status);
  say("exit %lu\n", status);
  return 0;
}
