#pragma once

#include <QString>

class QLabel;

// The device logo beside the firmware fields: the connected model's Logo.png from the writable
// resource directory, the generic one while no pedal is connected or the model has none.
class DeviceLogo {
public:
    DeviceLogo(QLabel& view, QString resourceDir);

    // The logo file for a model ("" gives the generic one).
    QString pathForModel(const QString& model) const;
    // Shows the file, scaled into the view; an unreadable file leaves the view empty.
    void show(const QString& path);

private:
    QLabel& m_view;
    QString m_resourceDir;
};
