#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class QLabel;

// The device logo beside the firmware fields: the connected model's Logo.png from the writable
// resource directory, the generic one while no pedal is connected or the model has none.
// The view may be given less height than the logo wants in a short window: the logo is scaled
// again into whatever the view is given, never drawn past it.
class DeviceLogo : public QObject {
public:
    DeviceLogo(QLabel& view, QString resourceDir);

    // The logo file for a model ("" gives the generic one).
    QString pathForModel(const QString& model) const;
    // Shows the file, scaled into the view; an unreadable file leaves the view empty.
    void show(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QLabel& m_view;
    QString m_resourceDir;
    QImage m_logo; // as read, before scaling
};
