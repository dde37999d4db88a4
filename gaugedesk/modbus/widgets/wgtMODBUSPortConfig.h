// The settings of one of the unit's port processes: port -1 the MODBUS TCP server, 0 to 4 the
// serial ports, 5 the MODBUS master over TCP. Downloads the port's file, shows it, writes and
// uploads a new one and has the unit restart the port's process; opens the port's traffic log.
#pragma once

#include "MODBUSPortFile.h"
#include "WidgetDialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SCADAConnection;

class wgtMODBUSPortConfig : public QWidget
{
    Q_OBJECT
public:
    wgtMODBUSPortConfig(QWidget *parent, SCADAConnection *connection, int port);

    int port() const { return m_port; }
    bool isLoaded() const { return m_loaded; }
    // Fetches the port's file from the unit; the form shows it once it came.
    void downloadPortConfig();
    int downloadRequests() const { return m_downloadRequests; }
    // The id of the running transfer; -1 before the first.
    int transferId() const { return m_transferId; }
    // The port's configuration file on the unit.
    static QString configFileName(int port);
    // Reads the local file into the form; false when it cannot be read.
    bool readPortConfig();
    // Writes the form to the local file and starts its upload; false when it cannot be written.
    bool writePortConfig();
    MODBUSPortSettings settings() const;
    void setSettings(const MODBUSPortSettings &settings);
    static QString monitorTitle(int port);
    WidgetDialog *monitorDialog() const { return m_monitor; }

    static constexpr int MaxTransferFailures = 3;

public slots:
    void fileProgress(int id, double percent);
    void fileFailed(int id);
    void fileSuccess(int id);
    void serialLogClosed();
    void on_btnSaveSettings_clicked();
    void on_cmbType_currentIndexChanged(int index);
    void on_btnSerialMonitor_clicked();

private:
    void restartFailed();
    void saveFailed(const QString &text);
    QString localPath() const;

    QPointer<SCADAConnection> m_connection;
    int m_transferId = -1;
    bool m_uploading = false;
    int m_retries = 0;
    int m_port;
    bool m_loaded = false;
    bool m_restartPending = false;
    int m_downloadRequests = 0;
    QPointer<WidgetDialog> m_monitor;
    QCheckBox *m_enabled;
    QPushButton *m_monitorButton;
    QComboBox *m_type;
    QLineEdit *m_slaveAddress;
    QLineEdit *m_slaveId;
    QComboBox *m_baud;
    QComboBox *m_parity;
    QComboBox *m_rts;
    QComboBox *m_endian;
    QComboBox *m_portType;
    QLabel *m_typeLabel;
    QLabel *m_slaveAddressLabel;
    QLabel *m_slaveIdLabel;
    QLabel *m_baudLabel;
    QLabel *m_parityLabel;
    QLabel *m_rtsLabel;
    QLabel *m_endianLabel;
    QLabel *m_portTypeLabel;
};
