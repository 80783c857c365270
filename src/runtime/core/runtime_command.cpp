/*
 * Keeps one member of the payload union alive, with kind_ naming it, so that a command can be
 * built, copied, moved and read through a single dispatch on the kind. Every envelope starts with
 * the plain header; the constructors build the wanted payload over it, copyFrom and moveFrom do
 * the same from another envelope, and destroy returns to the header.
 */
#include "runtime/core/runtime_command.h"

#include <new>
#include <type_traits>
#include <utility>

namespace fp {

// Calls f with the active payload member of a union of the given kind.
template <typename Union, typename F>
static decltype(auto) visitPayload(CmdKind kind, Union& payload, F&& f)
{
    // Kinds without a payload of their own, unknown values included, end up at the header. A kind
    // that gains a payload needs its case here, because construction, copying and the stamp
    // accessors all choose the member through this switch.
    switch (kind) {
    case CmdKind::SetParams: return f(payload.setParams);
    case CmdKind::SetStageBits: return f(payload.stageBits);
    case CmdKind::SetStaleDataPolicy: return f(payload.staleDataPolicy);
    case CmdKind::DeviceSettings: return f(payload.deviceSettings);
    case CmdKind::SetOutputEnabled: return f(payload.outputEnabled);
    case CmdKind::TorqueTest: return f(payload.torqueTest);
    case CmdKind::SetCooperativeWindow: return f(payload.cooperativeWindow);
    case CmdKind::SetForceCount: return f(payload.forceCount);
    default: return f(payload.header);
    }
}

RuntimeCommand::RuntimeCommand() noexcept = default;

RuntimeCommand::RuntimeCommand(CmdKind kind, uint64_t stamp) noexcept
    : kind_(kind)
{
    // The lambda is instantiated for every payload type but runs only for the one the kind
    // selects. The member is built first, so its defaults cannot overwrite the stamp.
    visitPayload(kind, payload_, [&](auto& member) {
        using Member = std::remove_reference_t<decltype(member)>;
        ::new (static_cast<void*>(&member)) Member();
        // Several kinds share the header, so it cannot know its type by default: Stop with stamp 7
        // gives the header {5, 7}. The other payloads keep the type of their own defaults.
        if constexpr (std::is_same_v<Member, MsgHeader>)
            member.type = static_cast<uint16_t>(kind);
        member.stamp = stamp;
    });
}

RuntimeCommand::RuntimeCommand(const MsgSetParams& payload) noexcept
    : kind_(CmdKind::SetParams)
{
    ::new (static_cast<void*>(&payload_.setParams)) MsgSetParams(payload);
}

RuntimeCommand::RuntimeCommand(const MsgSetStageBits& payload) noexcept
    : kind_(CmdKind::SetStageBits)
{
    ::new (static_cast<void*>(&payload_.stageBits)) MsgSetStageBits(payload);
}

RuntimeCommand::RuntimeCommand(const MsgSetStaleDataPolicy& payload) noexcept
    : kind_(CmdKind::SetStaleDataPolicy)
{
    ::new (static_cast<void*>(&payload_.staleDataPolicy)) MsgSetStaleDataPolicy(payload);
}

RuntimeCommand::RuntimeCommand(const MsgDeviceSettings& payload)
{
    ::new (static_cast<void*>(&payload_.deviceSettings)) MsgDeviceSettings(payload);
    // Named only once the payload exists, since copying the string may throw.
    kind_ = CmdKind::DeviceSettings;
}

RuntimeCommand::RuntimeCommand(MsgDeviceSettings&& payload) noexcept
    : kind_(CmdKind::DeviceSettings)
{
    ::new (static_cast<void*>(&payload_.deviceSettings)) MsgDeviceSettings(std::move(payload));
}

RuntimeCommand::RuntimeCommand(const MsgSetOutputEnabled& payload) noexcept
    : kind_(CmdKind::SetOutputEnabled)
{
    ::new (static_cast<void*>(&payload_.outputEnabled)) MsgSetOutputEnabled(payload);
}

RuntimeCommand::RuntimeCommand(const MsgTorqueTest& payload) noexcept
    : kind_(CmdKind::TorqueTest)
{
    ::new (static_cast<void*>(&payload_.torqueTest)) MsgTorqueTest(payload);
}

RuntimeCommand::RuntimeCommand(const MsgSetCooperativeWindow& payload) noexcept
    : kind_(CmdKind::SetCooperativeWindow)
{
    ::new (static_cast<void*>(&payload_.cooperativeWindow)) MsgSetCooperativeWindow(payload);
}

RuntimeCommand::RuntimeCommand(const MsgSetForceCount& payload) noexcept
    : kind_(CmdKind::SetForceCount)
{
    ::new (static_cast<void*>(&payload_.forceCount)) MsgSetForceCount(payload);
}

RuntimeCommand::RuntimeCommand(const RuntimeCommand& other)
{
    copyFrom(other);
}

RuntimeCommand::RuntimeCommand(RuntimeCommand&& other) noexcept
{
    moveFrom(std::move(other));
}

RuntimeCommand& RuntimeCommand::operator=(const RuntimeCommand& other)
{
    if (this != &other) {
        RuntimeCommand copy(other); // a failed string copy leaves *this untouched
        *this = std::move(copy);
    }
    return *this;
}

RuntimeCommand& RuntimeCommand::operator=(RuntimeCommand&& other) noexcept
{
    // On a self-move destroy() would wipe the very payload about to be moved.
    if (this != &other) {
        destroy();
        moveFrom(std::move(other));
    }
    return *this;
}

RuntimeCommand::~RuntimeCommand()
{
    destroy();
}

uint16_t RuntimeCommand::type() const
{
    return visitPayload(kind_, payload_, [](const auto& member) { return member.type; });
}

uint64_t RuntimeCommand::stamp() const
{
    return visitPayload(kind_, payload_, [](const auto& member) { return member.stamp; });
}

void RuntimeCommand::setStamp(uint64_t stamp)
{
    visitPayload(kind_, payload_, [&](auto& member) { member.stamp = stamp; });
}

// Both expect the header member active (a fresh or destroyed payload). On a throwing string
// copy the envelope stays Empty.
void RuntimeCommand::copyFrom(const RuntimeCommand& other)
{
    // Both visits switch on the same kind, so mine and theirs are the same member at run time. The
    // compiler still instantiates every pairing, and the type test drops the mismatched ones.
    visitPayload(other.kind_, payload_, [&](auto& mine) {
        visitPayload(other.kind_, other.payload_, [&](const auto& theirs) {
            using Member = std::remove_reference_t<decltype(mine)>;
            if constexpr (std::is_same_v<Member, std::remove_cv_t<std::remove_reference_t<decltype(theirs)>>>)
                ::new (static_cast<void*>(&mine)) Member(theirs);
        });
    });
    kind_ = other.kind_;
}

void RuntimeCommand::moveFrom(RuntimeCommand&& other) noexcept
{
    // The source keeps its kind: it still holds a moved-from payload that its own destructor has
    // to destroy.
    visitPayload(other.kind_, payload_, [&](auto& mine) {
        visitPayload(other.kind_, other.payload_, [&](auto& theirs) {
            using Member = std::remove_reference_t<decltype(mine)>;
            if constexpr (std::is_same_v<Member, std::remove_reference_t<decltype(theirs)>>)
                ::new (static_cast<void*>(&mine)) Member(std::move(theirs));
        });
    });
    kind_ = other.kind_;
}

void RuntimeCommand::destroy() noexcept
{
    // Only the device settings own memory, and their destructor must run before the header is
    // built over them. A second call finds Empty and destroys nothing.
    if (kind_ == CmdKind::DeviceSettings)
        payload_.deviceSettings.~MsgDeviceSettings();
    ::new (static_cast<void*>(&payload_.header)) MsgHeader();
    kind_ = CmdKind::Empty;
}

} // namespace fp
