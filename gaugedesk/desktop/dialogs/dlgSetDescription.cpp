// The system description dialog.
#include "dlgSetDescription.h"

#include "ButtonStyles.h"
#include "SCADAConnection.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Counted in QChar units, not bytes; the field cuts longer input off.
constexpr int MaxDescriptionLength = 128;
}

// The field starts empty instead of showing the present description; descriptionField() gives the
// caller access to it. m_connection is a QPointer, so a destroyed connection reads as null.
dlgSetDescription::dlgSetDescription(SCADAConnection *connection, QWidget *parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgSetDescription"));
    setWindowTitle(QStringLiteral("Set System Description"));
    resize(400, 82);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *prompt = new QLabel(QStringLiteral("Enter a description for this system"), this);
    prompt->setObjectName(QStringLiteral("label_2"));
    prompt->setAlignment(Qt::AlignCenter);
    layout->addWidget(prompt, 1000);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("Description"), this);
    label->setObjectName(QStringLiteral("label"));
    m_description = new QLineEdit(this);
    m_description->setObjectName(QStringLiteral("txtDesc"));
    m_description->setMaxLength(MaxDescriptionLength);
    // No "(", ")", "<", ">" or "&": the unit writes the text into its settings and answers.
    m_description->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[^(\\<\\>\\&)]+")), m_description));
    row->addWidget(label);
    row->addWidget(m_description);
    layout->addLayout(row, 1);
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    m_buttonBox->setStyleSheet(ButtonStyles::common());
    layout->addWidget(m_buttonBox, 1);

    // Not connected to accept() directly: the slot sends the text and then accepts by itself.
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &dlgSetDescription::on_buttonBox_accepted);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Without the link the text could not be sent, so its end closes the dialog as Cancel does.
    if (m_connection)
        connect(m_connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
}

// The description is sent before the information is asked for, so that the unit's answer can carry
// the new text. The text goes out as it stands in the field, an empty one included. Without a
// connection the dialog just closes.
void dlgSetDescription::on_buttonBox_accepted()
{
    if (m_connection) {
        m_connection->setSystemDescription(m_description->text());
        m_connection->requestSystemInfo();
    }
    accept();
}
