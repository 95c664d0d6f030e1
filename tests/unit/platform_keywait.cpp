// The key wait on a real terminal (a pseudo-terminal): one key per wait, even
// when the terminal sends several bytes for it, no echo, and the terminal's
// settings as they were afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.hpp"

namespace {

struct KeyCase {
    const char* key; // the bytes a terminal sends for one key
    const char* after; // typed behind it; must be left for the next read
};

// In the child, on the terminal's slave side: one wait, then what is left
// of the input goes to `out`, and "same" or "changed" for the settings.
[[noreturn]] void Child(const char* slave, int out)
{
    int fd = open(slave, O_RDWR | O_NOCTTY);
    if (fd < 0 || dup2(fd, 0) < 0)
        _exit(2);
    termios before{};
    (void)tcgetattr(0, &before);
    plat::WaitKey();
    termios after{};
    (void)tcgetattr(0, &after);
    const bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                      std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
    termios raw = after;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    (void)tcsetattr(0, TCSANOW, &raw);
    char left[64];
    ssize_t n = read(0, left, sizeof left);
    std::string report = std::string(same ? "same:" : "changed:") +
                         std::string(left, n > 0 ? static_cast<std::size_t>(n) : 0);
    (void)tcsetattr(0, TCSANOW, &after);
    (void)!write(out, report.data(), report.size());
    _exit(0);
}

TEST(KeyWait, TakesExactlyOneKeyWithoutEchoAndRestoresTheTerminal)
{
    const KeyCase cases[] = {
        {"q", "x"},        {"\x1b[C", "x"}, // cursor right
        {"\x1b[15~", "y"}, // a function key
        {"\x1bOP", "z"}, // F1 in application mode
        {"\xc3\xa9", "w"}, // one UTF-8 character
    };
    for (const KeyCase& c : cases) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0)
            GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        std::string slave = ptsname(master);
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipefd[0]);
            Child(slave.c_str(), pipefd[1]);
        }
        close(pipefd[1]);
        // Type only once the wait has put the terminal into its key mode, as
        // a person would, so that echo (if any) would show.
        termios t{};
        for (int i = 0; i < 10000; ++i) {
            if (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0)
                break;
            usleep(1000);
        }
        ASSERT_EQ(t.c_lflag & ICANON, 0u) << "the wait never switched the terminal";
        std::string typed = std::string(c.key) + c.after;
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string report;
        char buf[128];
        for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
            report.append(buf, static_cast<std::size_t>(n));
        close(pipefd[0]);
        EXPECT_EQ(report, std::string("same:") + c.after) << "key " << c.key + 1;
        // Nothing typed came back as echo.
        (void)fcntl(master, F_SETFL, O_NONBLOCK);
        ssize_t echoed = read(master, buf, sizeof buf);
        EXPECT_LE(echoed, 0) << "echoed: "
                             << std::string(buf, echoed > 0 ? static_cast<std::size_t>(echoed) : 0);
        close(master);
    }
}

} // namespace
