// The program's code and data, as the system maps them from its file.
#pragma once

// Makes every page of the program's own image a page of the process's own, with the same bytes:
// the system otherwise reads a page from the file when it is first used (or again after it let
// it go), which on a file system that lets the file change under a running program (NFS, SMB,
// FUSE) ends the program with a bus error once the file is cut short. Call as the program starts,
// before any other thread runs. Where a page cannot be made the process's own, it stays as it was.
void HoldOwnImageInMemory();
