#pragma once

#include <QDialog>
#include <functional>
#include <utility>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSettings;
class QSpinBox;

// Edit → Preferences…: whether Brumo keeps a history of the loops it replaces
// (history_enabled) and how large that history may grow (history_max_bytes, shown in MB or
// GB), and Clear History…, which the owner asks about and carries out (`clear`). The settings
// are written on OK; Cancel, Escape and closing the box leave them as they were.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // `clear` asks and clears; true when the history was cleared.
    PreferencesDialog(QSettings& settings, std::function<bool()> clear, QWidget* parent);

    // The size shown for a number of bytes (whole MB, in GB when it is a whole number of them),
    // and the bytes a value and unit mean.
    enum Unit { MB = 0, GB = 1 };
    static std::pair<int, Unit> shownSize(qint64 bytes);
    static qint64 bytesOf(int value, Unit unit);

    QCheckBox* keepHistory() const { return m_keep; }
    QSpinBox* sizeBox() const { return m_size; }
    QComboBox* unitBox() const { return m_unit; }
    QPushButton* clearButton() const { return m_clear; }

    // Writes what the box shows into the settings (what OK does).
    void store();

signals:
    // The settings were written.
    void stored();

private:
    QSettings& m_settings;
    QCheckBox* m_keep;
    QSpinBox* m_size;
    QComboBox* m_unit;
    QPushButton* m_clear;
};
