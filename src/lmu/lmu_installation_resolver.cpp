/*
 * Resolves a folder choice and remembers failure but not success: after a success the next call
 * probes the disk again. resolve compares the choice and generation with those of earlier calls,
 * then either returns the remembered failure or probes. An automatic choice tries the remembered
 * folder before the Steam lookup.
 */
#include "lmu/lmu_installation_resolver.h"

namespace vantorel {

namespace {

bool acceptable(const std::optional<LMUInstallation>& installation)
{
    // Supplied probes and lookups pass through the same test as the default ones, so a result with
    // valid unset counts as not found.
    return installation && installation->valid && isUsableAbsoluteFolder(installation->gameFolder);
}

} // namespace

LMUInstallationResolver::LMUInstallationResolver(QString rememberedFolder, FolderProbe steamFolderProbe,
                                                 FolderProbe gameFolderProbe)
    : rememberedFolder_(std::move(rememberedFolder))
    , steamFolderProbe_(std::move(steamFolderProbe))
    , gameFolderProbe_(std::move(gameFolderProbe))
{
    if (!steamFolderProbe_) {
        steamFolderProbe_ = [](const QString& folder) {
            return lmuInstallationFromFolder(folder, SteamGameDetector::defaultFileAccess());
        };
    }
    if (!gameFolderProbe_)
        gameFolderProbe_ = [](const QString& folder) { return probeLmuGameFolder(folder); };
}

std::optional<LMUInstallation> LMUInstallationResolver::resolve(const SteamLookup& steamLookup, uint64_t generation,
                                                                const LmuFolderChoice& choice)
{
    bool failedBefore = false;
    if (choice.kind == lastKind_ && choice.folder == lastFolderText_) {
        failedBefore = lastFailed_;
    } else {
        lastKind_ = choice.kind;
        lastFolderText_ = choice.folder;
        lastFailed_ = false;
    }
    // After a failure at generation 3, the same choice with 3 or 2 returns empty at once, while 4
    // probes again. A changed choice is probed whatever its generation.
    if (generation > lastGeneration_) {
        lastGeneration_ = generation;
        lastFailed_ = false;
    } else if (failedBefore) {
        return std::nullopt;
    }

    std::optional<LMUInstallation> found;
    if (choice.kind == LmuFolderChoice::kChosenFolder) {
        if (isUsableAbsoluteFolder(choice.folder))
            found = gameFolderProbe_(choice.folder);
    } else {
        if (isUsableAbsoluteFolder(rememberedFolder_))
            found = steamFolderProbe_(rememberedFolder_);
        if (!acceptable(found) && steamLookup) {
            if (std::optional<LMUInstallation> looked = steamLookup())
                found = std::move(looked);
        }
        // Reached for an automatic choice only, so a folder chosen by hand leaves the remembered
        // one alone.
        if (acceptable(found))
            rememberedFolder_ = found->gameFolder;
    }
    if (!acceptable(found)) {
        lastFailed_ = true;
        return std::nullopt;
    }
    return found;
}

} // namespace vantorel
