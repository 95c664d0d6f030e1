#include "report/reports_ahead.hpp"

#include <cerrno>
#include <memory>
#include <utility>

#include "packet/message_files.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/handed_writes.hpp"
#include "platform/signals.hpp"
#include "platform/workers.hpp"
#include "report/message_report.hpp"

namespace pkt {

namespace {

struct Writer {
    plat::FilePtr fti, dat;
    std::FILE* out = nullptr;
    std::vector<std::int32_t> numbers;
    bool all = false;
    int err = 0;
    plat::WorkerThreads thread;

    void Run()
    {
        // A console of its own: the run's console is the main thread's. The
        // write calls go to yet another thread, so that the kernel's copy
        // of the listing goes on beside the formatting of the next reports.
        plat::Console con;
        plat::HandedWrites handed;
        if (handed.Open(fileno(out)))
            con.Route(out, &handed);
        {
            HeaderFile headers(fti.get());
            TextFile texts(dat.get());
            FTI_REC r{};
            if (all) {
                for (std::int32_t n = 1; plat::Interrupted() == 0 && headers.Read(n - 1, r); ++n)
                    (void)ListMsg(con, out, n, r, texts);
            } else {
                for (const std::int32_t n : numbers) {
                    if (plat::Interrupted() != 0)
                        break;
                    if (headers.Read(std::int64_t{n} - 1, r))
                        (void)ListMsg(con, out, n, r, texts);
                }
            }
        }
        err = con.Flush(out);
        if (const int late = handed.Close(); err == 0)
            err = late;
        // The last close of a work file that is gone frees it: here, not on
        // the thread that takes the listing back.
        fti.reset();
        dat.reset();
    }
};

bool Distinct(const plat::FileId& id, int fd)
{
    plat::FileId other;
    return !plat::GetOpenFileId(fd, other) || !(other == id);
}

} // namespace

bool ReportsCanGoAhead(Context& ctx)
{
    const Settings& s = ctx.set;
    std::FILE* out = ctx.io.fout;
    if (!s.LIST || s.face.unix || s.PAUSE || !ctx.io.listing || out != ctx.io.listing.get() ||
        !plat::ThreadsAllowed())
        return false;
    plat::FdInfo info;
    plat::FileId id;
    const int fd = fileno(out);
    return plat::StatFd(fd, info) && info.regular && plat::GetOpenFileId(fd, id) &&
           Distinct(id, fileno(stdout)) && Distinct(id, fileno(stderr));
}

bool WriteReportsAhead(Context& ctx, std::vector<std::int32_t> numbers, bool all)
{
    auto w = std::make_shared<Writer>();
    w->fti.reset(ctx.work.Dir().OpenFile(ctx.pk.Name + FTIEXT, "rb"));
    w->dat.reset(ctx.work.Dir().OpenFile(ctx.pk.Name + DATEXT, "rb"));
    if (!w->fti || !w->dat)
        return false;
    // Its owner reads .DAT in windows of its own, as the scan's does.
    (void)std::setvbuf(w->dat.get(), nullptr, _IONBF, 0);
    w->out = ctx.io.fout;
    w->numbers = std::move(numbers);
    w->all = all;
    if (!ctx.io.con.Lend(w->out, [w] {
            w->thread.Join();
            return w->err;
        }))
        return false;
    if (w->thread.Start(1, [w = w.get()](unsigned) { w->Run(); }) == 0)
        w->Run();
    return true;
}

} // namespace pkt
