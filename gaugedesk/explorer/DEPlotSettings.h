// A display set: how each mnemonic is drawn, the scale groups (value axes) they are drawn
// against, the explorer's twelve role colours, antialiasing and the opacity of unselected
// groups; read from and written to ".deds" files and the default colour file.
#pragma once

#include "UnitsCatalogue.h"

#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <QtGui/QColor>

#include <cmath>

class QXmlStreamReader;
class QXmlStreamWriter;

// The role colours, by index.
struct DEColorRole {
    enum Role {
        Background = 0,
        ScaleGroupBackground,
        ScaleGroupBackgroundSelected,
        TimelineBackground,
        TimelineLinesAndText,
        GridLines,
        GridLineTextBackground,
        MouseTextAndLines,
        MouseTextDark,
        MouseTextBackground,
        ThumbnailViewCurrentRange,
        SelectedMnemonic,
        Count
    };
};

class DEMnemonicPlotSettings
{
public:
    explicit DEMnemonicPlotSettings(const QString &mnemonic = QString(), const QColor &color = Qt::white,
                                    double width = 1.0, int penStyle = 1);

    bool writeXml(QXmlStreamWriter &writer, const QString &elementName) const;
    // Reads the attributes of the element the reader stands on; the reader stays on its start tag.
    bool readXml(QXmlStreamReader &reader, const QString &elementName);

    const QString &mnemonic() const { return m_mnemonic; }
    QColor color() const { return m_color; }
    void setColor(const QColor &color) { m_color = color; }
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    int penStyle() const { return m_penStyle; }
    void setPenStyle(int penStyle) { m_penStyle = penStyle; }
    QRect legendRect() const { return m_legendRect; }
    void setLegendRect(const QRect &rect) { m_legendRect = rect; }

    bool operator==(const DEMnemonicPlotSettings &other) const;

private:
    QString m_mnemonic;
    QColor m_color;
    double m_width;
    int m_penStyle;
    QRect m_legendRect; // where the view last drew the colour square; not stored
};

class DEScaleGroup
{
public:
    explicit DEScaleGroup(const QString &name = QString(), const QString &unitsClass = QString(),
                          double minDelta = 0);

    void addMnemonic(const QString &mnemonic);

    const QString &name() const { return m_name; }
    bool autoScale() const { return m_autoScale; }
    void setAutoScale(bool autoScale) { m_autoScale = autoScale; }
    double min() const { return m_min; }
    void setMin(double min) { m_min = min; }
    double max() const { return m_max; }
    void setMax(double max) { m_max = max; }
    double minDelta() const { return m_minDelta; }
    void setMinDelta(double minDelta) { m_minDelta = minDelta; }
    int graphColumn() const { return m_graphColumn; }
    int graphTopPercent() const { return m_graphTopPercent; }
    int graphBottomPercent() const { return m_graphBottomPercent; }
    void setGraphPosition(int column, int topPercent, int bottomPercent);
    bool autoColor() const { return m_autoColor; }
    QColor color() const { return m_color; }
    void setColor(bool autoColor, const QColor &color);
    const QString &unitsClass() const { return m_unitsClass; }
    void setUnitsClass(const QString &unitsClass) { m_unitsClass = unitsClass; }
    const QStringList &mnemonics() const { return m_mnemonics; }
    void setMnemonics(const QStringList &mnemonics) { m_mnemonics = mnemonics; }

    double displayMin() const { return m_displayMin; }
    double displayMax() const { return m_displayMax; }
    QRect rect() const { return m_rect; }
    void setRect(const QRect &rect) { m_rect = rect; }
    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    const unitsConversion &conversion() const { return m_conversion; }

    // The stored placement percentages held to 0..100, top not below bottom, for drawing.
    int drawnTopPercent() const;
    int drawnBottomPercent() const;

    // Run before each paint: inactive, range reset when auto-scaled, the current conversion.
    void resetRange();
    // The share of the data's span an auto-scaled axis adds on either side as drawn.
    static constexpr double AutoScaleMargin = 0.05;
    // Sets that share for this group (run time only) and draws the range again with it: the
    // view gives the groups of one plot different shares, so that two groups whose data lie
    // at their ends do not draw their curves on the same rows.
    void setMarginShare(double share);
    // Folds the samples (anything with .time and .value) inside [windowStart, windowEnd]
    // into the range, or all of them when none inside is a reading (min and max stay the
    // data's), and sets the drawn range: at least
    // minDelta wide and, when auto-scaled, widened by the margin on either side.
    template <typename Points> void addRange(const Points &points, quint32 windowStart, quint32 windowEnd)
    {
        m_active = true;
        if (m_autoScale) {
            bool folded = false;
            for (const auto &point : points) {
                if (quint32(point.time) < windowStart || quint32(point.time) > windowEnd)
                    continue;
                folded = foldValue(double(point.value)) || folded;
            }
            // No reading in the window: the axis is that of the readings around it, whose
            // curve runs into the window, not one made up around 0.
            for (auto point = points.begin(); !folded && point != points.end(); ++point)
                foldValue(double(point->value));
        }
        finishRange();
    }

    bool writeXml(QXmlStreamWriter &writer, const QString &elementName) const;
    // Reads the attributes and the member elements up to the group's end tag.
    bool readXml(QXmlStreamReader &reader, const QString &elementName);

    // The stored fields (not the run-time ones) are equal.
    bool storedEquals(const DEScaleGroup &other) const;

private:
    // True when the value was taken into the range.
    bool foldValue(double value);
    void finishRange();

    QString m_name;
    bool m_autoScale = true;
    double m_min = 0;
    double m_max = 1;
    double m_minDelta;
    int m_graphColumn = 0;
    int m_graphTopPercent = 0;
    int m_graphBottomPercent = 100;
    bool m_autoColor = true;
    QColor m_color = Qt::white;
    QString m_unitsClass;
    QStringList m_mnemonics;
    // Run time only.
    double m_displayMin = -999;
    double m_displayMax = -999;
    double m_marginShare = AutoScaleMargin;
    QRect m_rect;
    bool m_active = false; // also stored
    bool m_selected = false;
    unitsConversion m_conversion;
};

class DEPlotSettings
{
public:
    DEPlotSettings();

    QColor color(int role) const;
    void setColor(int role, const QColor &color);
    static QString colorRoleName(int role);
    static QColor defaultColor(int role);
    void resetColors();

    bool antialias() const { return m_antialias; }
    void setAntialias(bool antialias) { m_antialias = antialias; }
    int linesAlpha() const { return m_linesAlpha; }
    int colorSquaresAlpha() const { return m_colorSquaresAlpha; }
    void setOtherAlphas(int linesAlpha, int colorSquaresAlpha);

    QVector<DEMnemonicPlotSettings> &mnemonicPlotSettings() { return m_mnemonicPlotSettings; }
    const QVector<DEMnemonicPlotSettings> &mnemonicPlotSettings() const { return m_mnemonicPlotSettings; }
    QList<DEScaleGroup> &scaleGroups() { return m_scaleGroups; }
    const QList<DEScaleGroup> &scaleGroups() const { return m_scaleGroups; }

    // The first entry of the mnemonic, appended with defaults when there is none.
    DEMnemonicPlotSettings &mnemonicPlotSettingsFor(const QString &mnemonic);
    bool updateMnemonicPlotSettings(const DEMnemonicPlotSettings &settings);
    // The first group holding the mnemonic, else a new group named after it holding it.
    DEScaleGroup &scaleGroupForMnemonic(const QString &mnemonic);
    // The first group of that name, else a new empty group of that name.
    DEScaleGroup &scaleGroupNamed(const QString &name);
    bool updateScaleGroup(const DEScaleGroup &group);
    void resetScaleGroupRanges();

    bool readXml(QXmlStreamReader &reader, const QString &elementName, bool colorsOnly);
    bool writeXml(QXmlStreamWriter &writer, const QString &elementName, bool colorsOnly) const;
    // The whole document as written to a file.
    QByteArray toXml(bool colorsOnly) const;

    // Colours, antialias and alphas are reset by every load; the lists change only when the
    // whole file reads without error. The reason of a failure is in lastError().
    bool load(const QString &path, bool colorsOnly);
    // Written through a staged file: a failed save leaves an existing file as it was.
    bool save(const QString &path, bool colorsOnly) const;
    QString lastError() const { return m_lastError; }

    // "<application data folder>/DisplaySets/default.decolors".
    static QString defaultColorsPath(const QString &applicationDataLocation);
    bool loadDefaultColors(const QString &applicationDataLocation);
    // Makes the folder when missing.
    bool saveDefaultColors(const QString &applicationDataLocation) const;

private:
    QVector<DEMnemonicPlotSettings> m_mnemonicPlotSettings;
    QList<DEScaleGroup> m_scaleGroups;
    QColor m_colors[DEColorRole::Count];
    bool m_antialias = false;
    int m_linesAlpha = 51;
    int m_colorSquaresAlpha = 150;
    mutable QString m_lastError;
};

Q_DECLARE_METATYPE(DEMnemonicPlotSettings)
Q_DECLARE_METATYPE(DEScaleGroup)
