// The emulated module's views as port kinds, each defined beside its code.
#pragma once

#include "port/port_kind.h"

namespace glowreel {

extern const PortKind ScreenPort;  // screen_view.cpp
extern const PortKind GifPort;     // gif_view.cpp
extern const PortKind PngPort;     // png_view.cpp
extern const PortKind WearPort;    // wear_view.cpp

}  // namespace glowreel
