#include "export/mbox_writer.hpp"

#include <cerrno>
#include <cstring>

#include "platform/canonical.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/sync.hpp"

namespace pkt {

namespace {

bool StartsWithNoCase(std::string_view line, std::string_view prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = line[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

std::string Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

} // namespace

MboxWriter::~MboxWriter()
{
    (void)out_.Reset();
    if (!tmpName_.empty())
        (void)plat::RemoveFile(tmpName_);
}

MboxWriter::OpenResult MboxWriter::Open(const std::string& file, bool append, bool dryRun,
                                        std::string& why)
{
    dryRun_ = dryRun;
    const std::string host = plat::HostPath(file);
    const bool exists = plat::FileExists(host) || plat::IsSymlink(host);
    if (exists && !append)
        return OpenResult::kExists;
    if (exists && !plat::IsRegularOrLinkToRegular(host)) {
        why = "is not an ordinary file";
        return OpenResult::kFailed;
    }
    // Through a link the new file replaces the file the link leads to.
    target_ = exists ? plat::CanonicalPath(host) : host;
    if (target_.empty())
        target_ = host;
    if (!dryRun) {
        // A mailbox is the user's own: 0600, or the old file's mode and owner.
        out_ = plat::CreateBesideFd(target_, 0600, tmpName_);
        if (!out_) {
            why = plat::LastErrorText();
            tmpName_.clear();
            return OpenResult::kFailed;
        }
    }
    if (exists && !CopyOld(target_, why))
        return OpenResult::kFailed;
    return OpenResult::kOpen;
}

bool MboxWriter::CopyOld(const std::string& file, std::string& why)
{
    plat::Fd in = plat::OpenReadFd(file);
    plat::FdInfo old;
    if (!in || !plat::StatFd(in.Get(), old)) {
        why = plat::LastErrorText();
        return false;
    }
    if (out_)
        (void)plat::KeepOwnerAndMode(out_.Get(), old);
    // The Message-IDs of the messages there: a header line of a message
    // (from its "From " line to the first empty line), read line by line
    // as the old bytes are copied.
    std::string line;
    bool inHeader = false, lastBlank = true, wantValue = false;
    auto lineDone = [&]() {
        std::string_view l(line);
        if (!l.empty() && l.back() == '\n')
            l.remove_suffix(1);
        if (lastBlank && l.compare(0, 5, "From ") == 0) {
            inHeader = true;
        } else if (inHeader) {
            if (l.empty() || l == "\r") {
                inHeader = false;
            } else if (wantValue && (l[0] == ' ' || l[0] == '\t')) {
                ids_.insert(Hash128Of(Trimmed(l)));
                wantValue = false;
            } else if (StartsWithNoCase(l, "message-id:")) {
                const std::string id = Trimmed(l.substr(11));
                wantValue = id.empty();
                if (!id.empty())
                    ids_.insert(Hash128Of(id));
            } else {
                wantValue = false;
            }
        }
        lastBlank = l.empty() || l == "\r";
        line.clear();
    };
    std::string buf(std::size_t{1} << 20, '\0');
    for (;;) {
        const std::int64_t got = plat::ReadFd(in.Get(), buf.data(), buf.size());
        if (got < 0) {
            why = plat::LastErrorText();
            return false;
        }
        if (got == 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        if (out_ && !plat::WriteFd(out_.Get(), buf.data(), n)) {
            why = plat::LastErrorText();
            return false;
        }
        written_ += got;
        for (std::size_t i = 0; i < n; ++i) {
            // A header line longer than any header is no Message-ID's.
            if (line.size() < 4096)
                line += buf[i];
            if (buf[i] == '\n')
                lineDone();
        }
    }
    if (!line.empty())
        lineDone();
    // An old file whose last message lacks its closing empty line gets it,
    // so that the next "From " line starts a message.
    if (!lastBlank)
        return Write("\n", why);
    return true;
}

bool MboxWriter::Write(std::string_view bytes, std::string& why)
{
    if (dryRun_ || bytes.empty())
        return true;
    if (!plat::WriteFd(out_.Get(), bytes.data(), bytes.size())) {
        why = plat::LastErrorText();
        return false;
    }
    // The disk gets the file as it grows, so that the sync before the
    // rename has little left to wait for.
    written_ += static_cast<std::int64_t>(bytes.size());
    constexpr std::int64_t kStretch = std::int64_t{16} << 20;
    if (written_ - handedOn_ >= kStretch) {
        plat::StartWriteback(out_.Get(), handedOn_, written_ - handedOn_);
        handedOn_ = written_;
    }
    return true;
}

bool MboxWriter::Finish(std::string& why)
{
    if (dryRun_ || !out_)
        return true;
    if (!plat::SyncFd(out_.Get())) {
        why = plat::LastErrorText();
        return false;
    }
    if (!out_.Reset()) {
        why = plat::LastErrorText();
        return false;
    }
    if (!plat::RenameFile(tmpName_, target_)) {
        why = plat::LastErrorText();
        return false;
    }
    tmpName_.clear();
    // Renamed, but the new name survives a power cut only once its folder
    // is on the disk too.
    if (!plat::SyncDirOf(target_)) {
        why = plat::LastErrorText();
        return false;
    }
    return true;
}

} // namespace pkt
