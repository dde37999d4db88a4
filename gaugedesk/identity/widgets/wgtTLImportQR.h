// Brings an identity request onto the authorizer's computer: by request code from the cloud,
// from a picture file, or from a QR code on the clipboard. Shows it and imports it, at will
// asking for its authorization at once.
#pragma once

#include "TLIdentity.h"

#include <QtGui/QValidator>
#include <QtWidgets/QWidget>

class IdentityValueLabel;
class QLabel;
class QLineEdit;
class QPushButton;
class TLCloudSync;

// Request codes: upper case, letters and digits, at most six.
class AuthCodeValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &position) const override;
};

class wgtTLImportQR : public QWidget
{
    Q_OBJECT
public:
    explicit wgtTLImportQR(QWidget *parent = nullptr);

    // The request shown that may be imported; null when none.
    const TLIdentity &identity() const { return m_identity; }

signals:
    void closed();
    void authorize(QByteArray identity);

public slots:
    void error(int code, const QString &text);
    void activatedIdentity(const QByteArray &data);
    void clipboardChanged();
    void on_btnBrowse_clicked();
    void on_btnImport_clicked();
    void on_txtFilename_textChanged(const QString &text);
    void on_btnImportAndAuthorize_clicked();
    void on_pushButton_clicked();
    void on_btnCancel_clicked();

private:
    // Shows the identity; false when it is no request signed by its own key.
    bool preview(const TLIdentity &identity);
    void clearPreview();
    bool importShown();

    TLIdentity m_identity;

    TLIdentity m_pendingStored; // a request shown that the store already holds
    TLCloudSync *m_sync = nullptr;
    QByteArray m_payload;

    QLineEdit *m_code;
    QLabel *m_qr;
    IdentityValueLabel *m_name, *m_org, *m_group, *m_computer, *m_login, *m_notes;
    QLabel *m_extra;
    QPushButton *m_import;
    QPushButton *m_importAndAuthorize;
};
