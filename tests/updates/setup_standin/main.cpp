// A stand-in for setup on the other side of the installer hand-off, started by the program as
// the installer. It takes exactly the two switches "/KAVROUPDATE=<token>" and
// "/KAVROUPDATEPID=<pid>", opens the three hand-off events trusting only the process of that
// pid, and then behaves as VANTOREL_SETUP_STANDIN_MODE says:
//   ready   (the default) signals ready and waits for proceed or cancel
//   exit    exits at once, before opening anything
//   silent  never signals ready, and waits for proceed or cancel
//   late    signals ready after VANTOREL_SETUP_STANDIN_DELAY_MS (default 2000), then waits
// It writes what it got and how it ended to the file VANTOREL_SETUP_STANDIN_MARKER, whole and at
// once (a reader never sees half of it), as lines "key=value":
//   arguments, token, pid, mode, end (proceed, cancel, exited, parent-gone, timeout,
//   open-failed <event> <errno>, bad-arguments), descriptors (those open at start, in order),
//   endedAtNs (the steady clock just before exit)
// The exit code is 0 for proceed, 1 for any other end, 64 for bad arguments.

#include "platform/event.h"
#include "platform/multi_wait.h"
#include "platform/named_object.h"
#include "platform/process_handle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>

namespace {

constexpr uint32_t kWaitSliceMs = 1000;
constexpr int kPatienceSlices = 120; // gives up after two minutes

std::string environment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The descriptors open in this process, as "0 1 2".
std::string openDescriptors()
{
    std::vector<int> found;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder))
                found.push_back(std::atoi(entry->d_name));
        }
        ::closedir(folder);
    }
    std::sort(found.begin(), found.end());
    std::string text;
    for (const int fd : found)
        text += (text.empty() ? "" : " ") + std::to_string(fd);
    return text;
}

struct Marker
{
    std::string descriptors = openDescriptors();
    std::string arguments;
    std::string token;
    std::string pid;
    std::string mode;

    int end(const std::string& how, int code) const
    {
        const std::string path = environment("VANTOREL_SETUP_STANDIN_MARKER", "");
        if (!path.empty()) {
            const auto endedAt = std::chrono::steady_clock::now().time_since_epoch();
            const std::string text = "arguments=" + arguments + "\ntoken=" + token + "\npid=" + pid + "\nmode=" + mode
                + "\nend=" + how + "\ndescriptors=" + descriptors + "\nendedAtNs="
                + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(endedAt).count()) + "\n";
            const std::string partial = path + ".partial";
            if (std::FILE* file = std::fopen(partial.c_str(), "w")) {
                std::fputs(text.c_str(), file);
                std::fclose(file);
                std::rename(partial.c_str(), path.c_str());
            }
        }
        return code;
    }
};

bool takeSwitch(std::string_view argument, std::string_view name, std::string& value)
{
    if (argument.substr(0, name.size()) != name || argument.size() == name.size())
        return false;
    value = std::string(argument.substr(name.size()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Marker marker;
    marker.mode = environment("VANTOREL_SETUP_STANDIN_MODE", "ready");
    for (int i = 1; i < argc; ++i)
        marker.arguments += (i > 1 ? " " : "") + std::string(argv[i]);
    if (argc != 3 || !takeSwitch(argv[1], "/KAVROUPDATE=", marker.token)
        || !takeSwitch(argv[2], "/KAVROUPDATEPID=", marker.pid))
        return marker.end("bad-arguments", 64);
    if (marker.mode == "exit")
        return marker.end("exited", 1);

    const uint32_t programId = static_cast<uint32_t>(std::strtoul(marker.pid.c_str(), nullptr, 10));
    platform::ObjectTrust trust = platform::ObjectTrust::ownUser();
    if (platform::readProcessMaker(programId, trust.maker) != 0)
        return marker.end("parent-gone", 1);
    platform::ProcessHandle program;
    if (program.open(programId) != 0)
        return marker.end("parent-gone", 1);

    const std::string prefix = "Local\\Vantorel-Update-" + marker.pid + "-" + marker.token + "-";
    platform::Event ready;
    platform::Event proceed;
    platform::Event cancel;
    for (auto [event, suffix] :
         {std::pair{&ready, "ready"}, std::pair{&proceed, "proceed"}, std::pair{&cancel, "cancel"}}) {
        if (const int error = event->openNamed(prefix + suffix, trust); error != 0)
            return marker.end("open-failed " + std::string(suffix) + " " + std::to_string(error), 1);
    }

    if (marker.mode == "late") {
        const int delayMs = std::atoi(environment("VANTOREL_SETUP_STANDIN_DELAY_MS", "2000").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    if (marker.mode == "ready" || marker.mode == "late")
        ready.set();

    const platform::WaitObject objects[] = {platform::WaitObject::event(proceed.handle()),
                                            platform::WaitObject::event(cancel.handle()),
                                            platform::WaitObject::process(program)};
    for (int slice = 0; slice < kPatienceSlices; ++slice) {
        switch (platform::waitForAny(objects, kWaitSliceMs).index) {
        case 0: return marker.end("proceed", 0);
        case 1: return marker.end("cancel", 1);
        case 2: return marker.end("parent-gone", 1);
        default: break;
        }
    }
    return marker.end("timeout", 1);
}
