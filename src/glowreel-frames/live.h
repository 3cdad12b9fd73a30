// glowreel-frames --play: one input shown live on the port GLOWREEL_PORT
// chooses, through the player, as its pictures are decoded.
#pragma once

#include "glowreel-frames/options.h"

namespace frames {

// Plays o.inputs[0] live. Returns the exit status: the player's. A stop
// ends the decoder and the player together, then the process by its signal.
int PlayLive(const Options& o);

}  // namespace frames
