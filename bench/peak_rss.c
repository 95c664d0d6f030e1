/* Preloaded into the benchmarked pktsift runs: at exit, each process appends
 * its own peak resident set size to the file named by PKTSIFT_PEAK_LOG.
 * /usr/bin/time reports the largest process of the whole tree (pktsift and
 * the archivers it starts); this tells pktsift's own figure apart. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void field(const char* status, const char* key, char* out, size_t n)
{
    const char* p = strstr(status, key);
    out[0] = '\0';
    if (p == NULL)
        return;
    p += strlen(key);
    while (*p == ' ' || *p == '\t')
        ++p;
    size_t i = 0;
    while (p[i] != '\0' && p[i] != '\n' && i + 1 < n) {
        out[i] = p[i];
        ++i;
    }
    out[i] = '\0';
}

__attribute__((destructor)) static void report_peak(void)
{
    const char* log = getenv("PKTSIFT_PEAK_LOG");
    if (log == NULL || log[0] == '\0')
        return;
    char status[8192];
    int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0)
        return;
    ssize_t got = read(fd, status, sizeof status - 1);
    close(fd);
    if (got <= 0)
        return;
    status[got] = '\0';
    char name[64], hwm[64], line[160];
    field(status, "Name:", name, sizeof name);
    field(status, "VmHWM:", hwm, sizeof hwm);
    int len = snprintf(line, sizeof line, "%s\t%s\n", name, hwm);
    int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0)
        return;
    if (len > 0)
        (void)!write(out, line, (size_t)len);
    close(out);
}
