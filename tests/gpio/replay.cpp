// Replays register writes through the emulated module and prints the
// pictures it shows, so that a wire recorded anywhere (the player's trace,
// the GPIO block's record in the raspi3b guest) can be judged by what a
// module on it would have shown.
//
// stdin, one per line: "d HH" (data lines), "c HH" (control register, as
// the port's bits: pins 1, 14 and 17 inverted), "s" (a pause: the picture
// under way is complete). stdout: "picture HEX BRIGHTNESS" per picture
// (the memory in page layout), then "errors N" and the first error.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "emulator/module.h"

namespace {

void Print(const glowreel::ModulePicture& picture, int64_t) {
  fputs("picture ", stdout);
  for (int i = 0; i < glowreel::ModuleMemorySize; ++i) printf("%02x", picture.memory[i]);
  printf(" %d\n", picture.brightness);
}

const glowreel::ModuleView Replay = {Print};

}  // namespace

int main() {
  glowreel::JoinModule(&Replay);
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    unsigned value = 0;
    if (line[0] == 's') glowreel::FeedSleep(&Replay);
    else if (sscanf(line + 1, "%x", &value) != 1 || value > 0xFF) return 2;
    else if (line[0] == 'd') glowreel::FeedData(&Replay, static_cast<uint8_t>(value));
    else if (line[0] == 'c') glowreel::FeedControl(&Replay, static_cast<uint8_t>(value));
    else return 2;
  }
  glowreel::FinishModule();
  printf("errors %" PRIu64 " %s\n", glowreel::ModuleProtocolErrors(), glowreel::ModuleFirstError());
  glowreel::LeaveModule(&Replay);
  return 0;
}
