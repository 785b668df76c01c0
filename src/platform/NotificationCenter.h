#pragma once

#include <QObject>
#include <QString>

// The process-wide notification centre. Each notification the components exchange is one
// signal named exactly as the notification; posting is emitting. The device view connects
// with Qt::DirectConnection, so a post has run its handler before it returns.
// Who posts each notification and who handles it: NOTIFICATIONS.md, beside this file.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    explicit NotificationCenter(QObject* parent = nullptr);

    // The application's centre. Logic receives a centre by constructor; this is only the
    // one the application wires up at start.
    static NotificationCenter* defaultCenter();

signals:
    void downloadPlist();
    void getModleNotification();
    void updateLogoImage();
    void CloseTime();
    void removeBarProgressIndicator();
    void updateBarProgress(int packetIndex, int packetTotal);
    void updateFirmwareVersionOrselialNo(const QString& firmwareString, const QString& SelialNoString);
    void audioPlayProgress(const QString& finished); // "NO" position report, "YES" end of file
    void getTableViewCellName(const QString& name);
    void SpinProgressIndicatorAnimationStop();
};
