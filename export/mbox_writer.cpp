#include "export/mbox_writer.hpp"

#include <cerrno>
#include <cstring>

#include "platform/canonical.hpp"
#include "platform/fileio.hpp"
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
    out_.reset();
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
        out_.reset(plat::CreateFileBeside(target_, tmpName_));
        if (!out_) {
            why = plat::LastErrorText();
            tmpName_.clear();
            return OpenResult::kFailed;
        }
        if (exists)
            (void)plat::CopyPermissions(target_, out_.get());
    }
    if (exists && !CopyOld(target_, why))
        return OpenResult::kFailed;
    return OpenResult::kOpen;
}

bool MboxWriter::CopyOld(const std::string& file, std::string& why)
{
    plat::FilePtr in{plat::OpenHostFile(file, "rb")};
    if (!in) {
        why = plat::LastErrorText();
        return false;
    }
    // The Message-IDs of the messages there: a header line of a message
    // (from its "From " line to the first empty line), read line by line
    // as the old bytes are copied.
    std::string line;
    bool inHeader = false, lastBlank = true, wantValue = false;
    char buf[1 << 16];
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
    for (;;) {
        const std::size_t got = std::fread(buf, 1, sizeof buf, in.get());
        if (got == 0)
            break;
        if (out_ && std::fwrite(buf, 1, got, out_.get()) != got) {
            why = plat::LastErrorText();
            return false;
        }
        for (std::size_t i = 0; i < got; ++i) {
            // A header line longer than any header is no Message-ID's.
            if (line.size() < 4096)
                line += buf[i];
            if (buf[i] == '\n')
                lineDone();
        }
    }
    if (!line.empty())
        lineDone();
    if (std::ferror(in.get()) != 0) {
        why = plat::LastErrorText();
        return false;
    }
    // An old file whose last message lacks its closing empty line gets it,
    // so that the next "From " line starts a message.
    if (out_ && !lastBlank && std::fputc('\n', out_.get()) == EOF) {
        why = plat::LastErrorText();
        return false;
    }
    return true;
}

bool MboxWriter::Add(const std::string& id, const std::string& bytes, std::string& why)
{
    ids_.insert(Hash128Of(id));
    if (dryRun_)
        return true;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_.get()) != bytes.size()) {
        why = plat::LastErrorText();
        return false;
    }
    return true;
}

bool MboxWriter::Finish(std::string& why)
{
    if (dryRun_ || !out_)
        return true;
    std::FILE* f = out_.release();
    const bool synced = plat::SyncFile(f);
    if (!synced)
        why = plat::LastErrorText();
    const bool closed = std::fclose(f) == 0;
    if (synced && !closed)
        why = plat::LastErrorText();
    if (!synced || !closed)
        return false;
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
