// What the Linux port kinds read from the kernel to explain or check a
// port. Internal to src/wire/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace glowreel {

// The first addresses of the ranges named parport... in text laid out as
// /proc/ioports ("  0378-037a : parport0"), at most max of them. Sets
// *hidden when a parport range shows as 0000, as it does to a reader without
// CAP_SYS_ADMIN.
int ParportBasesIn(FILE* ioports, uint16_t* bases, int max, bool* hidden);

// Another process holding the character device that fd is open on: its
// command name (empty when unreadable) and pid. False when none can be seen.
bool FindOtherHolder(int fd, char* name, size_t size, long* pid);

}  // namespace glowreel
