/*
 * Keeps the tag-line file intact while lines are added, by moving the open stream from the file to
 * a copy beside it. The state lives in ctx.io: the stream, the copy's name, the file it is to
 * replace and the size before the harvest. A failure removes the copy and sets a flag that makes
 * DedupTagFile return at once.
 */
#include "tagline/tag_file.hpp"

#include "platform/canonical.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/sync.hpp"

namespace pkt {

void TagFileFailed(Context& ctx, const std::string& why)
{
    ctx.io.ftag.reset();
    if (!ctx.io.ftagNew.empty())
        (void)plat::RemoveFile(ctx.io.ftagNew);
    ctx.io.ftagNew.clear();
    ctx.io.ftagFailed = true;
    SayTagFileFailed(ctx, ctx.io.ftagName, why);
}

void SayTagFileFailed(Context& ctx, const std::string& name, const std::string& why)
{
    if (ctx.set.face.unix)
        ctx.io.con.Print(stderr, "pktsift: %s: %s; the file was left as it was\n", name.c_str(),
                         why.c_str());
    else
        ctx.io.con.Print(stderr, "Error Write %s: %s, file left as it was\n", name.c_str(),
                         why.c_str());
    ctx.Fail(kExitWrite);
}

// Unlike TagFileFailed, this prints nothing and leaves the failure flag and exit status alone.
void DropTagCopy(Context& ctx)
{
    ctx.io.ftag.reset();
    if (!ctx.io.ftagNew.empty())
        (void)plat::RemoveFile(ctx.io.ftagNew);
    ctx.io.ftagNew.clear();
}

void BeginTagFile(Context& ctx)
{
    if (!ctx.io.ftag)
        return;
    bool notRegular = false;
    // The old stream is replaced only when the reopening works; otherwise it stays in use.
    if (plat::FilePtr again{plat::OpenRegularForAppend(ctx.io.ftagName, notRegular)})
        ctx.io.ftag = std::move(again);
}

bool MakeTagCopy(Context& ctx)
{
    plat::FilePtr old = std::move(ctx.io.ftag);
    const std::string host = plat::HostPath(ctx.io.ftagName);
    // Through a link the copy replaces the file the link leads to.
    ctx.io.ftagTarget = plat::CanonicalPath(host);
    if (ctx.io.ftagTarget.empty())
        ctx.io.ftagTarget = host;
    std::string tmp;
    plat::FilePtr made{plat::CreateFileBeside(ctx.io.ftagTarget, tmp)};
    if (!made) {
        TagFileFailed(ctx, plat::LastErrorText());
        return false;
    }
    // Recorded before anything is copied, so that TagFileFailed can remove a half-written copy.
    ctx.io.ftagNew = tmp;
    (void)plat::CopyPermissions(ctx.io.ftagTarget, made.get());
    made.reset();
    // Read and written: the harvest looks at the last byte before its first
    // line.
    plat::FilePtr copy{plat::OpenHostFile(tmp, "r+b")};
    if (!copy) {
        TagFileFailed(ctx, plat::LastErrorText());
        return false;
    }
    char buf[65536];
    std::int64_t size = 0;
    (void)std::fseek(old.get(), 0, SEEK_SET);
    for (;;) {
        const std::size_t got = std::fread(buf, 1, sizeof buf, old.get());
        if (got == 0)
            break;
        if (std::fwrite(buf, 1, got, copy.get()) != got) {
            TagFileFailed(ctx, plat::LastErrorText());
            return false;
        }
        size += static_cast<std::int64_t>(got);
    }
    // A zero from fread means end or error, so ferror must tell them apart; the flush brings out
    // write errors still held in the buffer.
    if (std::ferror(old.get()) != 0 || std::fflush(copy.get()) != 0) {
        TagFileFailed(ctx, plat::LastErrorText());
        return false;
    }
    // With 1000 bytes copied, harvested lines start at offset 1000, which CommitTagFile passes on
    // as the first fresh offset.
    ctx.io.ftagOldSize = size;
    ctx.io.ftag = std::move(copy);
    return true;
}

} // namespace pkt
