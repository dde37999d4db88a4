// The list of units that answered a search, one entry per host text and per serial number,
// in the order the rows of a view show them.
#pragma once

#include "DeviceSearchReply.h"

#include <QtCore/QList>

class DeviceSearchResults
{
public:
    // What an answer changed, for a view that mirrors the list row for row: the rows
    // removed, each index taken as the list stood at its removal, then one row appended.
    struct Change {
        QList<int> removedRows;
        bool appended = false;
    };

    // Takes an answer. An entry with the same host text or serial number is the same unit:
    // an identical one keeps its place and nothing is added; one that differs is removed and
    // the answer appended at the end.
    Change update(const DeviceSearchResult &reply);

    const QList<DeviceSearchResult> &entries() const { return m_entries; }
    int size() const { return int(m_entries.size()); }
    const DeviceSearchResult &at(int row) const { return m_entries.at(row); }

private:
    QList<DeviceSearchResult> m_entries;
};
