/*
 * Attaches a virtual wheel when the environment asks for one, and lets a script move, unplug and
 * replug it through a named pipe. Start-up attaches first and hands the wheel's id to the control,
 * which checks the pipe and passes its descriptor to an object with a thread of its own. That
 * thread sleeps in poll, cuts the incoming bytes into lines and turns each into calls on the wheel
 * registry, plus a device broadcast when the wheel goes or returns. A second, internal pipe wakes
 * the thread so that the destructor can join it.
 */
#include "platform/virtual_wheel_environment.h"

#include "platform/device_notifications.h"
#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::size_t kLongestCommand = 256; // a longer line is no command; it is dropped
constexpr char16_t kWheelInterfaceName[] = u"\\\\?\\HID#VID_1A2F&PID_0B6E#vantorel-virtual-wheel";

VirtualWheelSpec environmentWheelSpec()
{
    VirtualWheelSpec spec;
    spec.instanceGuid = kEnvironmentWheelInstanceGuid;
    spec.productGuid = Guid{0x0B6E1A2F, 0x0000, 0x0000, {0x00, 0x00, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44}};
    spec.name = u"Vantorel Virtual Wheel";
    return spec;
}

// The result is a view into the caller's text, valid only as long as that text. Dropping '\r' lets
// lines ending in CR LF match too.
std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<VirtualWheelSystem::WheelId> attachVirtualWheelFromEnvironment()
{
    const char* value = std::getenv(kVirtualWheelEnvironmentVariable);
    if (value == nullptr || std::string_view(value).empty() || std::string_view(value) == "0")
        return std::nullopt;
    return VirtualWheelSystem::instance().attach(environmentWheelSpec());
}

VirtualWheelControl::VirtualWheelControl(int pipe, VirtualWheelSystem::WheelId wheel)
    : pipe_(pipe)
    , wheel_(wheel)
{
    // Through our own descriptor: the same pipe, whatever its path names meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(pipe_);
    // A non-blocking open for writing succeeds only while the FIFO has a reader, which pipe_
    // already is. On failure keepOpen_ stays negative and run() ends at the pipe's end.
    keepOpen_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
    // Started last, because run() reads the descriptors set above.
    thread_ = std::thread([this] { run(); });
}

VirtualWheelControl::~VirtualWheelControl()
{
    // poll waits without a timeout, so this byte is what ends the thread; without it join() could
    // block forever.
    if (wake_[1] >= 0) {
        const char stop = 1;
        (void)retryOnInterrupt([&] { return ::write(wake_[1], &stop, 1); });
    }
    thread_.join();
    // Closed only after the join, so the thread cannot poll a descriptor number that has been
    // reused.
    for (const int fd : {pipe_, keepOpen_, wake_[0], wake_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void VirtualWheelControl::run()
{
    if (wake_[0] < 0)
        return;
    std::string pending;
    for (;;) {
        pollfd waits[2] = {{pipe_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the pipe, so a stop wins over commands still waiting.
        if (waits[1].revents != 0)
            return;
        if ((waits[0].revents & (POLLERR | POLLNVAL)) != 0)
            return;
        char buffer[512];
        const ssize_t got = ::read(pipe_, buffer, sizeof buffer);
        if (got <= 0) {
            // No writer of our own: a script that closed the pipe leaves it at its end.
            if (got == 0 && keepOpen_ < 0)
                return;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // One read may hold several commands or part of one: "turn 0.5\nplu" runs the turn and
        // keeps "plu" for the next read. The erase comes after execute(), whose argument points
        // into pending.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            execute(trimmed(std::string_view(pending).substr(0, end)));
            pending.erase(0, end + 1);
        }
        if (pending.size() > kLongestCommand)
            pending.clear();
    }
}

// Runs on the control thread alone, so plugged_ and position_ need no lock.
void VirtualWheelControl::execute(std::string_view line)
{
    VirtualWheelSystem& wheels = VirtualWheelSystem::instance();
    if (line.empty())
        return;
    // As with a USB cable, the system tells every window registered for HID interfaces.
    if (line == "unplug") {
        if (plugged_) {
            wheels.detach(wheel_);
            notifyDeviceInterfaceChange(kDbtDeviceRemoveComplete, kGuidDevInterfaceHid, kWheelInterfaceName);
        }
        plugged_ = false;
        return;
    }
    if (line == "plug") {
        if (!plugged_) {
            // Later commands must use the id of this new attachment. The position is restored
            // before the arrival is broadcast.
            wheel_ = wheels.attach(environmentWheelSpec());
            wheels.setPosition(wheel_, position_);
            notifyDeviceInterfaceChange(kDbtDeviceArrival, kGuidDevInterfaceHid, kWheelInterfaceName);
        }
        plugged_ = true;
        return;
    }
    constexpr std::string_view turn = "turn ";
    if (line.substr(0, turn.size()) == turn) {
        const std::string_view number = trimmed(line.substr(turn.size()));
        double position = 0.0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), position);
        // The whole text must be a number: "0.5x" stops early and is refused, as are "nan" and
        // "1.5".
        if (error == std::errc() && end == number.data() + number.size() && std::isfinite(position)
            && position >= -1.0 && position <= 1.0) {
            position_ = position;
            wheels.setPosition(wheel_, position_);
            return;
        }
    }
    std::fprintf(stderr, "virtual wheel control: ignored '%.*s' (turn <-1..1>, unplug or plug)\n",
                 static_cast<int>(line.size()), line.data());
}

VirtualWheelControlStart startVirtualWheelControlFromEnvironment(VirtualWheelSystem::WheelId wheel)
{
    const char* path = std::getenv(kVirtualWheelControlVariable);
    if (path == nullptr || *path == '\0')
        return {};
    // O_NONBLOCK lets the open return before any script has opened the pipe for writing.
    const int pipe = retryOnInterrupt([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); });
    if (pipe < 0)
        return {nullptr, std::string(path) + ": " + std::strerror(errno)};
    struct stat status{};
    // Whoever may write the pipe steers the wheel the program drives.
    if (::fstat(pipe, &status) != 0 || !S_ISFIFO(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(pipe);
        return {nullptr, std::string(path) + ": not a named pipe that only this user owns and may write"};
    }
    return {std::make_unique<VirtualWheelControl>(pipe, wheel), {}};
}

} // namespace platform
