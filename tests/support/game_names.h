#pragma once

// Names for a game of a test's own: object names no other test process uses, as the stand-in
// game's names and as the reader's configuration.

#include "lmu/capture_configuration.h"
#include "lmu/lmu_shared_memory_reader.h"
#include "lmu/wide_text.h"
#include "platform/process_handle.h"
#include "platform/process_snapshot.h"
#include "standin_game.h"
#include "support/unique_name.h"

#include <memory>
#include <string>

inline standin::StandinNames uniqueGameNames()
{
    return standin::namesWithStem(uniqueObjectName("lmu"));
}

inline lmu::CaptureConfiguration configurationFor(const standin::StandinNames& names, const std::string& imageName)
{
    return standin::captureConfigurationFor(names, lmu::wideFromUtf8(imageName));
}

inline std::unique_ptr<lmu::LmuSharedMemoryReader> readerFor(const lmu::CaptureConfiguration& configuration,
                                                            lmu::NativeCaptureRegistry& registry)
{
    return std::make_unique<lmu::LmuSharedMemoryReader>(configuration.dataMapName, configuration.holdEventName,
                                                        configuration.dataEventName, configuration.lockMapName,
                                                        configuration.lockEventName, registry);
}

// The image name under which this test process itself is known.
inline std::wstring ownImageName()
{
    return standin::ownProcessImageName();
}
