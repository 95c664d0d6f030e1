// Messages into one mboxrd file, written as a new file beside it and
// renamed over it once complete and on the disk: a failure or an interrupt
// leaves the file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "export/mail_headers.hpp"
#include "platform/fileio.hpp"

namespace pkt {

class MboxWriter {
public:
    MboxWriter() = default;
    MboxWriter(const MboxWriter&) = delete;
    MboxWriter& operator=(const MboxWriter&) = delete;
    // A new file that did not replace the old one is removed.
    ~MboxWriter();

    enum class OpenResult { kOpen, kExists, kFailed };
    // With `append`, an existing file's messages come first in the new one,
    // and their Message-IDs are learnt; without it an existing file is
    // refused (kExists). A dry run only reads.
    OpenResult Open(const std::string& file, bool append, bool dryRun, std::string& why);

    // True when the file holds a message of this ID, or the run added one.
    bool Has(const std::string& id) const { return ids_.count(Hash128Of(id)) != 0; }
    // The file holds a message of this ID from now on.
    void Holds(const std::string& id) { ids_.insert(Hash128Of(id)); }

    // Appends messages as the renderer wrote them (their "From " lines,
    // headers and bodies), one or more back to back. False when a write
    // failed.
    bool Write(std::string_view bytes, std::string& why);

    // Syncs the new file, renames it over the old one and syncs the folder.
    bool Finish(std::string& why);

private:
    bool CopyOld(const std::string& file, std::string& why);

    bool dryRun_ = false;
    std::string target_; // the file the new one replaces (a link's target)
    std::string tmpName_; // the new file, "" once renamed
    plat::Fd out_;
    std::unordered_set<Hash128, Hash128Hasher> ids_; // by a hash of each Message-ID
    std::int64_t written_ = 0, handedOn_ = 0; // bytes written, and given to the writeback
};

} // namespace pkt
