// One file of a downloaded job as the data calendar reads it.
#pragma once

#include <QtCore/QDate>

struct LocalFileRecord {
    quint32 size = 0;
    int type = 0; // one download-type flag
    QDate date;
    bool excluded = false; // the calendar ignores the record when set
};
