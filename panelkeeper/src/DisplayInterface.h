// The one object through which panelkeeper drives the display card: the register channel,
// the text display's commands and the OLED's frame buffer, brightness, power and LEDs
// (DisplayDevice.cpp), and the keys, menus, values and tokens (DisplayMenus.cpp).
#pragma once

#include "CardTypeTable.h"
#include "DebugText.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <functional>

class Clock;
class DisplayMenu;
class PanelBus;
struct PubSubMessage;

class DisplayInterface : public QObject
{
    Q_OBJECT

public:
    // Key codes: one bit per key in the card's key-state word.
    enum Keys {
        KeyDown = 1,
        KeyUp = 2,
        KeySelect = 4,
        KeyBack = 8,
        KeyRight = 16,
        KeyLeft = 32,
    };

    static constexpr quint32 CardTypeText = CardType::Display;
    static constexpr quint32 CardTypeOLED = CardType::DisplayGraphic;
    static constexpr int ScreenBufferSize = 4096; // 64 rows of 64 bytes
    static constexpr int NoValue = -999;          // shown as "NULL" by the formatters

    // The devices may be negative (none). The bus and the clock outlive the interface.
    // delay waits between power steps (none given: the thread sleeps).
    DisplayInterface(int ioDescriptor, int controlDescriptor, PanelBus *bus, Clock &clock,
                     std::function<void(int milliseconds)> delay = {}, QObject *parent = nullptr);
    ~DisplayInterface() override;

    // Builds the eleven menus, shows "STARTUP" and asks scada for the display properties.
    bool initialize();

    // ---- register channel ----
    Q_INVOKABLE int writeRegister(int command, int wordCount, quint32 *data);
    Q_INVOKABLE int readRegister(int command, int wordCount, quint32 *data);
    Q_INVOKABLE void oledWriteCommand(quint8 command);
    Q_INVOKABLE void oledWriteData(quint8 data);
    Q_INVOKABLE void oledWriteCommandAndData(quint8 *buffer, int len);

    // ---- drawing (x in dots of the 140-dot line, rows of text) ----
    bool isOLED() const { return m_oled; }
    int rowCount() const { return m_oled ? 8 : 4; }
    void setPosition(int x, int row);
    void clearScreen();
    void setInvertMode(bool invert);
    void setDisplayWidth(int mode);
    void setFontSize(int x, int y);
    void setBrightness(int level);
    int brightness() const { return m_brightness; }
    void sendText(const QString &text);
    void sendLetter(char letter);
    void drawBitmap(int width, int rows, const void *data);
    void drawOLEDBitmap(int x, int y, int width, int height, const void *data);
    quint8 *oledScreen() { return m_screen; }
    void oledMarkDirty(int byteColFrom, int rowFrom, int byteColTo, int rowTo);
    void sendScreenBuffer();

    // ---- power, time-out, settings and LEDs ----
    void turnOnDisplay();
    void turnOffDisplay();
    void forceDisplayTimeout();
    bool isDisplayOff() const { return m_displayOff; }
    void setDisplayTimeout(int seconds);
    int displayTimeout() const { return m_displayTimeout; }
    QString startupMenuName() const { return m_startupMenuName; }
    void setStartupMenuName(const QString &name) { m_startupMenuName = name; }
    QString pressureUnits() const { return m_pressureUnits; }
    void setPressureUnits(const QString &units) { m_pressureUnits = units; }
    QString temperatureUnits() const { return m_temperatureUnits; }
    void setTemperatureUnits(const QString &units) { m_temperatureUnits = units; }
    void configureLED(int led, int mode, int state, int valueA, int valueB);

    // ---- keys and the slice ----
    void runSlice();
    void readKeyStream();
    void preprocessKeys(const quint32 *samples, int count);
    void checkKeyTicks();
    bool handleKeys(const quint32 *states, int count);
    static QString decodeKey(quint32 state);

    // ---- menus ----
    bool switchToMenu(const QString &name);
    DisplayMenu *findMenu(const QString &name);
    bool isCurrentMenu(DisplayMenu *menu) const { return menu && menu == m_currentMenu; }
    DisplayMenu *currentMenu() const { return m_currentMenu; }
    bool hasTarvixSensor();

    // ---- values and tokens ----
    void requestMnemonic(DisplayMenu *menu, const QString &name);
    void releaseMnemonic(DisplayMenu *menu, const QString &name);
    void requestToken(DisplayMenu *menu, const QString &token);
    void releaseToken(DisplayMenu *menu, const QString &token);
    // Offered every received record first; true when it is consumed.
    bool handleToken(int tokenId, PubSubMessage *record);
    int sendToken(const QString &token, const QByteArray &payload);
    int sendTokenMessage(const QString &token, const class Message &message);

    // ---- shared services ----
    QString formatPressureValue(double psi, int width) const;
    QString formatTemperatureValue(double celsius, int width) const;
    static QString secondsToDHMSText(int seconds, int maxLength);
    QString getIPAddress() const;
    QString getAltIPAddress() const;
    void showMessage(const QString &line1, const QString &line2);

    // Monotonic milliseconds as the menus' clock (wraps at 2^32).
    quint32 getSystemTicks() const;
    // Monotonic seconds: activity, repaint and start-up times.
    qint64 monotonicSeconds() const;
    Clock &clock() const { return m_clock; }

    // The shutdown menu's way of ending the process.
    void setQuitHandler(std::function<void()> handler) { m_quitHandler = std::move(handler); }
    void requestQuit();
    // How the device waits between power steps (tests pass one that does not sleep).
    void setDelayFunction(std::function<void(int milliseconds)> delay) { m_delay = std::move(delay); }
    // The network interface whose address the main menu shows (default "eth0").
    void setNetworkInterface(const QString &name) { m_networkInterface = name; }

    DebugTextTarget &debugTarget() { return m_debug; }
    // One log line, at most once a second per key (for dropped records).
    void logDropped(const QString &key, const char *format, ...) TOPICBUS_PRINTF(3, 4);

private:
    struct MnemonicRequest {
        DisplayMenu *menu;
        QString name;
    };
    struct TokenRequest {
        DisplayMenu *menu;
        QString token;
        int tokenId;
    };

    void writeBytes(const QList<quint8> &bytes);
    void writeOneWord(int reg, quint32 value);
    void delay(int milliseconds);
    void applyProperty(const QByteArray &payload);
    bool deliverMnemonic(int tokenId, const QByteArray &payload);

    int m_ioDescriptor;
    int m_controlDescriptor;
    PanelBus *m_bus;
    Clock &m_clock;
    int m_brightness = 5;
    QString m_startupMenuName = QStringLiteral("MAIN");
    QString m_pressureUnits = QStringLiteral("PSI");
    QString m_temperatureUnits = QStringLiteral("DEG F");
    bool m_oled = false;
    bool m_displayOff = true;
    int m_displayTimeout = 180;
    qint64 m_lastActivity = 0; // monotonic seconds of the last key
    quint32 m_lastKeySampleTime = 0x7FFFFFFF;
    quint32 m_currentKeyState = 0x7FFFFFFF;
    quint32 m_pendingKeyState = 0x7FFFFFFF;
    static constexpr qint64 ForceRepaint = -1000000;
    qint64 m_lastRepaint = ForceRepaint; // monotonic seconds of the last full repaint
    DisplayMenu *m_currentMenu = nullptr;
    QList<DisplayMenu *> m_menus;
    QRecursiveMutex m_menuLock;
    QList<MnemonicRequest> m_mnemonicRequests;
    QList<TokenRequest> m_tokenRequests;
    int m_tokenFloat = -1;
    int m_tokenInt = -1;
    int m_tokenText = -1;
    int m_tokenPropertyValue = -1;
    quint32 m_ledWriteTime[2] = {0x7FFFFFFF, 0x7FFFFFFF};
    bool m_ledWritten[2] = {false, false};
    int m_ledState[2] = {0, 0};
    int m_ledMode[2] = {0, 0};
    int m_ledValueA[2] = {0, 0};
    int m_ledValueB[2] = {0, 0};
    int m_textColumn = 0;
    int m_textRow = 0;
    int m_fontSizeX = 1;
    int m_fontSizeY = 1;
    bool m_invert = false;
    std::function<void(int)> m_delay;
    quint8 *m_screen;
    int m_dirty[4] = {64, 64, -1, -1}; // lowest byte column, lowest row, highest byte column, highest row
    QString m_startupFallbackLogged;
    QString m_networkInterface = QStringLiteral("eth0");
    std::function<void()> m_quitHandler;
    QHash<QString, qint64> m_dropLogTimes;
    DebugTextTarget m_debug;
};
