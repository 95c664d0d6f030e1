// Signal dispositions and the interrupt flag.
#include "platform/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace plat {

namespace {

// The one piece of state a signal handler may touch.
volatile sig_atomic_t g_interrupt = 0;

void OnInterrupt(int sig)
{
    if (g_interrupt == 0)
        g_interrupt = sig;
}

} // namespace

void EnsureStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() returns the lowest free descriptor, which is this one.
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd) {
            (void)dup2(got, fd);
            (void)close(got);
        }
    }
}

void InstallSignalHandlers()
{
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    (void)sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        (void)sigaction(sig, &sa, nullptr);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    (void)sigemptyset(&ign.sa_mask);
    (void)sigaction(SIGPIPE, &ign, nullptr);
    (void)sigaction(SIGXFSZ, &ign, nullptr);
}

int Interrupted()
{
    return g_interrupt;
}

void NoteInterrupt(int sig)
{
    OnInterrupt(sig);
}

} // namespace plat
