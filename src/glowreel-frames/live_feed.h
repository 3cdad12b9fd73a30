// The player, fed live: it reads its script from a pipe as the lines come,
// and the lines name a ring of two frame files in a private folder, so that
// nothing is left on disk and the player, the only program that touches a
// port, never runs the decoder (one file a system: live_feed_posix.cpp,
// live_feed_windows.cpp; what they share is in live_feed.cpp).
#pragma once

#include <string>

#include "glowreel-frames/dither.h"

namespace frames {

class PlayerFeed {
 public:
  // Makes the folder (in TMPDIR, the owner's alone) and starts the player
  // on the port GLOWREEL_PORT chooses, on the clock GLOWREEL_CLOCK says;
  // its lines go straight to stdout. Throws Failure when either cannot be.
  PlayerFeed();
  ~PlayerFeed();  // Finish, but for the player's status
  PlayerFeed(const PlayerFeed&) = delete;
  PlayerFeed& operator=(const PlayerFeed&) = delete;

  // Sends the script's first two lines.
  bool Begin(long repeat, long delay);
  // Puts a new picture in the slot the player is not showing; the lines
  // after it name it. Call only when Taken(): the slot may be the one the
  // line before last named.
  void Picture(const FrameFile& file);
  // Hands the player one line naming the last picture. False when the
  // player has gone.
  bool Line();
  // Whether the player has read every line handed to it; it may still be
  // showing the last.
  bool Taken();
  // Whether the player has ended, by itself or by a signal.
  bool Gone();
  // Ends the script, waits for the player to show what it has and print
  // its summary, and removes the folder. Returns the player's exit status,
  // or 128 + the signal that ended it.
  int Finish();

 private:
  // Each system's part of Finish: closes the pipe and waits for the
  // player, setting status_; then, under FilesLock, removes the folder.
  void EndPlayer();
  void DropFolder();

  struct System;
  System* system_;
  int slot_ = -1;  // the slot of the last picture, 0 or 1
  bool finished_ = false;
  int status_ = 0;
};

}  // namespace frames
