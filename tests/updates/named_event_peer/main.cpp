// Another process of the same user, for the setup-close and hand-off tests.
//   vantorel_named_event_peer set <name>          sets the event; the exit code is the errno (0 = set)
//   vantorel_named_event_peer hold <name>         creates the event, prints "created <errno>" and
//                                                 keeps it until its stdin closes
//   vantorel_named_event_peer hold-shared <name>  the same with a shared-memory event (event.h)

#include "platform/event.h"
#include "platform/private_named_event.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 64;
    if (std::strcmp(argv[1], "set") == 0)
        return platform::PrivateNamedEvent::set(argv[2]);
    platform::PrivateNamedEvent event;
    platform::Event sharedEvent;
    if (std::strcmp(argv[1], "hold") == 0)
        std::printf("created %d\n", event.create(argv[2]));
    else if (std::strcmp(argv[1], "hold-shared") == 0)
        std::printf("created %d\n", sharedEvent.createNamed(argv[2], true, false));
    else
        return 64;
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    if (sharedEvent.isStillNamed())
        platform::Event::unlinkNamed(argv[2]);
    return 0;
}
