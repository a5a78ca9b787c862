// Only one copy plays: a copy that finds another running brings it back and asks to end itself. Of
// copies started together, the one the system lets hold the claim goes on; the others end.
#pragma once

void EnsureSingleInstance();
