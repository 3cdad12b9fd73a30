// The discarding port: it accepts every write and keeps nothing (for
// benchmarks, and for a run with nothing to show on).
#include "wire/kinds.h"

namespace glowreel {

namespace {

PortOpened OpenNone(const char*) { return PortOpened::Yes; }
int WriteNone(uint8_t) { return 0; }
int CloseNone() { return 0; }

}  // namespace

const PortKind NonePort = {
    .name = "none",
    .argument = PortArgument::None,
    .form = "none",
    .open = OpenNone,
    .writeData = WriteNone,
    .writeControl = WriteNone,
    .close = CloseNone,
    .traits = PortRecording,
};

}  // namespace glowreel
