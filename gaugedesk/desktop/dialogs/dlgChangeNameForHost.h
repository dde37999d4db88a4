// Renames a device-list entry or a folder.
#pragma once

#include <QtWidgets/QDialog>

class QLineEdit;

class dlgChangeNameForHost : public QDialog
{
    Q_OBJECT
public:
    dlgChangeNameForHost(const QString &address, const QString &name, QWidget *parent = nullptr);
    // The name as typed (not trimmed) once OK was pressed.
    QString name;

private slots:
    void on_buttonBox_accepted();

private:
    QLineEdit *m_name;
};
