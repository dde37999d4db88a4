// The search result list and its replacement rule.
#include "DeviceSearchResults.h"

DeviceSearchResults::Change DeviceSearchResults::update(const DeviceSearchResult &reply)
{
    Change change;
    int row = 0;
    while (row < m_entries.size()) {
        const DeviceSearchResult &entry = m_entries.at(row);
        const bool sameUnit =
            entry.hostString == reply.hostString || entry.serialNumber == reply.serialNumber;
        if (!sameUnit) {
            ++row;
            continue;
        }
        // No two entries share a host text or a serial number, so an identical entry is the only
        // match and nothing was removed before this return.
        if (entry.sameTexts(reply))
            return change;
        m_entries.removeAt(row);
        // The row is not advanced, because the next entry has moved into it.
        change.removedRows << row;
    }
    m_entries << reply;
    change.appended = true;
    return change;
}
