// The personal details of a new user identity on this computer. The password is kept only as
// a salted scrypt verifier; nothing is written anywhere.
#pragma once

#include <QtWidgets/QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QDialogButtonBox;

class dlgEditLocalUser : public QDialog
{
    Q_OBJECT
public:
    dlgEditLocalUser(const QString &userName, const QString &fullName, const QString &company,
                     const QString &group, const QString &notes, const QString &email, const QString &phone,
                     bool sms, QWidget *parent = nullptr);

    // The getters return the member copies below and do not read the edit fields themselves.
    QString fullName() const { return m_fullName; }
    QString company() const { return m_company; }
    QString group() const { return m_group; }
    QString notes() const { return m_notes; }
    QString email() const { return m_email; }
    QString phone() const { return m_phone; }
    bool sms() const { return m_sms; }
    QByteArray passwordVerifier() const { return m_verifier; }

public slots:
    // Named for connectSlotsByName, which ties it to the accepted signal of a child called
    // buttonBox; renaming either one drops the link without a compile error.
    void on_buttonBox_accepted();

private:
    QString m_fullName, m_company, m_group, m_notes, m_email, m_phone;
    bool m_sms = false;
    // Starts as an empty array, so passwordVerifier() returns an empty one until a verifier is
    // set.
    QByteArray m_verifier;

    // These pointers have no initialiser: they are indeterminate until the constructor assigns
    // them, so no slot may run before that.
    QLineEdit *m_name;
    QLineEdit *m_companyEdit;
    QLineEdit *m_groupEdit;
    QLineEdit *m_emailEdit;
    QLineEdit *m_phoneEdit;
    QCheckBox *m_smsBox;
    QPlainTextEdit *m_memo;
    QLineEdit *m_pass;
    QLineEdit *m_passConf;
};
