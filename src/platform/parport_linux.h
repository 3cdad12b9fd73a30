// Reading the kernel's list of I/O port ranges. Internal to src/platform/.
#pragma once

#include <cstdint>
#include <cstdio>

namespace glowreel {

// The first addresses of the ranges named parport... in text laid out as
// /proc/ioports ("  0378-037a : parport0"), at most max of them. Sets
// *hidden when a parport range shows as 0000, as it does to a reader without
// CAP_SYS_ADMIN.
int ParportBasesIn(FILE* ioports, uint16_t* bases, int max, bool* hidden);

}  // namespace glowreel
