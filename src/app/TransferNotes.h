#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class BankTableModel;
class BankTableView;
class QLabel;
class QTimer;
class TrackTransfer;
class UrlOpener;

// A short note in the window after an import or an export has succeeded ("Imported 'Night
// Loop' into BANK3"; an export's note offers to open the folder it went to). Not a message
// box: it waits for nobody and goes by itself. Other short news of the window goes the same way.
class TransferNotes : public QObject {
    Q_OBJECT
public:
    static constexpr int kShownMs = 6000;
    static constexpr int kMargin = 12; // from the table's edges

    // The note stands on `table`; `transfer` (none: only tell()) is the import and export it
    // tells of, `banks` names their bank. Without `urls` an export's folder opens on the desktop.
    TransferNotes(BankTableView& table, const BankTableModel& banks, TrackTransfer* transfer, QObject* parent,
        UrlOpener* urls = nullptr);

    // Any other short note of the same kind, as plain text (a loop that stopped playing).
    void tell(const QString& text);

    // The note shown, or none.
    QLabel* note() const { return m_note; }

private:
    void remember();
    void finished(bool succeeded);
    void show(const QString& html);
    void place();

    BankTableView& m_table;
    const BankTableModel& m_banks;
    QPointer<TrackTransfer> m_transfer;
    UrlOpener* m_urls;
    QPointer<QLabel> m_note;
    QTimer* m_hide;
    bool m_isImport = false;
    QString m_path;
    QString m_bank;
};
