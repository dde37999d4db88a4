// The explorer's legend strip: one cell per shown mnemonic (colour square and description) in a
// grid of equal cells, highlighting the selected scale group or mnemonic; a click on a cell
// reports its mnemonic. The widget sets its own height to fit its rows.
#pragma once

#include "DEPlotSettings.h"

#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

class DEDataSource;

class DELegendView : public QWidget
{
    Q_OBJECT
public:
    explicit DELegendView(QWidget *parent = nullptr);
    ~DELegendView() override;

    void setPlotSettings(const DEPlotSettings &settings);
    void setSource(DEDataSource *source, const DEPlotSettings &settings);

    const DEPlotSettings &plotSettings() const { return m_plotSettings; }
    // The cells of the last paint, by mnemonic.
    const QMap<QString, QRect> &entryRects() const { return m_entryRects; }
    // The texts of the last paint's cells, by mnemonic.
    const QMap<QString, QString> &entryLabels() const { return m_entryLabels; }

public slots:
    void selectScaleGroup(QString scaleGroupName);
    void selectMnemonic(QString mnemonic);
    void sourceInitializeComplete();

signals:
    void mnemonicClicked(QString mnemonic);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMap<QString, QRect> m_entryRects;
    QMap<QString, QString> m_entryLabels;
    QPointer<DEDataSource> m_source;
    DEPlotSettings m_plotSettings;
    QString m_selectedScaleGroup;
    QString m_selectedMnemonic;
    QPoint m_mousePosition;
};
