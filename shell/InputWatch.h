// What counts as the user coming back: any key, a main mouse button, or the pointer moved far.
#pragma once

#include <cstdint>

#include "System.h"

// The pointer position the movement test measures from.
extern std::int32_t MouseOriginX;
extern std::int32_t MouseOriginY;

inline constexpr std::int32_t kMouseMoveLimit = 500;

// Decided by the message number alone, and for pointer movement by its distance from the origin.
bool IsUserActivity(const TMsg& msg, std::int32_t originX, std::int32_t originY);

// Remembers where the pointer is now, in the given window's coordinates.
void RecordMouseOrigin(HWND window);
