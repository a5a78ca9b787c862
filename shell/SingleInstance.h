// Only one copy plays: a copy that finds another running brings it back and asks to end itself.
#pragma once

void EnsureSingleInstance();
