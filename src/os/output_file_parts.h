// What output_file_posix.cpp and output_file_windows.cpp share: the
// messages, the kept script and the checks made before either looks at
// the file. Not for the outputs' users: they have output_file.h.
#pragma once

#include <cstddef>

#include "os/output_file.h"

namespace glowreel {

// Says on stderr that what cannot be created at path, and why (an errno);
// null, for the caller to return.
OutputFile* CannotCreate(const char* what, const char* path, int cause);

// The checks every system makes first: a free place among the outputs, a
// name, and one not longer than this system can open. False, said on
// stderr, when one fails.
bool MayOpenOutput(bool placeFree, const char* path, const char* what);

// The place for a new output among outputs, emptied, once the checks
// every system makes first have passed; null, said on stderr, otherwise.
// Clears *refused.
template <typename Output, std::size_t Count>
Output* TakePlace(Output (&outputs)[Count], const char* path, const char* what, bool* refused) {
  *refused = false;
  Output* free = nullptr;
  for (Output& output : outputs)
    if (!output.used) free = &output;
  if (!MayOpenOutput(free != nullptr, path, what)) return nullptr;
  *free = Output{};
  return free;
}

// Whose messages they are, as NameOutputsProgram gave it.
const char* OutputsProgram();

// The run's script, as KeepFromOutputs gave it; null for none.
const char* KeptScript();

// Refuses path, saying why and setting *refused: it names the run's script,
// or another output of the run.
void RefuseScript(const char* what, const char* path, bool* refused);
void RefuseOtherOutput(const char* what, const char* path, bool* refused);

}  // namespace glowreel
