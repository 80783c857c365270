#pragma once

// The installer as the download hands it to the launcher: the verified bytes themselves, never a
// name that could lead to another file by the time setup starts. program is a private copy,
// sealed before its signature was checked, so what was checked is what runs; path is where the
// installer was staged, the name setup is told it was started as.

#include "platform/program_start.h"

#include <QMetaType>
#include <QString>

#include <memory>

namespace vantorel::updates {

struct VerifiedInstaller
{
    std::shared_ptr<const platform::ProgramFile> program;
    QString path;

    bool isValid() const { return program && program->isOpen() && !path.isEmpty(); }
};

} // namespace vantorel::updates

Q_DECLARE_METATYPE(vantorel::updates::VerifiedInstaller)
