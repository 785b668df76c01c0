#pragma once

#include <QObject>
#include <QPointer>

class BrumoDeviceView;
class QLabel;

// Around the transport's time label: the bank it concerns before it and the loop's length
// after it ("BANK3 · 00:12 / 00:30"). The time label itself keeps its own texts. The bank is
// the loaded one while a player exists, else the selected one.
class TransportCaption : public QObject {
    Q_OBJECT
public:
    explicit TransportCaption(BrumoDeviceView& view);

    QLabel* bankLabel() const { return m_bank; }
    QLabel* lengthLabel() const { return m_length; }
    // The three labels' texts joined, as a user reads them.
    QString text() const;

public slots:
    void refresh();

private:
    BrumoDeviceView& m_view;
    QPointer<QLabel> m_bank;
    QPointer<QLabel> m_length;
};
