// Child programs and the program's own location.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>

#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"

extern char** environ;

namespace plat {

namespace {

// errno-style reason why `path` cannot be started, 0 when it can.
int Runnable(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EACCES;
    return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

// PATH first, as a shell would search it; then the companion directory of an
// installed pktsift (PREFIX/libexec/pktsift); then the build tree, where the
// companions sit next to pktsift. A name with a "/" is used as it is.
// The companion directory of an installed pktsift (PREFIX/libexec/pktsift),
// then its own directory (the build tree, where the companions sit beside
// it).
std::vector<std::string> CompanionDirs()
{
    const std::string self = ExecutableDir();
    return {self + "../" PKTSIFT_LIBEXEC_REL "/", self};
}

bool FindProgram(const std::string& name, std::string& found, int& err)
{
    if (name.find('/') != std::string::npos) {
        found = name;
        err = Runnable(name);
        return err == 0;
    }
    err = ENOENT;
    std::vector<std::string> candidates;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    for (;;) {
        std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        candidates.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name);
        if (colon == std::string_view::npos)
            break;
        dirs.remove_prefix(colon + 1);
    }
    for (const std::string& dir : CompanionDirs())
        candidates.push_back(dir + name);
    for (const std::string& c : candidates) {
        int e = Runnable(c);
        if (e == 0) {
            found = c;
            return true;
        }
        // A found file that cannot be run says more than "not found".
        if (e != ENOENT && e != ENOTDIR)
            err = e;
    }
    return false;
}

// "/opt/x/bin/../libexec/pktsift" as "/opt/x/libexec/pktsift", for a folder
// that does not exist (so that realpath cannot say).
std::string WithoutDotDot(const std::string& absolute)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= absolute.size()) {
        std::size_t slash = absolute.find('/', from);
        if (slash == std::string::npos)
            slash = absolute.size();
        const std::string part = absolute.substr(from, slash - from);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? std::string("/") : out;
}

} // namespace

std::string ProgramSearchText(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return "at the path given";
    const char* path = std::getenv("PATH");
    std::string text =
        std::string("on PATH (") + (path != nullptr ? path : "/bin:/usr/bin") + "), then in ";
    const std::vector<std::string> dirs = CompanionDirs();
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        std::string shown = AbsolutePath(dirs[i]);
        // "bin/../libexec" reads better as the folder it is, where there is one.
        char* real = ::realpath(shown.c_str(), nullptr);
        if (real != nullptr) {
            shown = real;
            std::free(real);
        } else {
            shown = WithoutDotDot(shown);
        }
        while (shown.size() > 1 && shown.back() == '/')
            shown.pop_back();
        text += (i == 0 ? "" : " and ") + shown;
    }
    return text;
}

std::string ExecutableDir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return "./";
    std::string exe(buf, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return exe.substr(0, slash + 1);
}

namespace {

// The interrupt signals the run acts on and SIGCHLD, blocked while a child
// is waited for and taken with sigwaitinfo. One that the run was started
// with ignored is left out: blocked, it would be queued and taken all the
// same.
sigset_t ChildSignals()
{
    sigset_t wanted;
    (void)sigemptyset(&wanted);
    (void)sigaddset(&wanted, SIGCHLD);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (TakesInterrupt(sig))
            (void)sigaddset(&wanted, sig);
    return wanted;
}

// Waits for `pid` with the signals of `wanted` blocked; an interrupt is
// noted and handed on by `handOn`. False when waitpid fails for a reason
// other than the child not having ended yet.
bool WaitChild(pid_t pid, const sigset_t& wanted, int& ws, const std::function<void(int)>& handOn,
               struct rusage* usage = nullptr)
{
    for (;;) {
        const pid_t r = wait4(pid, &ws, WNOHANG, usage);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        siginfo_t info{};
        const int sig = sigwaitinfo(&wanted, &info);
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            NoteInterrupt(sig);
            handOn(sig);
        }
    }
}

// The program found, and its argument vector (argv[0] the name as given).
struct Argv {
    std::string path;
    std::vector<std::string> store;
    std::vector<char*> argv;
};

bool MakeArgv(const std::string& program, const std::vector<std::string>& args,
              const std::string* dir, Argv& a, std::string& errText)
{
    int err = 0;
    if (!FindProgram(HostPath(program), a.path, err)) {
        errText = std::strerror(err);
        return false;
    }
    if (dir != nullptr && !a.path.empty() && a.path[0] != '/')
        a.path = AbsolutePath(a.path);
    a.store.reserve(args.size() + 1);
    a.store.push_back(program);
    a.store.insert(a.store.end(), args.begin(), args.end());
    for (std::string& s : a.store)
        a.argv.push_back(s.data());
    a.argv.push_back(nullptr);
    return true;
}

// The entry SetChildEnvironment gave ("" for none).
std::string g_childEntry;

// The environment a child gets: ours, with g_childEntry in place of any
// entry of its name.
std::vector<char*> ChildEnvironment()
{
    std::vector<char*> env;
    const std::size_t eq = g_childEntry.find('=');
    for (char** e = environ; *e != nullptr; ++e)
        if (g_childEntry.empty() || std::strncmp(*e, g_childEntry.c_str(), eq + 1) != 0)
            env.push_back(*e);
    if (!g_childEntry.empty())
        env.push_back(g_childEntry.data());
    env.push_back(nullptr);
    return env;
}

// Spawns with the signals of `wanted` blocked here from now on (`saved`
// gets the mask from before); the child starts with that mask and the
// SIGPIPE disposition the run itself started with (it ignores SIGPIPE only
// for itself). `shielded` tells whether the child starts with the interrupt
// signals ignored (FinishDespiteInterrupts): it is then never handed one.
// The actions, when given, are destroyed.
int Spawn(pid_t& pid, const Argv& a, posix_spawn_file_actions_t* actions, const sigset_t& wanted,
          sigset_t& saved, bool& shielded)
{
    (void)sigprocmask(SIG_BLOCK, &wanted, &saved);
    // An ignored signal is what exec hands on; the run's own handlers are
    // put back once the child is started. Ignoring drops one that waits
    // blocked, so such a one is noted first.
    shielded = FinishingDespiteInterrupts();
    struct Kept {
        int sig;
        struct sigaction action;
    };
    Kept kept[3];
    int nKept = 0;
    if (shielded) {
        sigset_t pending;
        if (sigpending(&pending) != 0)
            (void)sigemptyset(&pending);
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        (void)sigemptyset(&ign.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            if (!TakesInterrupt(sig))
                continue;
            if (sigismember(&pending, sig) == 1)
                NoteInterrupt(sig);
            if (sigaction(sig, &ign, &kept[nKept].action) == 0)
                kept[nKept++].sig = sig;
        }
    }
    posix_spawnattr_t attr;
    (void)posix_spawnattr_init(&attr);
    sigset_t deflt;
    (void)sigemptyset(&deflt);
    if (!StartedWithPipeSignalIgnored())
        (void)sigaddset(&deflt, SIGPIPE);
    (void)posix_spawnattr_setsigdefault(&attr, &deflt);
    (void)posix_spawnattr_setsigmask(&attr, &saved);
    (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> env = ChildEnvironment();
    const int rc = posix_spawn(&pid, a.path.c_str(), actions, &attr, a.argv.data(), env.data());
    for (int i = 0; i < nKept; ++i)
        (void)sigaction(kept[i].sig, &kept[i].action, nullptr);
    (void)posix_spawnattr_destroy(&attr);
    if (actions != nullptr)
        (void)posix_spawn_file_actions_destroy(actions);
    return rc;
}

// Whether standard output and error are open on one file; `o` and `e` get
// their stat.
bool OneFile(struct stat& o, struct stat& e)
{
    return fstat(1, &o) == 0 && fstat(2, &e) == 0 && o.st_dev == e.st_dev && o.st_ino == e.st_ino;
}

// Reads the child's output until the pipe closes, keeping at most `limit`
// bytes; the rest is read and dropped, so the child never blocks on it.
void ReadAll(int fd, std::string& out, std::size_t limit)
{
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const std::size_t room = limit > out.size() ? limit - out.size() : 0;
        out.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
}

bool Run(const std::string& program, const std::vector<std::string>& args, std::string& errText,
         int* status, bool quiet, const std::string* dir = nullptr, std::string* capture = nullptr,
         CpuLimit* cpu = nullptr, int captureFd = 1)
{
    Argv a;
    if (!MakeArgv(program, args, dir, a, errText))
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_t* use = nullptr;
    int out[2] = {-1, -1};
    // Standard error goes into a memory file read after the end, so that the
    // wait (which hands interrupts on) is not held up by a read.
    const bool later = capture != nullptr && captureFd == 2;
    if (later) {
        out[0] = memfd_create("pktsift-errors", MFD_CLOEXEC);
        out[1] = out[0] < 0 ? -1 : dup(out[0]);
        if (out[1] < 0) {
            errText = std::strerror(errno);
            if (out[0] >= 0)
                (void)close(out[0]);
            return false;
        }
        (void)fcntl(out[1], F_SETFD, FD_CLOEXEC);
        (void)posix_spawn_file_actions_init(&actions);
        (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        (void)posix_spawn_file_actions_adddup2(&actions, out[1], captureFd);
        use = &actions;
    } else if (capture != nullptr) {
        if (pipe2(out, O_CLOEXEC) != 0) {
            errText = std::strerror(errno);
            return false;
        }
        (void)posix_spawn_file_actions_init(&actions);
        (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        (void)posix_spawn_file_actions_adddup2(&actions, out[1], captureFd);
        if (quiet)
            (void)posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        use = &actions;
    } else if (quiet) {
        (void)posix_spawn_file_actions_init(&actions);
        (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        (void)posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        (void)posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (dir != nullptr)
            (void)posix_spawn_file_actions_addchdir_np(&actions, dir->c_str());
        use = &actions;
    }
    // The interrupt signals and SIGCHLD are blocked while the child runs and
    // taken with sigwaitinfo: an interrupt is noted and handed on to the
    // child, so that it ends before it replaces anything, and the wait goes
    // on until it has ended.
    const sigset_t wanted = ChildSignals();
    sigset_t saved;
    pid_t pid = 0;
    bool shielded = false;
    const int rc = Spawn(pid, a, use, wanted, saved, shielded);
    if (out[1] >= 0)
        (void)close(out[1]);
    if (rc != 0) {
        if (out[0] >= 0)
            (void)close(out[0]);
        (void)sigprocmask(SIG_SETMASK, &saved, nullptr);
        errText = std::strerror(rc);
        return false;
    }
    if (cpu != nullptr && cpu->seconds > 0) {
        // SIGXCPU at the limit, SIGKILL a little later should it be caught.
        const rlim_t limit = static_cast<rlim_t>(cpu->seconds);
        const struct rlimit rl = {limit, limit + 2};
        (void)prlimit(pid, RLIMIT_CPU, &rl, nullptr);
    }
    constexpr std::size_t kCaptureLimit = std::size_t{64} << 20;
    if (capture != nullptr && !later) {
        ReadAll(out[0], *capture, kCaptureLimit);
        (void)close(out[0]);
    }
    int ws = 0;
    struct rusage usage {};
    const bool ended = WaitChild(
        pid, wanted, ws,
        [pid, shielded](int sig) {
            if (!shielded)
                (void)kill(pid, sig);
        },
        &usage);
    (void)sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (later) {
        (void)lseek(out[0], 0, SEEK_SET);
        ReadAll(out[0], *capture, kCaptureLimit);
        (void)close(out[0]);
    }
    if (!ended) {
        errText = std::strerror(errno);
        return false;
    }
    if (cpu != nullptr && cpu->seconds > 0 && WIFSIGNALED(ws)) {
        // The kernel checks the limit against the processor time it samples
        // at each clock tick, which on a busy machine runs some per cent
        // ahead of the exact time that wait4 reports: the child's SIGXCPU
        // itself is the sign. SIGKILL at the hard limit comes two seconds
        // later, when even the exact time is past the soft one.
        const double used =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        cpu->exceeded = WTERMSIG(ws) == SIGXCPU ||
                        (WTERMSIG(ws) == SIGKILL && used >= static_cast<double>(cpu->seconds));
    }
    if (status != nullptr)
        *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return true;
}

} // namespace

bool RunProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& errText, int* status)
{
    return Run(program, args, errText, status, false);
}

bool RunProgramCapture(const std::string& program, const std::vector<std::string>& args,
                       std::string& out, std::string& errText, int* status)
{
    out.clear();
    return Run(program, args, errText, status, false, nullptr, &out);
}

bool RunProgramCaptureQuiet(const std::string& program, const std::vector<std::string>& args,
                            std::string& out, std::string& errText, int* status)
{
    out.clear();
    return Run(program, args, errText, status, true, nullptr, &out);
}

bool RunProgramCaptureError(const std::string& program, const std::vector<std::string>& args,
                            std::string& err, std::string& errText, int* status)
{
    err.clear();
    return Run(program, args, errText, status, false, nullptr, &err, nullptr, 2);
}

bool RunProgramQuiet(const std::string& program, const std::vector<std::string>& args,
                     std::string& errText, int* status)
{
    return Run(program, args, errText, status, true);
}

StartedProgram& StartedProgram::operator=(StartedProgram&& o) noexcept
{
    if (this != &o) {
        Release();
        pid_ = std::exchange(o.pid_, -1);
        told_ = std::exchange(o.told_, 0);
        shielded_ = std::exchange(o.shielded_, false);
        heldOut_ = std::exchange(o.heldOut_, -1);
        heldErr_ = std::exchange(o.heldErr_, -1);
    }
    return *this;
}

StartedProgram::~StartedProgram()
{
    Release();
}

void StartedProgram::Release()
{
    std::string ignored;
    if (Running())
        (void)Wait(ignored);
    CloseHeld();
}

void StartedProgram::HandOn(int sig)
{
    if (Running() && !shielded_) {
        (void)kill(pid_, sig);
        told_ = sig;
    }
}

bool StartedProgram::Wait(std::string& errText, int* status, StartedProgram* also)
{
    if (!Running()) {
        errText = std::strerror(ECHILD);
        return false;
    }
    const sigset_t wanted = ChildSignals();
    sigset_t saved;
    (void)sigprocmask(SIG_BLOCK, &wanted, &saved);
    // An interrupt that came while the run went on beside the child.
    if (const int sig = Interrupted(); sig != 0 && told_ != sig) {
        HandOn(sig);
        if (also != nullptr && also->told_ != sig)
            also->HandOn(sig);
    }
    int ws = 0;
    const bool ended = WaitChild(pid_, wanted, ws, [this, also](int sig) {
        HandOn(sig);
        if (also != nullptr)
            also->HandOn(sig);
    });
    const int e = errno;
    (void)sigprocmask(SIG_SETMASK, &saved, nullptr);
    pid_ = -1;
    if (!ended) {
        errText = std::strerror(e);
        return false;
    }
    if (status != nullptr)
        *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return true;
}

void StartedProgram::WriteHeldOutput()
{
    for (const auto& [held, to] : {std::pair{heldOut_, 1}, std::pair{heldErr_, 2}}) {
        if (held < 0 || (to == 2 && held == heldOut_))
            continue;
        char buf[1 << 16];
        for (std::int64_t at = 0;;) {
            const std::int64_t n = ReadAtFd(held, at, buf, sizeof buf);
            if (n <= 0 || !WriteFd(to, buf, static_cast<std::size_t>(n)))
                break;
            at += n;
        }
    }
    CloseHeld();
}

void StartedProgram::CloseHeld()
{
    if (heldErr_ >= 0 && heldErr_ != heldOut_)
        (void)close(heldErr_);
    if (heldOut_ >= 0)
        (void)close(heldOut_);
    heldOut_ = heldErr_ = -1;
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  std::string& errText, StartedProgram& child, bool holdOutput)
{
    Argv a;
    if (!MakeArgv(program, args, nullptr, a, errText))
        return false;
    int out = -1, err = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_t* use = nullptr;
    if (holdOutput) {
        struct stat o {
        }, e{};
        const bool one = OneFile(o, e);
        out = memfd_create("pktsift-held-output", MFD_CLOEXEC);
        err = one || out < 0 ? out : memfd_create("pktsift-held-errors", MFD_CLOEXEC);
        if (out < 0 || err < 0) {
            errText = std::strerror(errno);
            if (out >= 0)
                (void)close(out);
            return false;
        }
        (void)posix_spawn_file_actions_init(&actions);
        (void)posix_spawn_file_actions_adddup2(&actions, out, 1);
        (void)posix_spawn_file_actions_adddup2(&actions, err, 2);
        use = &actions;
    }
    sigset_t saved;
    pid_t pid = 0;
    bool shielded = false;
    const int rc = Spawn(pid, a, use, ChildSignals(), saved, shielded);
    (void)sigprocmask(SIG_SETMASK, &saved, nullptr); // the run goes on beside it
    child = StartedProgram();
    if (rc != 0) {
        if (err >= 0 && err != out)
            (void)close(err);
        if (out >= 0)
            (void)close(out);
        errText = std::strerror(rc);
        return false;
    }
    child.pid_ = pid;
    child.shielded_ = shielded;
    child.heldOut_ = out;
    child.heldErr_ = err;
    return true;
}

bool OutputCanBeHeld()
{
    struct stat o {
    }, e{};
    if (fstat(1, &o) != 0 || fstat(2, &e) != 0 || isatty(1) == 1 || isatty(2) == 1)
        return false;
    if (!OneFile(o, e) || !S_ISREG(o.st_mode))
        return true;
    // One ordinary file through two descriptions (two offsets): the bytes
    // of one stream would land elsewhere through the other.
    const pid_t self = getpid();
    return syscall(SYS_kcmp, self, self, KCMP_FILE, 1, 2) == 0;
}

bool RunProgramQuietIn(const std::string& dir, const std::string& program,
                       const std::vector<std::string>& args, std::string& errText, int* status,
                       CpuLimit* cpu)
{
    // The program is found before the child changes directory, so a
    // relative PATH entry still means what it meant here.
    return Run(program, args, errText, status, true, &dir, nullptr, cpu);
}

void PinTimeZone()
{
    if (std::getenv("TZ") == nullptr)
        (void)setenv("TZ", ":/etc/localtime", 0);
}

void SetChildEnvironment(const std::string& entry)
{
    g_childEntry = entry;
}

std::string ChildEnvironmentValue(std::string_view name)
{
    if (g_childEntry.size() > name.size() && g_childEntry.compare(0, name.size(), name) == 0 &&
        g_childEntry[name.size()] == '=')
        return g_childEntry.substr(name.size() + 1);
    return std::string();
}

} // namespace plat
