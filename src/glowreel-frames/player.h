// Starting the player on the frames made, for --gif and --preview, one file
// per system (player_posix.cpp, player_windows.cpp). Paths are UTF-8 on
// every system.
#pragma once

#include <string>

namespace frames {

// The player: glowreel beside this program when it is there, else the bare
// name, looked up on the PATH when it is run.
std::string PlayerPath();

// The line that plays the script in outdir from the shell this program is
// run from: the change of folder, then the player.
std::string PlayCommand(const std::string& outdir);

// Where --gif records, checked before the conversion by CheckGif; throws
// Failure when it cannot be written there.
struct GifTarget {
  bool wanted = false;
  int folder = -1;         // POSIX: the folder, which the player inherits
  std::string name;        // the file's name in it
  std::string recorded;    // the name the player records under
  int mode = -1;           // POSIX: the mode of the file a renamed recording replaces
  std::string path;        // Windows: the full path
};
GifTarget CheckGif(const std::string& gif);

// Records one pass of the script in dir, which the GIF repeats forever, to
// the --gif target with the player on the virtual clock, as fast as the
// machine can; shown is --gif as given.
// Returns the stop that came while it ran (passed to EndBySignal), or 0.
int RecordGif(const std::string& dir, const GifTarget& gif, const std::string& shown);

// Plays the script in dir on the screen in real time, for --preview.
// Returns the stop that came while it ran, or 0.
int Preview(const std::string& dir);

}  // namespace frames
