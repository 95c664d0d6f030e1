// Signal dispositions and the interrupt flag.
#include "platform/signals.hpp"

#include <fcntl.h>
#include <poll.h>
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

namespace {

// ppoll with the interrupt signals blocked up to the call, which unblocks
// them atomically: an interrupt either came before (and is seen here) or
// ends the wait.
int PollUnlessInterrupted(struct pollfd* fds, nfds_t n, const timespec* timeout)
{
    sigset_t block, saved;
    (void)sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        (void)sigaddset(&block, sig);
    (void)sigprocmask(SIG_BLOCK, &block, &saved);
    int r = -1;
    if (g_interrupt == 0) {
        do {
            r = ppoll(fds, n, timeout, &saved);
        } while (r < 0 && errno == EINTR && g_interrupt == 0);
    }
    (void)sigprocmask(SIG_SETMASK, &saved, nullptr);
    return g_interrupt != 0 ? -1 : r;
}

} // namespace

bool WaitReadable(int fd)
{
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    return PollUnlessInterrupted(&p, 1, nullptr) > 0;
}

bool PauseFor(int ms)
{
    const timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    return PollUnlessInterrupted(nullptr, 0, &t) >= 0;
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
