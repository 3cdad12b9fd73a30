// What glowreel-frames needs from the operating system, one file per system
// (system_posix.cpp, system_windows.cpp). Paths are UTF-8 on every system.
#pragma once

#include <string>

namespace frames {

// The player: glowreel beside this program when it is there, else the bare
// name, looked up on the PATH when it is run.
std::string PlayerPath();

// Runs player on ani.txt in dir with GLOWREEL_PORT=port and its standard
// output going nowhere (its summary is not ours), and waits for it. Returns
// its exit status: 127 when it could not be run, said on stderr in one line;
// -1 when no process could be made or waited for, with errno set.
int RunPlayer(const std::string& player, const std::string& dir, const std::string& port);

// Creates the folder path, as mkdir does: false with errno set on failure
// (EEXIST when something is there already).
bool MakeFolder(const std::string& path);

// path as an absolute path, for a program started in another folder.
// Throws Failure when the current folder cannot be found.
std::string Absolute(const std::string& path);

// Opens name for writing in binary, created or emptied, never through a
// symbolic link and not passed on to the player: a descriptor, or -1 with
// errno set.
int OpenForWriting(const std::string& name);

// Creates a new file in binary from pattern, whose last six characters are
// XXXXXX (replaced by the name made), with an ordinary file's permissions
// rather than mkstemp's private ones: a descriptor, or -1 with errno set.
int CreateTemporary(std::string& pattern);

// Moves from over to, replacing a file already there, as rename does on
// POSIX: false with errno set on failure.
bool MoveReplacing(const std::string& from, const std::string& to);

// Where --gif records, checked before the conversion by CheckGif; throws
// Failure when it cannot be written there.
struct GifTarget {
  bool wanted = false;
  int folder = -1;         // POSIX: the folder, which the player inherits
  std::string name;        // the file's name in it
  std::string recorded;    // the name the player records under
  std::string path;        // Windows: the full path
};
GifTarget CheckGif(const std::string& gif);

// Records the script in dir to the --gif target with the player on the
// virtual clock, as fast as the machine can; shown is --gif as given.
// Returns the stop that came while it ran (passed to EndBySignal), or 0.
int RecordGif(const std::string& dir, const GifTarget& gif, const std::string& shown);

// Plays the script in dir on the screen in real time, for --preview.
// Returns the stop that came while it ran, or 0.
int Preview(const std::string& dir);

#ifdef _WIN32
// UTF-8 to the wide calls' UTF-16 and back.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& wide);
// errno for GetLastError(), for messages made with strerror.
int ErrnoForLastError();
#endif

}  // namespace frames
