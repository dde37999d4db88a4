// What the input setting dialogs share: the card's connection, slot and type, the fields on the
// left and OK and Cancel on the right. OK sends the setting and closes; with the unit link
// closed it says so and stays open. The link dropping closes the dialog without sending.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QGridLayout;
class QComboBox;

class InputSettingDialog : public QDialog
{
    Q_OBJECT
public slots:
    void on_buttonBox_accepted();

protected:
    InputSettingDialog(SCADAConnection *connection, int slot, int cardType, QWidget *parent);

    // Sends the dialog's setting.
    virtual void send() = 0;
    // Puts the button box beside the fields and binds the slots; called once the fields exist.
    void finishForm();
    QComboBox *inputChooser();
    // The chosen input, 0..3.
    int chosenInput(const QComboBox *chooser) const;

    QPointer<SCADAConnection> m_connection;
    int m_slot;
    int m_cardType;
    QGridLayout *m_fields;

private:
    QDialogButtonBox *m_buttons;
};
