// Another process of the same user, for the setup-close tests.
//   vantorel_named_event_peer set <name>    sets the event; the exit code is the errno (0 = set)
//   vantorel_named_event_peer hold <name>   creates the event, prints "created <errno>" and
//                                           keeps it until its stdin closes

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
    if (std::strcmp(argv[1], "hold") != 0)
        return 64;
    platform::PrivateNamedEvent event;
    std::printf("created %d\n", event.create(argv[2]));
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
