// Signal dispositions and the interrupt flag.
#include "platform/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "platform/files.hpp"

namespace plat {

namespace {

// The one piece of state a signal handler may touch; atomic, as worker
// threads that inflate or deflate ask StopWanted too.
std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Set once, before any thread or child is started.
bool g_pipeIgnoredAtStart = false;

// Set on the main thread, read there when a child is started, and by
// StopWanted on any thread.
std::atomic<bool> g_finishing{false};

// The program notes interrupts (InstallSignalHandlers): the companions'
// file handlers, which end the process, are never installed then.
bool g_noting = false;

bool Ignored(int sig)
{
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// The interrupt signals the program acts on.
sigset_t TakenInterrupts()
{
    sigset_t set;
    (void)sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (!Ignored(sig))
            (void)sigaddset(&set, sig);
    return set;
}

void OnInterrupt(int sig)
{
    if (g_interrupt == 0)
        g_interrupt = sig;
}

// The companions' file beside the archive: what a handler may read of it.
enum : int { kNoFile = 0, kRemoveFile = 1, kHold = 2 };
volatile sig_atomic_t g_fileState = kNoFile;
volatile sig_atomic_t g_deferred = 0; // a signal that came while held
char g_filePath[4096];

void OnInterruptWithFile(int sig)
{
    if (g_fileState == kHold) {
        g_deferred = sig; // acted on when the hold ends
        return;
    }
    if (g_fileState == kRemoveFile)
        (void)unlink(g_filePath);
    // Ends the process as the signal would have, once the handler returns.
    (void)signal(sig, SIG_DFL);
    (void)raise(sig);
}

void InstallFileHandlers()
{
    static bool installed = false;
    if (installed || g_noting)
        return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = OnInterruptWithFile;
    (void)sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        (void)sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    // A signal the caller's parent ignored stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (!Ignored(sig))
            (void)sigaction(sig, &sa, nullptr);
}

// Acts on a signal that came while held, in the state just set.
void RaiseDeferred()
{
    if (g_noting)
        return;
    if (const int sig = g_deferred) {
        g_deferred = 0;
        (void)raise(sig);
    }
}

} // namespace

void HoldInterrupts()
{
    InstallFileHandlers();
    g_fileState = kHold;
}

bool StopWanted()
{
    return g_interrupt != 0 && !g_finishing;
}

void RemoveOnInterrupt(const std::string& path)
{
    InstallFileHandlers();
    if (path.size() < sizeof g_filePath) {
        // Written while the handler does not read it (held, or no file).
        if (g_fileState == kRemoveFile)
            g_fileState = kHold;
        std::memcpy(g_filePath, path.c_str(), path.size() + 1);
        g_fileState = kRemoveFile;
    } else {
        g_fileState = kNoFile; // too long to keep: an interrupt then leaves it
    }
    RaiseDeferred();
}

namespace {

const char* g_oomProgram = "";
int g_oomStatus = 1;
// Memory set aside at the start and given back when memory runs out, so
// that the clean-up can still allocate its paths.
char* g_oomReserve = nullptr;
constexpr std::size_t kOomReserve = std::size_t{1} << 20;
// The directories a run made for itself, removed when memory runs out.
constexpr std::size_t kOomTrees = 4;
char g_oomTrees[kOomTrees][4096];
std::atomic_flag g_oomEnding = ATOMIC_FLAG_INIT;

// The line "PROGRAM: `what`" (`what` ends the line), the clean-up, and the
// end with `status`.
[[noreturn]] void EndWithCleanUp(const char* what, int status)
{
    if (g_oomEnding.test_and_set()) {
        for (;;)
            (void)pause(); // another thread is ending the process
    }
    std::free(g_oomReserve);
    g_oomReserve = nullptr;
    (void)!write(2, g_oomProgram, std::strlen(g_oomProgram));
    (void)!write(2, what, std::strlen(what));
    if (g_fileState == kRemoveFile)
        (void)unlink(g_filePath);
    for (auto& tree : g_oomTrees)
        if (tree[0] != '\0')
            RemoveTree(tree);
    _exit(status);
}

void OnOutOfMemory()
{
    EndWithCleanUp(": out of memory\n", g_oomStatus);
}

} // namespace

void EndCannotGoOn(const std::string& what, int status)
{
    const std::string line = ": " + what + "\n";
    EndWithCleanUp(line.c_str(), status);
}

void EndOnOutOfMemory(const char* program, int status)
{
    g_oomProgram = program;
    g_oomStatus = status;
    if (g_oomReserve == nullptr)
        g_oomReserve = static_cast<char*>(std::malloc(kOomReserve));
    (void)std::set_new_handler(OnOutOfMemory);
}

void RemoveTreeOnOutOfMemory(const std::string& dir)
{
    if (dir.empty() || dir.size() >= sizeof g_oomTrees[0])
        return;
    for (auto& tree : g_oomTrees)
        if (tree[0] == '\0') {
            std::memcpy(tree, dir.c_str(), dir.size() + 1);
            return;
        }
}

void ForgetTreeOnOutOfMemory(const std::string& dir)
{
    for (auto& tree : g_oomTrees)
        if (dir == tree)
            tree[0] = '\0';
}

void ForgetOnInterrupt()
{
    g_fileState = kNoFile;
    RaiseDeferred();
}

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

void DefaultChildSignal()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)sigemptyset(&dfl.sa_mask);
    (void)sigaction(SIGCHLD, &dfl, nullptr);
}

bool TakesInterrupt(int sig)
{
    return !Ignored(sig);
}

bool StartedWithPipeSignalIgnored()
{
    return g_pipeIgnoredAtStart;
}

void InstallSignalHandlers()
{
    g_noting = true;
    g_pipeIgnoredAtStart = Ignored(SIGPIPE);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    (void)sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (TakesInterrupt(sig))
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
    const sigset_t block = TakenInterrupts();
    sigset_t saved;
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

std::string SignalName(int sig)
{
    if (const char* abbrev = sigabbrev_np(sig))
        return std::string("SIG") + abbrev;
    return "signal " + std::to_string(sig);
}

void FinishDespiteInterrupts()
{
    g_finishing = true;
}

bool FinishingDespiteInterrupts()
{
    return g_finishing;
}

} // namespace plat
