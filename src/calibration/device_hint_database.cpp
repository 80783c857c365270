#include "calibration/device_hint_database.h"

#include <QFileInfo>
#include <QString>

namespace vantorel::calibration {

DeviceHintDatabase DeviceHintDatabase::create(const std::string& utf8Path)
{
    DeviceHintDatabase database;
    if (!utf8Path.empty() && QFileInfo(QString::fromStdString(utf8Path)).isFile())
        database.path_ = utf8Path;
    return database;
}

} // namespace vantorel::calibration
