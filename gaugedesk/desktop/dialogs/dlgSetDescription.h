// Sets the connected unit's system description (shown with its information and in its search
// answer), then asks the unit for its information again.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QLineEdit;
class SCADAConnection;

class dlgSetDescription : public QDialog
{
    Q_OBJECT
public:
    dlgSetDescription(SCADAConnection *connection, QWidget *parent);

    QLineEdit *descriptionField() const { return m_description; }

private slots:
    void on_buttonBox_accepted();

private:
    QPointer<SCADAConnection> m_connection;
    QLineEdit *m_description;
    QDialogButtonBox *m_buttonBox;
};
