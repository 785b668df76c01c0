#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QWidget;

// One window per user: a second `brumo` hands over to the running one, which comes to the
// front, instead of opening another window against the same pedal.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance (the socket in the user's runtime folder).
    explicit SingleInstance(QString key = defaultKey(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The per-user socket path.
    static QString defaultKey();

    // True when another instance runs and has been asked to come to the front: this process
    // should end. Otherwise this process becomes the one others hand over to.
    bool handOverToRunning(int timeoutMs = 1000);

    // The window raised when another instance hands over.
    void setWindow(QWidget* window) { m_window = window; }

signals:
    void raiseRequested();

private:
    void raiseWindow();

    QString m_key;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_window;
};
