// Picks rights to grant from those the identity library offers, leaving out what is held.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

class QTreeWidget;
class QTreeWidgetItem;
class TLIdentity;
class TLPermission;

// Shows a right set with the rows its roles imply (marked "<implied>", cyan).
void fillPermissionTree(QTreeWidget *tree, const TLPermission &permissions);
// The list of a right set: columns "Permission" and "Description", several rows selectable.
QTreeWidget *makePermissionTree(QWidget *parent);
// Runs the selection in an "Add Permission(s)" dialog, offering neither what the identity holds
// nor the names alsoHeld, and adds each chosen right the identity lacks; false when nothing was
// chosen.
bool addChosenPermissions(QWidget *parent, TLIdentity &identity, const QStringList &alsoHeld = {});
// Removes the rights of the selected rows, never an implied one.
void removeSelectedPermissions(QTreeWidget *tree, TLIdentity &identity);

class wgtTLPermissionSelect : public QWidget
{
    Q_OBJECT
public:
    wgtTLPermissionSelect(const QStringList &held, QWidget *parent = nullptr);

    QStringList chosenPermissions() const { return m_chosen; }
    QString descriptionOf(const QString &name) const { return m_descriptions.value(name); }

signals:
    void closed();

public slots:
    void on_btnOK_clicked();
    void on_btnCancel_clicked();
    void on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column);

private:
    QTreeWidget *m_tree;
    QStringList m_chosen;
    QHash<QString, QString> m_descriptions;
};
