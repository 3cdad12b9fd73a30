#include "driver/player.h"
#include "os/console.h"

int main(int argc, char** argv) {
  // Started from Explorer: frame names are relative to the dropped script,
  // and the window stays open until the user has read it.
  const bool ownConsole = glowreel::HasOwnConsole();
  if (ownConsole && argc >= 2) argv[1] = const_cast<char*>(glowreel::EnterScriptFolder(argv[1]));
  const int status = glowreel::RunPlayer(argc, argv);
  if (ownConsole) glowreel::WaitForKeyOnConsole();
  return status;
}
