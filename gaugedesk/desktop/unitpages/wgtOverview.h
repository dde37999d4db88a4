// The Overview page of the unit's setup tabs: a picture of the unit's access bracket beside a
// list of help topics. Informational only: nothing here changes or sends anything.
#pragma once

#include <QtWidgets/QWidget>

class QPushButton;
class QTreeWidget;

class wgtOverview : public QWidget
{
    Q_OBJECT
public:
    explicit wgtOverview(QWidget *parent = nullptr);

    QTreeWidget *topics() const { return m_tree; }

public slots:
    void inactivated() {}
    void activated() {}
    void on_btnPrevPage_clicked() {}
    void on_btnNextPage_clicked() {}

private:
    QTreeWidget *m_tree;
    QPushButton *m_previous;
    QPushButton *m_next;
};
