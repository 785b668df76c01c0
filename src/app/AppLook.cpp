/*
 * Dresses the application twice over, with a palette and with a style sheet, and measures how
 * readable two colours are together. The palette takes its colours from the functions in the
 * header, while the sheet spells the same values out as hex text. A changed colour therefore has
 * to be changed in both places.
 */
#include "AppLook.h"

#include "ui/NewBGColorButton.h"

#include <QApplication>
#include <QPalette>
#include <cmath>

namespace {

// The disabled button rules stand after the default ones and also name default:disabled, so a
// disabled default button does not keep its yellow. The text is read as Latin-1, so keep it to
// those characters.
const char* const kStyleSheet = R"(
QMessageBox, QFileDialog, QDialog {
    background-color: #261730;
    color: #E7E2EE;
}
QMessageBox QLabel, QFileDialog QLabel, QDialog QLabel {
    color: #E7E2EE;
}
QDialog QPushButton, QMessageBox QPushButton, QFileDialog QPushButton {
    background-color: #3A284A;
    color: #FFFFFF;
    border: 1px solid #A39BAA;
    border-radius: 6px;
    padding: 5px 16px;
    min-width: 64px;
}
QDialog QPushButton:default, QMessageBox QPushButton:default {
    background-color: #EBE338;
    color: #1D0E29;
    border-color: #EBE338;
}
QDialog QPushButton:focus, QMessageBox QPushButton:focus, QFileDialog QPushButton:focus {
    border: 2px solid #FFFFFF;
}
QDialog QPushButton:disabled, QMessageBox QPushButton:disabled, QFileDialog QPushButton:disabled,
QDialog QPushButton:default:disabled, QFileDialog QPushButton:default:disabled {
    background-color: #261730;
    color: #7A6F84;
    border: 1px dashed #5A4A68;
}
QFileDialog QListView, QFileDialog QTreeView, QFileDialog QLineEdit, QFileDialog QComboBox,
QFileDialog QToolButton {
    background-color: #1D0E29;
    color: #E7E2EE;
    border: 1px solid #3A284A;
    selection-background-color: #EBE338;
    selection-color: #1D0E29;
}
QFileDialog QHeaderView::section {
    background-color: #160C1F;
    color: #A39BAA;
    border: none;
    padding: 4px 8px;
}
QMenuBar {
    background-color: #160C1F;
    color: #E7E2EE;
}
QMenuBar::item:selected {
    background-color: #3A284A;
}
QMenu {
    background-color: #261730;
    color: #E7E2EE;
    border: 1px solid #3A284A;
}
QMenu::item:selected {
    background-color: #EBE338;
    color: #1D0E29;
}
QMenu::item:disabled {
    color: #A39BAA;
}
QMenu::separator {
    height: 1px;
    background: #3A284A;
    margin: 4px 8px;
}
QTableView#tableView QLineEdit {
    background-color: #261730;
    color: #FFFFFF;
    border: 1px solid #EBE338;
    selection-background-color: #EBE338;
    selection-color: #1D0E29;
}
QToolTip {
    color: #1D0E29;
    background-color: #EBE338;
    border: none;
}
)";

// Turns an sRGB channel of 0 to 255 into linear light of 0 to 1. Dark values take the straight
// part of the curve: 10 gives 0.0392, below the limit, and so about 0.003; 255 gives 1.
double channel(double c)
{
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is not looked at.
double luminance(const QColor& c)
{
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

} // namespace

// The lighter colour always goes on top, so the order of the arguments does not matter. White on
// black gives 1.05 / 0.05 = 21, and two equal colours give 1.
double AppLook::contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void AppLook::apply(QApplication& app)
{
    QPalette pal = app.palette();
    pal.setColor(QPalette::Window, panel());
    pal.setColor(QPalette::WindowText, text());
    pal.setColor(QPalette::Base, window());
    pal.setColor(QPalette::AlternateBase, panel());
    pal.setColor(QPalette::Text, text());
    pal.setColor(QPalette::PlaceholderText, mutedText());
    pal.setColor(QPalette::Button, line());
    pal.setColor(QPalette::ButtonText, QColor(Qt::white));
    pal.setColor(QPalette::Highlight, accent());
    pal.setColor(QPalette::HighlightedText, window());
    pal.setColor(QPalette::ToolTipBase, accent());
    pal.setColor(QPalette::ToolTipText, window());
    pal.setColor(QPalette::Link, accent());
    // These must follow the calls above: setColor without a group writes to every group and would
    // overwrite the disabled colours.
    pal.setColor(QPalette::Disabled, QPalette::Text, mutedText());
    pal.setColor(QPalette::Disabled, QPalette::WindowText, mutedText());
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, mutedText());
    app.setPalette(pal);
    app.setStyleSheet(QString::fromLatin1(kStyleSheet));
}

// Has to run after ActionButtonPresets::apply, which sets the title colour too and would bring the
// grey back.
void AppLook::applyToButtons(NewBGColorButton& importButton, NewBGColorButton& exportButton)
{
    for (NewBGColorButton* b : { &importButton, &exportButton }) {
        b->setTitleColor(text());
        b->setBorderColor(mutedText());
        b->update();
    }
}
