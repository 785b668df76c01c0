#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class BankTableModel;
class Transport;

// Keeps the transport honest about the bank it plays. The player reads the loop file it
// opened; when a scan finds that bank replaced (an import, a change made outside the window)
// or gone, the transport stops, so what plays is never other than what the table shows.
class LoadedBankWatch : public QObject {
    Q_OBJECT
public:
    LoadedBankWatch(BankTableModel& banks, Transport& transport, QObject* parent = nullptr);

signals:
    // The transport was stopped because its bank changed under it.
    void loadedBankReplaced(const QString& code);

private:
    struct Snapshot {
        QString code;
        QByteArray record;
        QString time;
    };
    std::optional<Snapshot> loadedBank() const;
    void beforeReload();
    void afterReload();

    BankTableModel& m_banks;
    Transport& m_transport;
    std::optional<Snapshot> m_before;
};
