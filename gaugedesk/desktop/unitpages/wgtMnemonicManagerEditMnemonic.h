// The small editor of one user-defined mnemonic: name, description and value type.
#pragma once

#include <QtWidgets/QWidget>

class Mnemonic;
class QComboBox;
class QLineEdit;
class QPushButton;

class wgtMnemonicManagerEditMnemonic : public QWidget
{
    Q_OBJECT
public:
    // With a mnemonic its name is shown read-only and its description and type filled in.
    explicit wgtMnemonicManagerEditMnemonic(const Mnemonic *mnemonic, QWidget *parent = nullptr);

    // Empty unless SAVE was pressed with a name.
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    // 0 Float, 1 Int, 2 Text.
    int valueType() const { return m_valueType; }

signals:
    void closed();

public slots:
    void on_btnSave_clicked();
    void on_btnCancel_clicked();

private:
    QLineEdit *m_txtMnemonic;
    QLineEdit *m_txtDescription;
    QComboBox *m_cmbValueType;
    QString m_name;
    QString m_description;
    int m_valueType = 0;
};
