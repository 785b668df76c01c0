#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>
#include <optional>

class QCheckBox;
class QPushButton;

// Which banks a restore replaces: "All banks", or one check box per bank. OK answers the codes
// ticked, in the order shown; it stays disabled while none is.
class BankChoiceDialog : public QDialog {
    Q_OBJECT
public:
    struct Bank {
        QString code; // "BANK3"
        // What stands beside the box: the backup's loop and what it replaces
        // (BankLibrary::restoreLine).
        QString label;
    };

    BankChoiceDialog(const QString& title, const QList<Bank>& banks, QWidget* parent = nullptr);

    QStringList chosen() const;
    QCheckBox* allBox() const { return m_all; }
    const QList<QCheckBox*>& bankBoxes() const { return m_boxes; }

    // Runs the dialog modally: the codes chosen, none when cancelled.
    static std::optional<QStringList> ask(const QString& title, const QList<Bank>& banks, QWidget* parent);

private:
    void followAll(bool on);
    void followBanks();

    QList<Bank> m_banks;
    QCheckBox* m_all;
    QList<QCheckBox*> m_boxes;
    QPushButton* m_ok = nullptr;
};
