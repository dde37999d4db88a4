// The General setup page: the erratic-temperature compensation limit, the unit's company and
// location texts, the hardware components and the installed packages.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class UnitGeneralPage : public QWidget
{
    Q_OBJECT
public:
    UnitGeneralPage(SCADAConnection *connection, QWidget *parent);

    // Users without the right "control" see no limit fields.
    void setTemperatureLimitShown(bool shown);
    // At login: the list holds only row 0, the unit's CPU and serial number.
    void startComponents(const QString &serialNumber);
    // Row of the given id (the last one when several have it), else a new row.
    void setComponentRow(int id, const QString &component, const QString &serial);

    bool temperatureStdEnabled() const { return m_stdEnabled; }
    double temperatureStdMax() const { return m_stdMax; }

public slots:
    void handleTemperatureStdMax(bool enabled, double stdMax);
    void handleSystemProperty(QString name, QByteArray value);
    void handleCardSerialNumber(int slot, QString serialNumber);
    void handleInstalledPackagesList(QString packageList);
    void on_chkTemperatureSTD_clicked();
    void on_txtTemperatureSTD_textChanged();
    void on_txtCompany_textChanged();
    void on_txtLocation_textChanged();
    void on_btnGeneralSettingsSave_clicked();
    void checkGeneralSettingsChanged();

private:
    bool namesShown() const;

    QPointer<SCADAConnection> m_connection;
    bool m_stdEnabled = false;
    double m_stdMax = 0.1;
    QCheckBox *m_stdCheck;
    QLabel *m_stdLabel;
    QLineEdit *m_std;
    QLabel *m_companyLabel, *m_locationLabel;
    QLineEdit *m_company, *m_location;
    QPushButton *m_save;
    QTreeWidget *m_components, *m_packages;
};
