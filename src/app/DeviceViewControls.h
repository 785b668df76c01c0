#pragma once

class BankTableView;
class MyCustomSlider;
class NewBGColorButton;
class QLabel;
class QPushButton;
class QWidget;

// The device view's form as the window's companions reach it: its widgets, and the view only as
// the widget their own widgets and actions hang on. What the controls do (the transport, the
// bank list, the pedal gate) is handed to each companion on its own.
struct DeviceViewControls {
    QWidget& view; // parent of the companions' widgets, holder of the window's shortcuts
    BankTableView& table;
    QPushButton& pause;
    QPushButton& stop;
    MyCustomSlider& slider;
    QLabel& time; // the transport's time label
    MyCustomSlider& volumeSlider;
    QPushButton& volumeButton;
    NewBGColorButton& importButton;
    NewBGColorButton& exportButton;
    NewBGColorButton& upgradeButton;
};
