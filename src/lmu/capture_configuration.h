#pragma once

// The names under which the game publishes its objects and is found.

#include <string>

namespace lmu {

struct CaptureConfiguration
{
    std::wstring dataMapName = L"LMU_Data";
    std::wstring holdEventName = L"LMU_Data_HoldEvent";
    std::wstring dataEventName = L"LMU_Data_DataEvent";
    std::wstring lockMapName = L"LMU_SharedMemoryLockData";
    std::wstring lockEventName = L"LMU_SharedMemoryLockEvent";
    std::wstring publisherImageName = L"Le Mans Ultimate.exe";
};

} // namespace lmu
