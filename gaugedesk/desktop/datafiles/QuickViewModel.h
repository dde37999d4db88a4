// An exported CSV file as a read-only table: the file is parsed once into pointers to its
// cells, which are turned into text only when the view asks for them.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>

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
    // Ends the one-row preview: every row is shown.
    void showAll();

private:
    QByteArray text;
    bool showAllRows = false;
    int rows = 0;
    int columns = 0;
    std::vector<const char *> header;
    std::vector<const char *> cells; // row by row, only the cells each line has
    std::vector<size_t> rowStarts;   // a row's first cell in cells; one more entry at the end
};
