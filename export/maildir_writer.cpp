/*
 * Stores rendered messages as single files in a Maildir tree and skips those it already holds.
 * Open collects the hashes found in the file names of new/ and cur/, Add checks a message against
 * them and writes it into tmp/, and Flush moves the waiting files to their final names. Open must
 * succeed before Add, and a message is in its place only after a Flush; what still waits when the
 * writer is destroyed is deleted. The set of hashes covers the whole tree, so a message is stored
 * once even if it turns up for two folders.
 */
#include "export/maildir_writer.hpp"

#include <cerrno>
#include <cstring>

#include "export/mail_headers.hpp"
#include "platform/mail_dirs.hpp"

namespace pkt {

namespace {

// Marks the files Learn may count. With another prefix the messages already in a tree would no
// longer be recognised and would be written again.
constexpr std::string_view kPrefix = "pktsift.";

// The hash in a message file's name ("pktsift.HASH" or "pktsift.HASH:2,S");
// false for a name of another program's.
bool HashOfName(std::string_view name, Hash128& h)
{
    if (name.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    name.remove_prefix(kPrefix.size());
    // Cutting at the colon leaves out the flags, so a message stays known after a mail client has
    // changed them.
    return Hash128FromHex(name.substr(0, name.find(':')), h);
}

} // namespace

std::string MaildirName(const std::string& id)
{
    std::string name(kPrefix);
    name += Hash128Hex(id);
    return name;
}

MaildirWriter::~MaildirWriter()
{
    // The folders' descriptors are still open here, because members are destroyed only after this
    // body has run.
    for (const Pending& w : waiting_)
        (void)plat::RemoveAt(w.folder->tmp.Get(), w.tmpName);
}

std::string MaildirWriter::FolderOf(const std::string& tag)
{
    // Maildir++ reads a dot inside as a level of folders (FIDO.GER under
    // FIDO), which mail clients show as such; a name that could climb out
    // ("..") or hide cannot come of it.
    std::string name;
    for (char c : tag) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        char use = ok ? c : '_';
        // A dot at the start or after another dot would make an empty folder level: "A..B" becomes
        // ".A._B", and an empty tag becomes "._".
        if (use == '.' && (name.empty() || name.back() == '.'))
            use = '_';
        name += use;
    }
    while (!name.empty() && name.back() == '.')
        name.back() = '_';
    std::string folder = ".";
    folder += name.empty() ? std::string("_") : name;
    return folder;
}

bool MaildirWriter::Learn(int dir)
{
    // tmp/ is left out, since a file there is not yet a delivered message.
    for (const char* sub : {"new", "cur"}) {
        std::string why;
        plat::Fd d = plat::OpenOrMakeFolderAt(dir, sub, false, why);
        if (!d)
            continue;
        std::vector<std::string> names;
        if (!plat::NamesAt(d.Get(), names))
            return false;
        Hash128 h;
        for (const std::string& n : names)
            if (HashOfName(n, h))
                names_.insert(h);
    }
    return true;
}

bool MaildirWriter::Open(const std::string& dir, bool dryRun, std::string& why)
{
    dryRun_ = dryRun;
    root_ = plat::OpenOrMakeFolder(dir, !dryRun, why);
    // root_ stays unset after a dry run's early return, so nothing past this point may use it in a
    // dry run without a check.
    if (!root_) {
        // A dry run over a Maildir still to be made: nothing is there yet.
        if (dryRun && errno == ENOENT) {
            why.clear();
            return true;
        }
        return false;
    }
    if (!dryRun)
        for (const char* sub : {"tmp", "new", "cur"}) {
            plat::Fd d = plat::OpenOrMakeFolderAt(root_.Get(), sub, true, why);
            if (!d) {
                why = std::string(sub) + " " + why;
                return false;
            }
        }
    (void)Learn(root_.Get());
    std::vector<std::string> names;
    if (!plat::NamesAt(root_.Get(), names)) {
        why = std::strerror(errno);
        return false;
    }
    for (const std::string& n : names) {
        if (n.size() < 2 || n[0] != '.' || n == "..")
            continue;
        std::string ignored;
        plat::Fd d = plat::OpenOrMakeFolderAt(root_.Get(), n, false, ignored);
        if (d)
            (void)Learn(d.Get());
    }
    return true;
}

MaildirWriter::Folder* MaildirWriter::FolderFor(const std::string& name, std::string& why)
{
    auto it = folders_.find(name);
    if (it != folders_.end())
        return &it->second;
    // The folder enters the map only when all its parts are open, so a failure leaves no half-made
    // entry for the next call to find. Its four descriptors then stay open as long as the writer
    // lives.
    Folder f;
    f.dir = plat::OpenOrMakeFolderAt(root_.Get(), name, true, why);
    if (!f.dir) {
        why = name + " " + why;
        return nullptr;
    }
    for (auto [sub, fd] :
         {std::pair{"tmp", &f.tmp}, std::pair{"new", &f.news}, std::pair{"cur", &f.cur}}) {
        *fd = plat::OpenOrMakeFolderAt(f.dir.Get(), sub, true, why);
        if (!*fd) {
            why = name + "/" + sub + " " + why;
            return nullptr;
        }
    }
    // Maildir++ marks a folder as one with an empty file (deliver programs
    // look for it); one that is there stays.
    if (!plat::WriteNewFileAt(f.dir.Get(), "maildirfolder", "") && errno != EEXIST) {
        why = name + "/maildirfolder: " + std::strerror(errno);
        return nullptr;
    }
    // Pending keeps this pointer, which holds because a std::map does not move its entries when
    // others are added.
    return &folders_.emplace(name, std::move(f)).first->second;
}

MaildirWriter::Put MaildirWriter::Add(const std::string& folder, const std::string& id,
                                      const MailMessage::Flags& flags, std::string_view bytes,
                                      std::string& file, std::string& why)
{
    const std::string name = MaildirName(id);
    std::string info;
    // The flags in the order Maildir asks for: by their letters.
    if (flags.flagged)
        info += 'F';
    if (flags.replied)
        info += 'R';
    if (flags.read)
        info += 'S';
    if (flags.deleted)
        info += 'T';
    const bool cur = !info.empty();
    file = cur ? "cur/" + name + ":2," + info : "new/" + name;
    Hash128 h;
    (void)HashOfName(name, h);
    // The hash goes in before the dry run returns, so a dry run also counts the second copy of a
    // message as there. The flags of a message already held are not updated.
    if (!names_.insert(h).second)
        return Put::kThere;
    if (dryRun_)
        return Put::kWritten;
    Folder* f = FolderFor(folder, why);
    if (f == nullptr)
        return Put::kFailed;
    if (!plat::WriteNewFileAt(f->tmp.Get(), name, bytes)) {
        why = "tmp/" + name + ": " + std::strerror(errno);
        // Without this, another Add of the same message would be told it is there.
        names_.erase(h);
        return Put::kFailed;
    }
    // Both "cur/" and "new/" are four characters long, so substr(4) leaves the bare file name.
    waiting_.push_back({f, name, file.substr(4), cur});
    return Put::kWritten;
}

bool MaildirWriter::Flush(std::string& why)
{
    if (waiting_.empty())
        return true;
    // One sync covers all waiting files, which costs far less than one for each. If it fails,
    // nothing has been moved and the files go on waiting.
    if (!plat::SyncFileSystemOf(root_.Get())) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (const Pending& w : waiting_) {
        const int to = w.cur ? w.folder->cur.Get() : w.folder->news.Get();
        // A file that already has the final name is not overwritten. After a failure the loop goes
        // on with the other files, and why keeps the first reason.
        if (!plat::RenameNoReplaceAt(w.folder->tmp.Get(), w.tmpName, to, w.finalName)) {
            if (ok)
                why = w.finalName + ": " + std::strerror(errno);
            (void)plat::RemoveAt(w.folder->tmp.Get(), w.tmpName);
            ok = false;
        }
        w.folder->synced = false;
    }
    waiting_.clear();
    for (auto& [name, f] : folders_) {
        if (f.synced)
            continue;
        f.synced = true;
        // A rename changes two folders, so tmp/ is synced along with new/ and cur/.
        if (!plat::SyncFd(f.news.Get()) || !plat::SyncFd(f.cur.Get()) ||
            !plat::SyncFd(f.tmp.Get())) {
            if (ok)
                why = name + ": " + std::strerror(errno);
            ok = false;
        }
    }
    return ok;
}

} // namespace pkt
