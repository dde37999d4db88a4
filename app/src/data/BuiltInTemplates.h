// The four templates the unit carries ("System", "Zenith", "HXR", "HXRVib") and their
// registration: an explicit call made once the unit root is known.
#pragma once

#include "DataFileTemplate.h"

#include <QStringList>

#include <memory>

class LogSink;

namespace BuiltInTemplates
{

// "System", "Zenith", "HXR", "HXRVib", in registration order.
QStringList names();

// A built-in template in memory, owner 0; null for any other name.
std::unique_ptr<DataFileTemplate> build(const QString &name);

// Makes the folder (one level) and writes "<folder>/<name>.gdft" for every built-in
// template whose file is missing or does not load; a file that loads is left unchanged.
// Answers the number of files written, or -1 when the folder cannot be made or a write
// fails.
int registerAll(const QString &folder, LogSink *log = nullptr);

} // namespace BuiltInTemplates
