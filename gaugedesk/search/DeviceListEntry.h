// One entry of the device list: a unit, or a folder of entries (host "<folder>").
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

struct DeviceListEntry {
    DeviceListEntry() = default;
    ~DeviceListEntry() { qDeleteAll(children); }
    DeviceListEntry(const DeviceListEntry &) = delete;
    DeviceListEntry &operator=(const DeviceListEntry &) = delete;

    static QString folderHost() { return QStringLiteral("<folder>"); }
    bool isFolder() const { return host == folderHost(); }

    bool poll = true;
    QString name;
    QString address; // what the user typed: host, host:port, or "serial:..."
    QString host;    // numeric address polls go to and replies are matched by; "<folder>" for a folder
    int port = 0;    // set to the link port by whoever creates the entry
    QString description;
    QString serialNumber; // for a folder: "e" while expanded
    QString version;
    QString status;
    bool awaitingReply = false; // never stored
    QList<DeviceListEntry *> children;
};

using DeviceList = QList<DeviceListEntry *>;
