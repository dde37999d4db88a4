// Handlers of the gauge and diagnostic file commands: the length, a block and the MD5 digest
// of a byte range of a gauge's day file (or the system data file), and of a line's
// diagnostic capture.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommandTable.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "StorageManager.h"
#include "System.h"
#include "cards/ExpansionCard.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"

#include "DataFile.h"
#include "Message.h"
#include "UnitPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <climits>

namespace
{

// What one frame can carry of file bytes beside the other fields of the reply.
constexpr int FrameBytesMax = 65535 - 64;
// Hashing in blocks keeps memory use constant whatever the range: 20000 bytes are read as 8192,
// 8192 and 3616.
constexpr int HashBlock = 8192;

// The test needs the address with its sign, so the handlers here pass the 16-bit field on as it
// is; cast to unsigned, -1 would become 65535 and never match. For this pair the slot plays no
// part in the lookup and is only echoed in the reply.
bool isSystemDataFile(int address, int type)
{
    return address == -1 && type == 0;
}

// The gauge at the address on the slot's line, or null.
Gauge *gaugeAt(int slot, int address)
{
    // Sends no reply itself; the caller has to answer when this gives null.
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    GaugeManager *line = card ? card->gaugeManager() : nullptr;
    return line ? line->gaugeAtAddress(address) : nullptr;
}

void handleGaugeFileLength(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("csc")) {
        request.replyEmpty();
        return;
    }
    const int slot = m.parameterAsInt8(0), address = m.parameterAsInt16(1), type = m.parameterAsInt8(2);
    request.manager.debug("** get file length %d %d %d", slot, address, type);
    if (isSystemDataFile(address, type)) {
        // Without a data file the length is reported as 0, whereas the data command answers the
        // same case with the empty reply.
        DataFile *file = g_pSystem->dataFile();
        qint64 size = 0;
        if (file) {
            file->lock();
            size = file->size();
            file->unlock();
        }
        // The field holds 32 bits, so a larger size is held at the maximum: a file of 3 GB is
        // reported as 2147483647, not as a negative number.
        request.reply("csci", slot, address, type, qint32(qBound(qint64(0), size, qint64(INT_MAX))));
        return;
    }
    Gauge *gauge = gaugeAt(slot, address);
    if (!gauge) {
        request.replyEmpty();
        return;
    }
    request.reply("csci", slot, address, type, qint32(gauge->getFileLength(type)));
}

void handleGaugeFileData(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("cscii")) {
        request.replyEmpty();
        return;
    }
    const int slot = m.parameterAsInt8(0), address = m.parameterAsInt16(1), type = m.parameterAsInt8(2);
    const int offset = m.parameterAsInt32(3);
    int length = m.parameterAsInt32(4);
    // Has to come before the buffer is allocated, whose size is derived from length.
    if (offset < 0 || length < 0) {
        request.replyEmpty();
        return;
    }
    // One frame's worth at most; the count in the reply says how much came.
    length = qMin(length, FrameBytesMax);
    // Sized after the limit, so at most 65472 bytes: a request for 100000 is cut to 65471, plus
    // one. The extra byte also keeps the buffer non-empty for a length of 0. It can stay
    // uninitialized because only the first count bytes enter the reply.
    QByteArray buffer(length + 1, Qt::Uninitialized);
    int count = 0;
    if (isSystemDataFile(address, type)) {
        DataFile *file = g_pSystem->dataFile();
        if (!file) {
            request.replyEmpty();
            return;
        }
        file->lock();
        const qint64 size = file->size();
        // A start at or past the end gets the empty reply, while a range that merely runs over the
        // end is shortened: with 1000 bytes in the file, offset 900 and length 200 give 100.
        if (offset >= size) {
            file->unlock();
            request.replyEmpty();
            return;
        }
        // Added in 64 bits, because an offset close to the int maximum plus the length would
        // overflow.
        if (offset + qint64(length) > size)
            length = int(size - offset);
        // The file object is shared and has a single current position. It is put back before the
        // unlock on both ways out, after the read and after a failed seek; otherwise the next user
        // of the file would continue from the client's offset.
        const qint64 kept = file->location();
        if (!file->seekToOffset(offset)) {
            file->seekToOffset(kept);
            file->unlock();
            request.replyEmpty();
            return;
        }
        // A failed read returns a negative number, which becomes a count of 0: the reply still
        // goes out, with an empty block.
        count = int(qMax<qint64>(0, file->readData(buffer.data(), length)));
        file->seekToOffset(kept);
        file->unlock();
    } else {
        Gauge *gauge = gaugeAt(slot, address);
        if (!gauge) {
            request.replyEmpty();
            return;
        }
        count = gauge->getFileContents(buffer.data(), int(buffer.size()), type, offset, length);
    }
    // The count can be smaller than the length asked for, so a client reading a file in pieces has
    // to advance by the count.
    request.reply("csciiB", slot, address, type, offset, count, Message::Blob{buffer.constData(), count});
}

// The length is not cut to one frame here, since only the digest travels; a single request can
// cover as much as an int can express.
void handleGaugeFileHash(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("cscii")) {
        request.replyEmpty();
        request.manager.debug("MESSAGE_GET_GAUGE_FILE_HASH bad parameters");
        return;
    }
    const int slot = m.parameterAsInt8(0), address = m.parameterAsInt16(1), type = m.parameterAsInt8(2);
    const int offset = m.parameterAsInt32(3), length = m.parameterAsInt32(4);
    if (offset < 0 || length < 0) {
        request.replyEmpty();
        return;
    }
    DataFile *file = nullptr;
    if (isSystemDataFile(address, type)) {
        file = g_pSystem->dataFile();
    } else {
        // The lookup is written out instead of using gaugeAt, so that a missing line and a missing
        // gauge get different debug lines.
        ExpansionCard *card = g_pSystem->cardInSlot(slot);
        GaugeManager *line = card ? card->gaugeManager() : nullptr;
        if (!line) {
            request.manager.debug("MESSAGE_GET_GAUGE_FILE_HASH no gaugedriver found!");
            request.replyEmpty();
            return;
        }
        Gauge *gauge = line->gaugeAtAddress(address);
        if (!gauge) {
            request.manager.debug("MESSAGE_GET_GAUGE_FILE_HASH no gauge found!");
            request.replyEmpty();
            return;
        }
        file = gauge->getFileOfType(type);
    }
    // A null file and a failed calculation meet here: neither yields the 16 bytes of an MD5
    // digest.
    const QByteArray digest = file ? file->calculateHash(offset, length) : QByteArray();
    if (digest.size() != 16) {
        request.manager.debug("MESSAGE_GET_GAUGE_FILE_HASH calculateHash failed");
        // Echoes the request without a digest, so the client can tell a failed calculation from a
        // refused request, which gets the empty reply.
        request.reply("cscii", slot, address, type, offset, length);
        return;
    }
    request.manager.debug("MESSAGE_GET_GAUGE_FILE_HASH sent %d bytes", 16);
    request.reply("csciiB", slot, address, type, offset, length, digest);
}

// ---- Diagnostic captures ----------------------------------------------------------------

QString diagnosticPath(int slot, int address, int number)
{
    // The request contributes only three integers to the path: slot 2, address 5 and number 1 give
    // slt2_adr5_diagnostic-1.rec. Without a storage manager the folder is built from the default
    // internal location and the job.
    StorageManager *storage = g_pSystem->storageManager();
    const QString folder = storage
                               ? storage->filePrefixForDiagnostics()
                               : QStringLiteral("%1/%2/diagnostics/")
                                     .arg(StorageManager::defaultInternalStorageLocation(), g_pSystem->job());
    return UnitPaths::machinePath(
        QStringLiteral("%1/slt%2_adr%3_diagnostic-%4.rec").arg(folder).arg(slot).arg(address).arg(number));
}

void handleDiagnosticLength(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("css")) {
        request.replyEmpty();
        return;
    }
    const int slot = m.parameterAsInt8(0), address = m.parameterAsInt16(1), number = m.parameterAsInt16(2);
    request.manager.debug("get diagnostic file length %d %d %d", slot, address, number);
    QFile file(diagnosticPath(slot, address, number));
    // A capture that cannot be opened gets the empty reply, so it differs from an existing empty
    // one, which reports length 0.
    if (!file.open(QIODevice::ReadOnly)) {
        request.replyEmpty();
        return;
    }
    const QFileInfo info(file);
    // This is the time of the last metadata change, not of creation; it goes out as whole seconds
    // since 1970.
    const QDateTime created = info.metadataChangeTime();
    request.reply("cssii", slot, address, number, qint32(qBound(qint64(0), file.size(), qint64(INT_MAX))),
                  qint32(created.toSecsSinceEpoch()));
}

// The range checks of 0x2136 and 0x2137; a refusal writes its line and the empty reply.
bool openRange(const LinkRequest &request, const char *name, QFile &file, int &offset, int &length)
{
    // The caller must have checked the format "cssii", as all five parameters are read here. On
    // true the file is open and stands at offset, and offset and length are filled in; on false
    // the caller just returns.
    const Message &m = request.message;
    file.setFileName(diagnosticPath(m.parameterAsInt8(0), m.parameterAsInt16(1), m.parameterAsInt16(2)));
    offset = m.parameterAsInt32(3);
    length = m.parameterAsInt32(4);
    if (!file.open(QIODevice::ReadOnly)) {
        request.manager.debug("%s failed to open file", name);
        request.replyEmpty();
        return false;
    }
    // The sum is made in 64 bits so that two large ints cannot wrap to a small value. A range may
    // end exactly at the end of the file but not beyond: with 1000 bytes, offset 900 and length
    // 100 pass and 101 is refused, not shortened as for gauge files.
    if (offset < 0 || length < 0 || qint64(offset) + length > file.size()) {
        request.manager.debug("%s bad offset + length", name);
        request.replyEmpty();
        return false;
    }
    if (!file.seek(offset)) {
        request.manager.debug("%s failed to seek", name);
        request.replyEmpty();
        return false;
    }
    return true;
}

void handleDiagnosticData(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("cssii")) {
        request.replyEmpty();
        return;
    }
    QFile file;
    int offset = 0, length = 0;
    if (!openRange(request, "MESSAGE_GET_DIAGNOSTIC_FILE_DATA", file, offset, length))
        return;
    // Refused instead of cut, because a successful reply from this handler carries exactly the
    // length asked for. The limit is not in openRange, since the hash command shares that check
    // and may cover more than a frame.
    if (length > FrameBytesMax) {
        request.manager.debug("MESSAGE_GET_DIAGNOSTIC_FILE_DATA length %d beyond one frame", length);
        request.replyEmpty();
        return;
    }
    QByteArray buffer(length + 1, Qt::Uninitialized);
    // A short read counts as a failure: the rest of the buffer is uninitialized and would
    // otherwise go out as file content.
    if (file.read(buffer.data(), length) != length) {
        request.manager.debug("MESSAGE_GET_DIAGNOSTIC_FILE_DATA failed to read");
        request.replyEmpty();
        return;
    }
    request.manager.debug("MESSAGE_GET_DIAGNOSTIC_FILE_DATA sending %d bytes", length);
    request.reply("cssiiB", int(m.parameterAsInt8(0)), int(m.parameterAsInt16(1)), int(m.parameterAsInt16(2)),
                  offset, length, Message::Blob{buffer.constData(), length});
}

void handleDiagnosticHash(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("cssii")) {
        request.replyEmpty();
        request.manager.debug("MESSAGE_GET_DIAGNOSTIC_FILE_HASH bad parameters");
        return;
    }
    QFile file;
    int offset = 0, length = 0;
    if (!openRange(request, "MESSAGE_GET_DIAGNOSTIC_FILE_HASH", file, offset, length))
        return;
    QCryptographicHash md5(QCryptographicHash::Md5);
    char block[HashBlock];
    qint64 remaining = length;
    bool complete = true;
    // A length of 0 skips the loop with complete still true, so the reply carries the digest of no
    // data, not the failure form.
    while (remaining > 0) {
        // Never asks for more than is left of the range. A read may deliver less than a block, so
        // the progress is counted by n.
        const qint64 n = file.read(block, qMin<qint64>(remaining, HashBlock));
        // Covers an error (-1) as well as an early end of the file (0), for instance when it
        // shrank after openRange. Without the stop on 0 the loop would never end.
        if (n < 1) {
            complete = false;
            break;
        }
        md5.addData(QByteArrayView(block, n));
        remaining -= n;
    }
    const int slot = m.parameterAsInt8(0), address = m.parameterAsInt16(1), number = m.parameterAsInt16(2);
    if (!complete) {
        request.manager.debug("MESSAGE_GET_DIAGNOSTIC_FILE_HASH calculateHash failed");
        request.reply("cssii", slot, address, number, offset, length);
        return;
    }
    request.manager.debug("MESSAGE_GET_DIAGNOSTIC_FILE_HASH sent %d bytes", 16);
    request.reply("cssiiB", slot, address, number, offset, length, md5.result());
}

} // namespace

// All six commands only read, so a login is enough. Together they serve a transfer: the length
// gives the extent, the data command delivers it in frames, and the hash lets a client check a
// range it has put together.
void registerGaugeFileHandlers(LinkHandlerTable &table)
{
    table.add(MESSAGE_GET_GAUGE_FILE_LENGTH, handleGaugeFileLength, loginOnly());
    table.add(MESSAGE_GET_GAUGE_FILE_DATA, handleGaugeFileData, loginOnly());
    table.add(MESSAGE_GET_GAUGE_FILE_HASH, handleGaugeFileHash, loginOnly());
    table.add(MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, handleDiagnosticLength, loginOnly());
    table.add(MESSAGE_GET_DIAGNOSTIC_FILE_DATA, handleDiagnosticData, loginOnly());
    table.add(MESSAGE_GET_DIAGNOSTIC_FILE_HASH, handleDiagnosticHash, loginOnly());
}
