/* A stand-in for the system's multimedia timer DLL (winmm.dll), with the
 * two functions the program imports from it. Each call is recorded as
 *   timeBeginPeriod 1   /   timeEndPeriod 1
 * through the stand-in port-I/O DLL's FakeWinIoNote when that DLL is loaded,
 * so that the calls land in its record in the order they happened relative
 * to the port's open, writes and close; once that DLL is unloaded, appended
 * to the file FAKE_WINIO_CALLS names (its record, closed by then), or to
 * winmm_calls.txt in the current folder. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

typedef void(__stdcall *NoteFunction)(const char *line);

static void Record(const char *line) {
  static const char *const Names[] = {"WinIo32.dll", "WinIo.dll"};
  for (int i = 0; i < 2; ++i) {
    HMODULE winio = GetModuleHandleA(Names[i]);
    NoteFunction note = winio ? (NoteFunction)(void (*)(void))GetProcAddress(winio, "FakeWinIoNote") : NULL;
    if (note) {
      note(line);
      return;
    }
  }
  const char *named = getenv("FAKE_WINIO_CALLS");
  FILE *calls = fopen(named && *named ? named : "winmm_calls.txt", "ab");
  if (!calls) return;
  fputs(line, calls);
  fclose(calls);
}

__declspec(dllexport) UINT __stdcall timeBeginPeriod(UINT period) {
  char line[40];
  snprintf(line, sizeof line, "timeBeginPeriod %u\n", period);
  Record(line);
  return period >= 1 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

__declspec(dllexport) UINT __stdcall timeEndPeriod(UINT period) {
  char line[40];
  snprintf(line, sizeof line, "timeEndPeriod %u\n", period);
  Record(line);
  return period >= 1 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
