// Living within a limit on the process's address space (ulimit -v).
#pragma once

// malloc sets aside 64 MB of address space for each thread that allocates alongside others: under
// a limit of a couple of hundred megabytes that alone uses it up, while the program needs a tenth
// of it. Under a limit every thread shares the one heap. Call before threads start.
void FitAddressSpaceLimit();
