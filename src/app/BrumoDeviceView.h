#pragma once

#include "AppServices.h"
#include "audio/Transport.h"
#include "audio/TransportView.h"
#include "device/BankTableModel.h"
#include "platform/AudioOutput.h"
#include "transfer/TrackTransfer.h"
#include "ui/ContentViewController.h"
#include "ui/SpinnerPopover.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>
#include <memory>

class BankTableView;
class ConnectionState;
class FirmwarePresenter;
class HidLink;
class UsbHID;
class Dialogs;
class ManifestPresenter;
class MyCustomSlider;
class NewBGColorButton;
class NotificationCenter;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class TimerFactory;
class UrlOpener;
namespace Ui {
class BrumoDeviceView;
}

// The window's content and the hub of the application: the bank table, the transport, the
// Import / Export / Upgrade buttons, the firmware fields and the device logo. It observes every
// notification of the centre; each handler slot carries the notification's name.
class BrumoDeviceView : public QWidget, public TransportView {
    Q_OBJECT
public:
    // The window's services as the view and its companions read them; never null.
    struct Services {
        explicit Services(const AppServices& app);
        NotificationCenter* center;
        ConnectionState* state;
        Dialogs* dialogs;
        QString resourceDir; // the writable resource directory holding device/
        TimerFactory* timers;
        AudioOutputFactory audioOutputs;
        QStringList backendLibraries; // the About box's lines for the backends in use
        UrlOpener* urlOpener;
        HidLink* hidLink; // the pedal's HID interface
        QSettings* settings;
    };

    BrumoDeviceView(const AppServices& services, QWidget* parent = nullptr);
    ~BrumoDeviceView() override;

    const Services& services() const { return m_services; }

    // One-time set-up: the generic logo, observers of the ten notifications, the HID link, an
    // empty bank list, the table's wiring and the three action buttons' looks.
    void setViewInformartion();

    static QColor backgroundColor() { return QColor(29, 14, 41); }

    // Controls of the form.
    BankTableView* tableView() const;
    QPushButton* pauseButton() const;
    QPushButton* stopButton() const;
    MyCustomSlider* slider() const;
    QLabel* label() const;
    MyCustomSlider* sliderVolume() const;
    QPushButton* VolumeButton() const;
    NewBGColorButton* importButton() const;
    NewBGColorButton* exportButton() const;
    NewBGColorButton* UpgradeButton() const;
    QLineEdit* firmwareVersion() const;
    QLineEdit* serialNo() const;
    QLabel* LOGOImage() const;

    // The spinner popover of an import or export: made anew each time, beside the bank table.
    // Its SpinProgressIndicatorAnimationStop starts the work; closeSpinnerPopover ends it.
    void presentSpinnerPopover();
    void closeSpinnerPopover();
    SpinnerPopover* popover() const { return m_popover; }
    ContentViewController* viewController() const { return m_viewController; }

    // The firmware progress overlay; none while no transfer is shown.
    QWidget* gressIndicBGView() const { return m_gressIndicBGView; }
    QProgressBar* gressIndic() const { return m_gressIndic; }

    // The logo file updateLogoImage shows for a model ("" shows the generic one).
    QString logoPathForModel(const QString& model) const;

    // Created empty at set-up and used by nothing else.
    QStringList modelStr;

    // The bank list (modelNumberArray, the selection, the scan), the transport and the
    // import/export work; all made by setViewInformartion.
    BankTableModel* bankModel() const { return m_bankModel.get(); }
    Transport* transport() const { return m_transport.get(); }
    TrackTransfer* transfer() const { return m_transfer.get(); }
    // The HID link and the Upgrade button's flow.
    FirmwarePresenter* firmware() const { return m_firmware.get(); }
    UsbHID* hid() const;

    // TransportView over the real controls.
    int pauseButtonTag() const override;
    void setPauseButtonTag(int tag) override;
    void setPauseButtonImage(const QString& imageName) override;
    double sliderValue() const override;
    void setSliderValue(double value) override;
    void setSliderRange(double minimum, double maximum) override;
    void setLabelText(const QString& text) override;
    double sliderVolumeValue() const override;
    void setSliderVolumeValue(double value) override;
    bool volumeButtonOn() const override;
    void setVolumeButtonOn(bool on) override;
    void setVolumeButtonImage(const QString& imageName) override;
    void playbackFailed(const QString& reason) override;

public slots:
    void downloadPlist();
    void updateLogoImage();
    void removeBarProgressIndicator();
    void audioPlayProgress(const QString& finished);
    void updateBarProgress(int packetIndex, int packetTotal);
    void getTableViewCellName(const QString& name);
    void updateFirmwareVersionOrselialNo(const QString& firmwareString, const QString& SelialNoString);
    void getModleNotification();
    void CloseTime();
    void SpinProgressIndicatorAnimationStop();

    // The line shown across the bank table while it has no rows.
    QLabel* emptyHint() const { return m_emptyHint; }
    // Why no pedal can be seen at all (no disk watch); shown in the hint's place. Empty: none.
    void setDiskWatchProblem(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyButtonPresets();
    void showLogo(const QString& path);
    void placeProgressOverlay();
    void updateEmptyHint();
    void wireBankTable();
    void wireTransport();
    void wireTransfer();

    std::unique_ptr<Ui::BrumoDeviceView> ui;
    Services m_services;
    bool m_setUp = false;
    QLabel* m_emptyHint = nullptr; // on the table's viewport
    QString m_diskWatchProblem;
    QPointer<SpinnerPopover> m_popover;
    QPointer<ContentViewController> m_viewController;
    QPointer<QWidget> m_gressIndicBGView;
    QPointer<QProgressBar> m_gressIndic;

    std::unique_ptr<BankTableModel> m_bankModel;
    std::unique_ptr<Transport> m_transport;
    std::unique_ptr<TrackTransfer> m_transfer;
    std::unique_ptr<ManifestPresenter> m_manifest;
    std::unique_ptr<FirmwarePresenter> m_firmware;
    // The progress slider is an integer slider; the transport speaks fractions of a range.
    static constexpr int kSliderSteps = 10000;
    double m_sliderMinimum = 0.0;
    double m_sliderMaximum = 1.0;
    bool m_settingControls = false; // true while the transport moves a control
    int m_doubleClickedRow = -1; // the row of the double-click being handled
};
