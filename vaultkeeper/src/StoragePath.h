// The rule every path from a peer passes before the file system is touched.
#pragma once

#include <QString>

namespace StoragePath
{

enum class RootUse {
    Refused,  // a root itself is refused (files, deletes, moves)
    AsFolder, // a root itself is accepted (folders, listings, batch entries)
};

// The machine path of a peer's unit path, or an empty text when it is refused. The path is
// cleaned ("." and ".." resolved, repeated separators folded) and must then be one of
// "/root/config", "/root/data", "/mmc" or lie below one, compared segment by segment
// ("/mmc2/x" is refused). With symbolic links resolved (as far as the path exists) it must
// still lie under one of the roots.
QString check(const QString &unitPath, RootUse rootUse);

// The unit roots.
const QStringList &roots();

} // namespace StoragePath
