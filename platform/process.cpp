// Child programs and the program's own location.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

// Waits for `pid` with the signals of `wanted` blocked; false when waitpid
// fails for a reason other than the child not having ended yet.
bool WaitChild(pid_t pid, const sigset_t& wanted, int& ws)
{
    for (;;) {
        const pid_t r = waitpid(pid, &ws, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        siginfo_t info{};
        const int sig = sigwaitinfo(&wanted, &info);
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            NoteInterrupt(sig);
            (void)kill(pid, sig);
        }
    }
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
         int* status, bool quiet, const std::string* dir = nullptr, std::string* capture = nullptr)
{
    std::string path;
    int err = 0;
    if (!FindProgram(HostPath(program), path, err)) {
        errText = std::strerror(err);
        return false;
    }
    if (dir != nullptr && !path.empty() && path[0] != '/')
        path = AbsolutePath(path);
    std::vector<std::string> argvStore;
    argvStore.reserve(args.size() + 1);
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_t* use = nullptr;
    int out[2] = {-1, -1};
    if (capture != nullptr) {
        if (pipe2(out, O_CLOEXEC) != 0) {
            errText = std::strerror(errno);
            return false;
        }
        (void)posix_spawn_file_actions_init(&actions);
        (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        (void)posix_spawn_file_actions_adddup2(&actions, out[1], 1);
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
    // on until it has ended. The child starts with the signal mask and
    // SIGPIPE's disposition the run itself started with.
    sigset_t wanted, saved;
    (void)sigemptyset(&wanted);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        (void)sigaddset(&wanted, sig);
    (void)sigprocmask(SIG_BLOCK, &wanted, &saved);
    posix_spawnattr_t attr;
    (void)posix_spawnattr_init(&attr);
    sigset_t deflt;
    (void)sigemptyset(&deflt);
    (void)sigaddset(&deflt, SIGPIPE);
    (void)posix_spawnattr_setsigdefault(&attr, &deflt);
    (void)posix_spawnattr_setsigmask(&attr, &saved);
    (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), use, &attr, argv.data(), environ);
    (void)posix_spawnattr_destroy(&attr);
    if (use != nullptr)
        (void)posix_spawn_file_actions_destroy(use);
    if (out[1] >= 0)
        (void)close(out[1]);
    if (rc != 0) {
        if (out[0] >= 0)
            (void)close(out[0]);
        (void)sigprocmask(SIG_SETMASK, &saved, nullptr);
        errText = std::strerror(rc);
        return false;
    }
    if (capture != nullptr) {
        constexpr std::size_t kCaptureLimit = std::size_t{64} << 20;
        ReadAll(out[0], *capture, kCaptureLimit);
        (void)close(out[0]);
    }
    int ws = 0;
    const bool ended = WaitChild(pid, wanted, ws);
    (void)sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (!ended) {
        errText = std::strerror(errno);
        return false;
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

bool RunProgramQuiet(const std::string& program, const std::vector<std::string>& args,
                     std::string& errText, int* status)
{
    return Run(program, args, errText, status, true);
}

bool RunProgramQuietIn(const std::string& dir, const std::string& program,
                       const std::vector<std::string>& args, std::string& errText, int* status)
{
    // The program is found before the child changes directory, so a
    // relative PATH entry still means what it meant here.
    return Run(program, args, errText, status, true, &dir);
}

} // namespace plat
