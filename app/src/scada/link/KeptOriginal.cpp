#include "KeptOriginal.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

KeptOriginal::KeptOriginal(const QString &machinePath) : m_path(machinePath)
{
    const QFileInfo info(machinePath);
    m_existed = info.exists() || info.isSymLink();
    if (!m_existed)
        return;
    const QString aside = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".kept");
    const QByteArray from = QFile::encodeName(machinePath);
    const QByteArray to = QFile::encodeName(aside);
    ::unlink(to.constData()); // left by a run that ended before it could drop it
    if (::link(from.constData(), to.constData()) == 0)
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
    m_aside.clear();
    return true;
}
