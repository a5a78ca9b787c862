// The Windows side of the program's file handling.
#pragma once

#include "Win32.h"

namespace win32 {

// Which file an open handle is: the volume's serial number and the file's index on it.
TFileId FileIdentityOf(HANDLE file);

// Windows keeps a file that another handle holds open without FILE_SHARE_DELETE (as the media
// device holds the working file until it is closed): DeleteFile remembers such a refusal, and the
// application tries again here once its forms, and with them the device, are gone. A name that
// meanwhile stands for another file is left alone.
void DeleteRefusedFiles();

} // namespace win32
