/*
 * Forwards each chooser to its UserPrompt counterpart, which shows a dialog or takes a scripted
 * answer. Callers pass the options as a plain int, so they need no QFileDialog header; a cancelled
 * choice comes back empty.
 */
#include "FileChoosers.h"

#include "UserPrompt.h"

namespace
{
// The int may hold several option bits; the cast through Option keeps them, and 0 means no
// options.
QFileDialog::Options toOptions(int options)
{
    return QFileDialog::Options(QFileDialog::Option(options));
}
} // namespace

QStringList askOpenFileNames(QWidget *parent, const QString &caption, const QString &folder,
                             const QString &filter, QString *selectedFilter, int options)
{
    return UserPrompt::openFileNames(parent, caption, folder, filter, selectedFilter, toOptions(options));
}

QString askOpenFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QString *selectedFilter, int options)
{
    return UserPrompt::openFileName(parent, caption, folder, filter, selectedFilter, toOptions(options));
}

QString askSaveFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QString *selectedFilter, int options)
{
    return UserPrompt::saveFileName(parent, caption, folder, filter, selectedFilter, toOptions(options));
}

QString askExistingDirectory(QWidget *parent, const QString &caption, const QString &folder, int options)
{
    return UserPrompt::existingDirectory(parent, caption, folder, toOptions(options));
}
