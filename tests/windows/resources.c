/* Prints what Windows reads from a program's resources:
 *
 *   resources.exe PROGRAM
 *
 * "version N.N.N.N" (the fixed file version), "FileVersion TEXT" and the
 * other version strings, then the manifest's text after "manifest:".
 * Exit status 1 when either is missing.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  int missing = 0;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  static BYTE info[65536];
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (size > 0 && size <= sizeof info && GetFileVersionInfoW(argv[1], 0, size, info) &&
      VerQueryValueW(info, L"\\", (void**)&fixed, &length) && fixed) {
    printf("version %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    static const wchar_t* const names[] = {L"FileDescription", L"FileVersion", L"OriginalFilename",
                                           L"ProductName", L"ProductVersion"};
    for (int i = 0; i < 5; ++i) {
      wchar_t path[64];
      wchar_t* value = NULL;
      swprintf(path, 64, L"\\StringFileInfo\\040904B0\\%ls", names[i]);
      if (VerQueryValueW(info, path, (void**)&value, &length) && value) printf("%ls %ls\n", names[i], value);
    }
  } else {
    printf("no version information\n");
    missing = 1;
  }
  HMODULE program = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC manifest = program ? FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : NULL;
  if (manifest) {
    printf("manifest:\n%.*s\n", (int)SizeofResource(program, manifest),
           (const char*)LockResource(LoadResource(program, manifest)));
  } else {
    printf("no manifest\n");
    missing = 1;
  }
  return missing;
}
