#pragma once

// Turns the user's folder choice into a game installation, remembering a failed attempt so that
// the window's periodic refreshes do not scan the disk again until the choice or its generation
// changes. Used from one thread at a time.

#include "lmu/lmu_installation.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace vantorel {

class LMUInstallationResolver
{
public:
    using FolderProbe = std::function<std::optional<LMUInstallation>(const QString&)>;
    using SteamLookup = std::function<std::optional<LMUInstallation>()>;

    // A probe not given gets its default: lmuInstallationFromFolder for the remembered Steam
    // folder, probeLmuGameFolder for a chosen one, both with the default file access.
    explicit LMUInstallationResolver(QString rememberedFolder, FolderProbe steamFolderProbe = {},
                                     FolderProbe gameFolderProbe = {});

    // generation: a number larger than any before retries a remembered failure.
    std::optional<LMUInstallation> resolve(const SteamLookup& steamLookup, uint64_t generation,
                                           const LmuFolderChoice& choice);

    const QString& rememberedFolder() const { return rememberedFolder_; }

private:
    QString rememberedFolder_;
    FolderProbe steamFolderProbe_;
    FolderProbe gameFolderProbe_;
    uint8_t lastKind_ = 0;
    QString lastFolderText_;
    uint64_t lastGeneration_ = 0;
    bool lastFailed_ = false;
};

} // namespace vantorel
