// The parallel port's registers as the layers above address them and as a
// kind is told of every write. The seam maps them onto whatever port it
// drives; no other address reaches hardware.
#pragma once

#include <cstdint>

namespace glowreel {

constexpr uint16_t DataRegisterPort = 0x378;
constexpr uint16_t ControlRegisterPort = 0x37A;

}  // namespace glowreel
