// One sound among the copies in hosts' windows on one display (SaverHost().SharesSound): a host runs
// a copy on each monitor, and the soundtrack should be heard once. The copies agree among themselves
// which one sounds; when that one ends, another takes the sound over.
#pragma once

#include <functional>
#include <memory>

// Whether this copy's sound is to be heard now: always, unless it shares the sound and another copy
// has it.
bool HasTheSound();

// From now until the returned watch goes, `changed` is called on the program's thread with the new
// answer whenever HasTheSound() changes.
[[nodiscard]] std::shared_ptr<void> WatchTheSound(std::function<void(bool)> changed);
