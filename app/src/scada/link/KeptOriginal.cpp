/*
 * Copies a file's bytes and permissions into a hidden sibling on construction, then either renames
 * that copy back over the file in restore() or deletes it on destruction. It must be constructed
 * before the file is replaced; a failed copy leaves m_aside empty, and restore() then returns
 * false.
 */
#include "KeptOriginal.h"

#include "StagedFile.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

KeptOriginal::KeptOriginal(const QString &machinePath) : m_path(machinePath)
{
    const QFileInfo info(machinePath);
    // exists() follows links, so a dangling link counts as present only through isSymLink();
    // without it restore() would delete the link.
    m_existed = info.exists() || info.isSymLink();
    if (!m_existed)
        return;
    const QString aside = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".kept");
    ::unlink(QFile::encodeName(aside).constData()); // left by a run that ended before it could drop it
    QFile original(machinePath);
    if (!original.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = original.readAll();
    if (original.error() == QFileDevice::NoError &&
        StagedFile::writeAll(aside, bytes, original.permissions(), nullptr))
        m_aside = aside;
}

KeptOriginal::~KeptOriginal()
{
    if (!m_aside.isEmpty())
        ::unlink(QFile::encodeName(m_aside).constData());
}

bool KeptOriginal::restore()
{
    const QByteArray path = QFile::encodeName(m_path);
    if (!m_existed)
        return ::unlink(path.constData()) == 0 || !QFileInfo::exists(m_path);
    if (m_aside.isEmpty())
        return false;
    if (std::rename(QFile::encodeName(m_aside).constData(), path.constData()) != 0)
        return false;
    // Clearing the name keeps the destructor from unlinking it after the rename.
    m_aside.clear();
    return true;
}
