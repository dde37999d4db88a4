// The desktop's file choosers, one set of arguments for all four; they ask through UserPrompt.
// Open choosers take existing files only; askOpenFileNames returns every file chosen.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class QWidget;

QStringList askOpenFileNames(QWidget *parent, const QString &caption, const QString &folder,
                             const QString &filter, QString *selectedFilter = nullptr, int options = 0);
QString askOpenFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QString *selectedFilter = nullptr, int options = 0);
QString askSaveFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QString *selectedFilter = nullptr, int options = 0);
QString askExistingDirectory(QWidget *parent, const QString &caption, const QString &folder, int options = 0);
