// A read-only table of an exported CSV file.
#pragma once

#include <QString>
#include <QWidget>

class QTableView;
class QuickViewModel;

class wgtQuickViewCSV : public QWidget
{
    Q_OBJECT
public:
    explicit wgtQuickViewCSV(QWidget *parent = nullptr);
    ~wgtQuickViewCSV() override;

    // Loads the file named by `fileName`: true when it was opened. The file is mapped and
    // indexed off the GUI thread; the window stays live meanwhile.
    bool loadFile();

    QString fileName;

    QTableView *view() const { return tree; }
    QuickViewModel *model() const { return m_model; }

private:
    QTableView *tree = nullptr;
    QuickViewModel *m_model = nullptr;
};
