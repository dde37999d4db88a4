// Command numbers of the desktop's file and folder commands (0x1400 to 0x14FF), which scada
// checks against the user and relays to the storage process. Both read them here, never
// from a copy. A struct, so a class can take them as its own names by deriving from it.
#pragma once

struct FileCommands {
    enum Command : int {
        FileOpen = 0x1400,            // "Si" path, open mode (QIODevice bits) -> "Sii" path, handle, size
        FileClose = 0x1401,           // "i" handle -> "i" handle
        FileRead = 0x1402,            // "iii" handle, offset, length -> "iiB" handle, offset, bytes
        FileWrite = 0x1403,           // "iiB" handle, offset, bytes -> "ii" handle, count
        FileGenerateHash = 0x1404,    // "iii" handle, offset, length -> "iiB" handle, offset, MD5
        FileTruncate = 0x1405,        // "ii" handle, length
        FileDelete = 0x1410,          // "S" path
        FileMove = 0x1411,            // "SS" from, to
        OpenDirectory = 0x1450,       // "SS" folder, filter -> "Sii" folder, handle, count
        CloseDirectory = 0x1451,      // "i" handle
        GetFileInDir = 0x1452,        // "ii" handle, index
        FileListingGenerate = 0x14A0, // "SS" job, folder
        FileListingReady = 0x14A1,    // "SS" folder, listing file ("" when refused)
        LZFDownload = 0x14B0,         // "iS" download id, entries (one path per line)
        LZFDownloadCancel = 0x14B1,   // "i" download id
        ConfigBackupCreate = 0x14C0,  // "SS" job, backup name -> "c" done
        ConfigBackupRestore = 0x14C1, // "SS" job, backup name -> "c" done
    };
};
