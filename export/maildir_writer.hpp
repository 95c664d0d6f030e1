// Messages into a Maildir++ tree: DIR/{tmp,new,cur} and one folder
// DIR/.TAG/{tmp,new,cur} per area. A message's file name is made of its
// Message-ID, so a message the tree holds (in any folder, with any flags a
// mail client gave it since) is not written again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "export/mail_headers.hpp"
#include "export/mail_message.hpp"
#include "platform/fileio.hpp"

namespace pkt {

class MaildirWriter {
public:
    MaildirWriter() = default;
    MaildirWriter(const MaildirWriter&) = delete;
    MaildirWriter& operator=(const MaildirWriter&) = delete;
    // Files written into tmp/ and not yet moved into place are removed.
    ~MaildirWriter();

    // Opens DIR (made when missing, unless `dryRun`), makes DIR a Maildir
    // too and learns the messages it holds. False with the reason.
    bool Open(const std::string& dir, bool dryRun, std::string& why);

    // The folder of an area: "." and its echotag made safe for a file
    // name.
    static std::string FolderOf(const std::string& tag);

    enum class Put { kWritten, kThere, kFailed };
    // Writes the message `bytes` with the ID `id` into `folder`: into tmp/
    // now, and into new/ or cur/ (with the flags) at the next Flush.
    // `file` gets the file name it will have there ("new/NAME").
    Put Add(const std::string& folder, const std::string& id, const MailMessage::Flags& flags,
            std::string_view bytes, std::string& file, std::string& why);

    // Moves what Add wrote into place, after one flush of the file system
    // (so that no mail client ever sees a file the disk does not hold),
    // then syncs the folders. False with the reason.
    bool Flush(std::string& why);

    // The message files Add has waiting.
    std::size_t Waiting() const { return waiting_.size(); }

private:
    struct Folder {
        plat::Fd dir, tmp, news, cur;
        bool synced = true;
    };
    Folder* FolderFor(const std::string& name, std::string& why);
    bool Learn(int dir);

    bool dryRun_ = false;
    plat::Fd root_;
    std::map<std::string, Folder> folders_;
    // The messages the tree holds, or will, by the hash their names carry.
    std::unordered_set<Hash128, Hash128Hasher> names_;
    struct Pending {
        Folder* folder;
        std::string tmpName, finalName;
        bool cur;
    };
    std::vector<Pending> waiting_;
};

// The name of a message file: a hash of its Message-ID.
std::string MaildirName(const std::string& id);

} // namespace pkt
