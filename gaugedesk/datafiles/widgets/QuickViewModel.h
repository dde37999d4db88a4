// An exported CSV file as a read-only table. The file is mapped, not copied: one pass finds
// the header and counts the line feeds before every 4 KB block; a row is found from there
// and its cell turned into text only when the view asks for it, so memory stays small
// whatever the file's length.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QFile>

#include <vector>

class QuickViewModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit QuickViewModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Takes the whole file. The first line beginning with "DATE" is the header; lines
    // before it are passed over; without one the table is empty.
    void load(QByteArray file);
    // Maps the file and reads it as load() does; false when it cannot be opened or mapped.
    bool loadFile(const QString &path);
    // Ends the one-row preview: every row is shown.
    void showAll();

private:
    // Bytes of text per counted block.
    static constexpr int BlockSize = 4096;

    void clear();
    // Finds the header and counts the rows; file, when given, holds the same text and is
    // read for the count.
    void indexText(const char *text, qint64 size, QFile *file = nullptr);
    static qint64 lineFeedsInBlock(const char *block);
    // The row's first byte; its line ends at the next line feed or the end of the text.
    const char *rowStart(int row) const;

    QByteArray m_bytes; // the text when given whole
    QFile m_file;       // the text when mapped
    const char *m_text = nullptr;
    const char *m_stop = nullptr;
    bool showAllRows = false;
    int rows = 0;
    int columns = 0;
    std::vector<QString> header;
    const char *m_first = nullptr; // the first data byte: row 0
    // Per block of BlockSize bytes from m_first: the line feeds before it.
    std::vector<quint32> m_blockLineFeeds;
    // The row data() looked at last: the view asks for a row's cells one after another.
    mutable int m_lastRow = -1;
    mutable const char *m_lastRowStart = nullptr;
};
