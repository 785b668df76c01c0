#pragma once

#include "AppServices.h"
#include "DeviceViewControls.h"
#include "FirmwareProgressOverlay.h"
#include "PedalWork.h"
#include "audio/Transport.h"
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
class DeviceLogo;
class DeviceViewCompanions;
class EmptyTableHint;
class PedalBusyControls;
class PedalStateLine;
class TransferPopover;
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
class QToolButton;
class TimerFactory;
class TransportControls;
class UrlOpener;
namespace Ui {
class BrumoDeviceView;
}

// The window's content and the hub of the application: the bank table, the transport, the
// Import / Export / Upgrade buttons, the firmware fields and the device logo. It observes every
// notification of the centre; each handler slot carries the notification's name, and hands the
// work to the collaborator that owns it (the transport controls, the firmware progress overlay,
// the bank list, the transfer, the firmware presenter).
class BrumoDeviceView : public QWidget {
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

    // Controls of the form, one by one and all together for the companions.
    DeviceViewControls controls();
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
    // Eject, beside the logo (PedalEject::attachButton wires it).
    QToolButton* ejectButton() const;

    // The spinner popover of an import or export: made anew each time, beside the bank table.
    // Its SpinProgressIndicatorAnimationStop starts the work; closeSpinnerPopover ends it.
    void presentSpinnerPopover();
    void closeSpinnerPopover();
    SpinnerPopover* popover() const;
    ContentViewController* viewController() const;

    // The firmware progress overlay; none while no transfer is shown.
    QWidget* gressIndicBGView() const { return m_progressOverlay->gressIndicBGView(); }
    QProgressBar* gressIndic() const { return m_progressOverlay->gressIndic(); }

    // The logo file updateLogoImage shows for a model ("" shows the generic one).
    QString logoPathForModel(const QString& model) const;

    // Created empty at set-up and used by nothing else.
    QStringList modelStr;

    // The bank list (modelNumberArray, the selection, the scan), the transport and the
    // import/export work; all made by setViewInformartion.
    BankTableModel* bankModel() const { return m_bankModel.get(); }
    Transport* transport() const;
    TrackTransfer* transfer() const { return m_transfer.get(); }
    // The one owner of "the pedal is busy": an import or export, the library's work and a
    // firmware update hold it, and every control that would start other pedal work follows it.
    PedalWork* pedalWork() const { return m_pedalWork; }
    // Every control that would start pedal work, following the gate: the buttons and the
    // table here, the window's actions, menus and the row menu as the companions add them.
    PedalBusyControls* busyControls() const { return m_busy; }
    // The HID link and the Upgrade button's flow.
    FirmwarePresenter* firmware() const { return m_firmware.get(); }
    UsbHID* hid() const;

    // The transport row as the Transport sees it (TransportView); made with the view.
    TransportControls* transportControls() const { return m_transportControls.get(); }
    // The transport's record of the play/pause button and the progress slider's position.
    int pauseButtonTag() const;
    double sliderValue() const;

    // What the window adds around the view (keyboard, menus' actions, notes, caption, folder
    // watch). Made once, after setViewInformartion, by whoever builds the window; a bare view has
    // none. Owned by the view.
    void attachCompanions();
    DeviceViewCompanions* companions() const { return m_companions.get(); }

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

    // A firmware update runs (UsbHID::isUpdateRunning): nothing else may reach the pedal.
    bool isUpdatingFirmware() const;
    // The status line shown above the bank table while work holds the pedal.
    QLabel* updateStateLine() const;

    // The line shown across the bank table while it has no rows; it also says why no pedal
    // can be seen at all (no disk watch).
    QLabel* emptyHint() const;
    EmptyTableHint* emptyTableHint() const { return m_emptyHint.get(); }

    // The selected bank holds no loop: there is nothing to play or export from it.
    bool selectedBankEmpty() const;

signals:
    // Which commands can run changed (work on the pedal, the selected bank, the transport).
    void commandsChanged();
    // The offer of a newer application is about to open: a passing message would wait behind it.
    void updateOfferShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFirmwareUpdating(bool running);
    void wireBankTable();
    void wireTransfer();
    void updateCommands();

    std::unique_ptr<Ui::BrumoDeviceView> ui;
    Services m_services;
    bool m_setUp = false;
    PedalWork* m_pedalWork; // a child: made first, gone last
    PedalWork::Hold m_firmwareHold;
    std::unique_ptr<EmptyTableHint> m_emptyHint; // on the table's viewport
    std::unique_ptr<PedalStateLine> m_stateLine;
    PedalBusyControls* m_busy; // a child
    std::unique_ptr<DeviceLogo> m_logo;
    std::unique_ptr<TransferPopover> m_transferPopover;
    std::unique_ptr<FirmwareProgressOverlay> m_progressOverlay; // above the transport row

    std::unique_ptr<BankTableModel> m_bankModel;
    std::unique_ptr<TransportControls> m_transportControls;
    std::unique_ptr<TrackTransfer> m_transfer;
    std::unique_ptr<ManifestPresenter> m_manifest;
    std::unique_ptr<FirmwarePresenter> m_firmware;
    // Last: it goes first, while everything it watches is still there.
    std::unique_ptr<DeviceViewCompanions> m_companions;
};
