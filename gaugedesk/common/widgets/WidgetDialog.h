// Shows any form as a dialog: the form fills a vertical layout; the dialog rejects when the
// form is destroyed or emits closed(). With the keep flag the form outlives the dialog. The
// dialog opens at most as large as the screen's room, whatever minimum it is given; a form
// that cannot shrink to that room scrolls inside it.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QScrollArea;
class QVBoxLayout;

class WidgetDialog : public QDialog
{
    Q_OBJECT
public:
    WidgetDialog(QWidget *parent, const QString &title, QWidget *hosted, int minimumWidth, int minimumHeight);
    ~WidgetDialog() override;

    // Runs a modal dialog that hosts the form and returns its result. The dialog lives on the
    // heap and is watched, so a parent that goes while it runs (the end of a unit's link)
    // leaves a Rejected result. With keepWidget the form outlives the dialog, unless the
    // parent took it along (watch it with a QPointer).
    static int run(QWidget *parent, const QString &title, QWidget *hosted, int minimumWidth,
                   int minimumHeight, bool keepWidget = false);
    // Runs a dialog made with new (to set its name or size first) the same way, and deletes it.
    static int run(WidgetDialog *dialog);

    void setKeepWidget() { m_keepWidget = true; }
    QWidget *hostedWidget() const { return m_hosted; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Puts the form into a scroll area and returns the size wanted with its scroll bars.
    QSize scrollHosted(QSize wanted, QSize needed, QSize room);

    QPointer<QWidget> m_hosted;
    QVBoxLayout *m_layout;
    QScrollArea *m_scroll = nullptr;
    bool m_keepWidget = false;
};
