/*
 * Shows a user's details for editing and, on Ok, takes them over together with a verifier made
 * from the password. Ok passes three gates in turn: the check of the entries, the size of the
 * identity request and the making of the verifier. Each failure shows a message and leaves the
 * dialog open with the entries as they were. The members for the details change only after the
 * last gate, so after Cancel they still hold what the constructor was given.
 */
#include "dlgEditLocalUser.h"

#include "FormWidgets.h"
#include "LocalUserCheck.h"
#include "NewUserIdentity.h"
#include "PasswordVerifier.h"
#include "TLCloudEngine.h"
#include "UserPrompt.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Gives the edit its object name along with its text.
QLineEdit *lineEdit(QWidget *parent, const char *name, const QString &text)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QLabel *wrapped(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}
} // namespace

// Each detail is held twice: the plain members start with the given values and are the result,
// while the edit fields hold what the user is typing. The user name is only shown, not kept.
dlgEditLocalUser::dlgEditLocalUser(const QString &userName, const QString &fullName, const QString &company,
                                   const QString &group, const QString &notes, const QString &email,
                                   const QString &phone, bool sms, QWidget *parent)
    : QDialog(parent), m_fullName(fullName), m_company(company), m_group(group), m_notes(notes),
      m_email(email), m_phone(phone), m_sms(sms)
{
    setObjectName(QStringLiteral("dlgEditLocalUser"));
    setWindowTitle(QStringLiteral("User Digital Identity"));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto *intro =
        wrapped(this, QStringLiteral("Please enter a name and company name. This information will be used in "
                                     "system log files when connecting to a unit and when changes are made "
                                     "to the system."));
    auto *user =
        FormWidgets::valueLabel(this, "lblUser", QStringLiteral("System user name: %1").arg(userName));
    m_name = lineEdit(this, "txtName", fullName);
    m_companyEdit = lineEdit(this, "txtCompany", company);
    m_groupEdit = lineEdit(this, "txtGroup", group);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto *contactNote =
        wrapped(this, QStringLiteral("Contact email and phone numbers will be used for account "
                                     "administration functions.  If you want to get text messages "
                                     "for activation codes, be sure to check the checkbox."));
    m_emailEdit = lineEdit(this, "txtEmail", email);
    m_phoneEdit = lineEdit(this, "txtPhone", phone);
    m_smsBox = new QCheckBox(QStringLiteral("Phone number can receive text messages (SMS)"), this);
    m_smsBox->setObjectName(QStringLiteral("chkCanReceiveSMS"));
    m_smsBox->setChecked(sms);
    // Computer and login name are shown for information; they are read from the system and cannot
    // be edited here.
    auto *computer = FormWidgets::valueLabel(this, "lblComputerName", TLCloudEngine::findComputerName());
    auto *login = FormWidgets::valueLabel(this, "lblLoginName", TLCloudEngine::findLoggedInUser());
    m_memo = new QPlainTextEdit(notes, this);
    m_memo->setObjectName(QStringLiteral("pteMemo"));
    // Tab leaves the notes for the next field instead of inserting a tab character.
    m_memo->setTabChangesFocus(true);
    m_memo->setMinimumHeight(70);
    m_memo->setMaximumHeight(120);
    // The password fields start empty even when the other details are filled in, as no password is
    // passed to the dialog.
    m_pass = lineEdit(this, "txtPass", QString());
    m_pass->setEchoMode(QLineEdit::Password);
    m_passConf = lineEdit(this, "txtPassConf", QString());
    m_passConf->setEchoMode(QLineEdit::Password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));

    auto *grid = new QGridLayout;
    int row = 0;
    // Puts a caption and its field into the current row and moves on to the next, so the order of
    // the calls is the order on the screen. The counter is shared with the direct addWidget()
    // calls, which must advance it too or two rows would overlap.
    auto add = [&](const QString &caption, QWidget *field, Qt::Alignment alignment = {}) {
        auto *label = new QLabel(caption, this);
        label->setBuddy(field);
        grid->addWidget(label, row, 0, alignment);
        grid->addWidget(field, row++, 1);
    };
    add(QStringLiteral("Full name"), m_name);
    add(QStringLiteral("Company"), m_companyEdit);
    add(QStringLiteral("Group (optional)"), m_groupEdit);
    grid->addWidget(line, row++, 0, 1, 2);
    grid->addWidget(contactNote, row++, 0, 1, 2);
    add(QStringLiteral("Contact email"), m_emailEdit);
    add(QStringLiteral("Contact phone"), m_phoneEdit);
    grid->addWidget(m_smsBox, row++, 1);
    add(QStringLiteral("Computer name"), computer);
    add(QStringLiteral("Computer login name"), login);
    add(QStringLiteral("Notes"), m_memo, Qt::AlignTop);
    add(QStringLiteral("Password"), m_pass);
    add(QStringLiteral("Confirm password"), m_passConf);
    grid->setColumnStretch(1, 1);

    // The layout goes on the scrolled content, not on the dialog, which already gets its own
    // layout from scrolledContent(). The buttons are part of the content and scroll with it.
    auto *layout = new QVBoxLayout(FormWidgets::scrolledContent(this));
    layout->addWidget(intro);
    layout->addWidget(user);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    setMinimumWidth(460);

    // Each call links two neighbours. A field added between two of them needs its own pair of
    // calls, or Tab will not follow the rows.
    setTabOrder(m_name, m_companyEdit);
    setTabOrder(m_companyEdit, m_groupEdit);
    setTabOrder(m_groupEdit, m_emailEdit);
    setTabOrder(m_emailEdit, m_phoneEdit);
    setTabOrder(m_phoneEdit, m_smsBox);
    setTabOrder(m_smsBox, m_memo);

    // Connects accepted() to on_buttonBox_accepted() by name. It is not wired to accept() as well,
    // since that would close the dialog even when the entries are refused.
    QMetaObject::connectSlotsByName(this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Last, because the size is worked out from the finished layout and the minimum width.
    FormWidgets::fitToContent(this);
}

void dlgEditLocalUser::on_buttonBox_accepted()
{
    // The values are matched by position and are all strings: password, confirmation, name,
    // company, group, email, phone. A swapped pair would still compile and be checked under the
    // wrong rule.
    const LocalUserCheck::Refusal refusal =
        LocalUserCheck::check({m_pass->text(), m_passConf->text(), m_name->text(), m_companyEdit->text(),
                               m_groupEdit->text(), m_emailEdit->text(), m_phoneEdit->text()});
    if (refusal.refused()) {
        UserPrompt::critical(this, refusal.title, refusal.text);
        return;
    }
    // The request must fit the one code of its picture.
    NewUserIdentity::Fields fields;
    fields.name = m_name->text();
    fields.company = m_companyEdit->text();
    fields.group = m_groupEdit->text();
    // The notes are not among the values checked above; here they count towards the size.
    fields.notes = m_memo->toPlainText();
    fields.email = m_emailEdit->text();
    fields.phone = m_phoneEdit->text();
    const int bytes = NewUserIdentity::requestBytes(fields);
    // A request of exactly the maximum still passes; one byte more is refused. Bytes are counted,
    // not characters, so the message gives both numbers in bytes.
    if (bytes > NewUserIdentity::MaxRequestBytes) {
        UserPrompt::critical(
            this, QStringLiteral("Details Too Long"),
            QStringLiteral("The details do not fit the code of one identity request: they need %1 "
                           "bytes and a code holds %2. Please shorten the name, company, group, "
                           "contacts or notes.")
                .arg(bytes)
                .arg(NewUserIdentity::MaxRequestBytes));
        return;
    }
    // Only this verifier is kept, not the password itself. An empty result means failure and must
    // stop here, before any member changes, or the identity would be left without password
    // protection.
    const QByteArray verifier = PasswordVerifier::make(m_pass->text().toUtf8());
    if (verifier.isEmpty()) {
        UserPrompt::critical(
            this, QStringLiteral("Identity Not Created"),
            QStringLiteral("The password could not be protected: the random source failed."));
        return;
    }
    // From here on nothing can fail, so the details and the verifier change together.
    m_fullName = m_name->text();
    m_company = m_companyEdit->text();
    m_group = m_groupEdit->text();
    m_notes = m_memo->toPlainText();
    m_email = m_emailEdit->text();
    m_phone = m_phoneEdit->text();
    m_sms = m_smsBox->isChecked();
    m_verifier = verifier;
    // The passwords are wiped from the fields only on success; after a refusal they stay so that
    // the user can correct the rest.
    m_pass->clear();
    m_passConf->clear();
    accept();
}
