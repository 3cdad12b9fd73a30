// What the live player's feed does the same on every system; the pipe, the
// player and the folder are each system's (live_feed_posix.cpp,
// live_feed_windows.cpp).
#include "glowreel-frames/live_feed.h"

#include <mutex>

#include "glowreel-frames/signals.h"

namespace frames {

int PlayerFeed::Finish() {
  finished_ = true;
  EndPlayer();
  PlayerRunning(false);
  // Under the lock, so that a stop does not remove the folder as well.
  std::lock_guard<std::mutex> hold(FilesLock());
  DropFolder();
  OnStop(nullptr);
  return status_;
}

}  // namespace frames
