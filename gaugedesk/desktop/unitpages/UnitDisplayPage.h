// The front-panel display's settings, kept by the unit as five named properties.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

class UnitDisplayPage : public QWidget
{
    Q_OBJECT
public:
    UnitDisplayPage(SCADAConnection *connection, QWidget *parent);

public slots:
    void handleSystemProperty(QString name, QByteArray value);
    void on_cmbBrightness_currentIndexChanged();
    void on_txtTimeout_textChanged();
    void on_cmbStartupMenu_currentIndexChanged();
    void on_cmbPressureUnits_currentIndexChanged();
    void on_cmbTemperatureUnits_currentIndexChanged();
    void on_btnDisplaySaveSettings_clicked();
    void checkDisplaySettingsChanged();

private:
    // One row of the settings table: exactly one of combo and line is set, and currentText and
    // showValue rely on that. The property name is a bare pointer, so it must outlive the page, as
    // a string literal does.
    struct Field {
        const char *property;
        QComboBox *combo;
        QLineEdit *line;
    };
    QString currentText(const Field &field) const;
    void showValue(const Field &field, const QString &text);
    QString keptText(const char *property) const;
    void setPropertyIfChanged(const QString &name, const QByteArray &value);

    // Becomes null when the connection is deleted, so it is tested before use.
    QPointer<SCADAConnection> m_connection;
    QComboBox *m_brightness, *m_startupMenu, *m_pressureUnits, *m_temperatureUnits;
    QLineEdit *m_timeout;
    QPushButton *m_save;
    // Filled once in the constructor, after the widgets it points to exist.
    QList<Field> m_fields;
};
