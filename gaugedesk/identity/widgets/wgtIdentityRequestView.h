// The identity request picture in its window: the picture (scrolled when the screen is smaller)
// with Save, which writes it as a PNG file for the organisation's contact, and Close.
#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

class wgtIdentityRequestView : public QWidget
{
    Q_OBJECT
public:
    wgtIdentityRequestView(const QImage &picture, const QString &suggestedName, QWidget *parent = nullptr);

    // Writes the picture as PNG; false and *error when the file could not be written whole.
    bool savePicture(const QString &path, QString *error) const;

signals:
    void closed();

public slots:
    void on_btnSave_clicked();
    void on_btnClose_clicked();

private:
    QImage m_picture;
    QString m_suggestedName;
};
