/* Holds a file open as another program would, until a line comes on stdin:
 *   hold.exe FILE READY
 * opens FILE (made if missing) for reading and writing with no sharing, as
 * glowreel-frames holds its lock file and as an image viewer may hold a
 * frame, then makes the file READY to say so. */
#include <stdio.h>
#include <windows.h>
int main(int argc, char** argv) {
  HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, 0, NULL);
  if (argc < 3 || h == INVALID_HANDLE_VALUE) return 1;
  fclose(fopen(argv[2], "w"));
  getchar();
  return 0;
}
