// What an area's widgets ask of the program's main window: its folders, the file dialogs'
// options, the current identity's permissions, the units conversion and the pages to show.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QString>

#include <functional>

class QDate;
class QObject;
class SCADAConnection;

class DeskHost
{
public:
    virtual ~DeskHost() = default;

    // Folders.
    virtual QString dataLocation() const = 0;
    virtual QString applicationDataLocation() const = 0;
    // The last folder used for a kind of file, and its update.
    virtual QString saveDir(const QString &kind) const = 0;
    virtual void setSaveDir(const QString &kind, const QString &folder) = 0;
    // QFileDialog::Options for the file choosers, as an int.
    virtual int fileDialogOptions() const = 0;

    // The current identity.
    virtual bool hasPermission(const QString &permission) const = 0;

    // Calls slot with the conversion's name, in context's thread while context lives, each
    // time the units conversion changes.
    virtual QMetaObject::Connection onUnitsConversionChanged(QObject *context,
                                                             std::function<void(const QString &)> slot) = 0;

    // Pages.
    virtual void showMainScreen() = 0;
    virtual bool hasConnectionWindow() const = 0;
    virtual void showConnectionWindow() = 0;
    // The local data management page; with the hand-over flag it opens on the connection's unit.
    virtual void showManageData(SCADAConnection *connection, bool handOver) = 0;
    // The data explorer page for a job and its days; closing it returns to the manage-data page.
    virtual void showDataExplorer(const QString &jobFolder, const QString &serialNumber,
                                  const QString &jobName, const QDate &firstDate, const QDate &lastDate) = 0;
    virtual void closeDataExplorer() = 0;
};

// The program's host (its main window); null while there is none.
DeskHost *deskHost();
void setDeskHost(DeskHost *host);
