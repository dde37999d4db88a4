// Where a unit file of the active job lands on the desktop, which download type it is and
// in which order it is fetched. Paths from the unit are checked before they name anything
// local: a path that is not plainly inside the job is refused.
#pragma once

#include <QtCore/QString>

namespace DownloadType
{
enum : int {
    GaugeCalculated = 0x1,
    GaugeError = 0x2,
    GaugeRaw = 0x4,
    Input = 0x8,
    System = 0x10,
    SystemLog = 0x20,
    Configuration = 0x40,
    Thumbnail = 0x80,
    GaugeMisc = 0x100,
    InputMisc = 0x200,
    SystemMisc = 0x400,
    Diagnostic = 0x800,
    Line = 0x1000,
    LineMisc = 0x2000,
    DataViewerIndex = 0x4000,
    RD1Raw = 0x8000,
    RD1Other = 0x10000,
    WirelessRaw = 0x20000,
    WirelessOther = 0x40000,
    DOD = 0x80000,
    DODOther = 0x100000,
};
}

namespace LocalJobLayout
{
// A listed unit file as planning sees it.
struct Classification {
    bool planned = false;      // false: the line is skipped
    int type = 0;              // a DownloadType flag
    QString dayText;           // "yyyy-MM-dd", or empty for an undated file
    bool addsDataDate = false; // a day of data (not a diagnostic day)
};

// "%1/SN_%2" and "%1/SN_%2/%3".
QString unitFolder(const QString &dataLocation, const QString &serialNumber);
QString jobFolder(const QString &dataLocation, const QString &serialNumber, const QString &job);

// True when the unit path is absolute and every segment after the first "/" is a plain
// name: not empty, ".", "..", and free of "\", ":" and control characters. why (when given)
// names the problem.
bool isSafeUnitPath(const QString &unitPath, QString *why = nullptr);
// The same path with every character and segment that isSafeUnitPath refuses replaced by
// "_": where a file that is not fetched would lie, for classifying it by its place.
QString placeholderPath(const QString &unitPath);

// The local name inside the job folder of a unit file ("messages.txt", the rest of a data
// or memory-card path, "config/..." for configuration files); empty when the file is not
// mirrored or its path is refused.
QString localName(const QString &unitPath, const QString &job);

// The download type and day of a listed unit file.
Classification classify(const QString &unitPath, const QString &job);

// Fetch weight of a download type (higher first).
int downloadPriority(int type);

// True when a local path is clean: no ".", ".." or empty segment (after a leading root),
// no control characters. Checked again before folders are made for it.
bool isSafeLocalPath(const QString &path);
} // namespace LocalJobLayout
