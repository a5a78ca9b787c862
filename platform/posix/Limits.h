// Limits that the process itself runs into (descriptors, memory, threads): libraries that fail on
// them often report something else, such as a missing plug-in.
#pragma once

#include <string>

namespace limits {

// The limit this process has run into right now, in the user's words; "" when none has been.
// Call it while whatever failed still holds what it took.
std::string Exhausted();

} // namespace limits
