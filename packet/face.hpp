// What the Unix command line asks for beyond the settings both command lines
// share: how results are shown and where the run does its work. The DOS
// command line leaves all of it at its defaults, so that a DOS run does
// exactly what it always did.
#pragma once

#include <string>
#include <vector>

namespace pkt {

enum class Charset {
    kCp437, // the packet's bytes as they are
    kUtf8, // converted from code page 437
    kLocale, // converted to the charset of a locale that is not UTF-8
};

// What the default job and the search do to the tags already set.
enum class TagMode {
    kReplace, // exactly the result is tagged (as the DOS command line does)
    kAdd, // the result is tagged, earlier tags stay
    kKeep, // no tag changes: the job only lists
};

struct FaceSettings {
    bool unix = false; // the run was asked for with the Unix command line
    Charset charset = Charset::kCp437;
    bool kludges = false; // show kludge lines as @KLUDGE instead of leaving them out
    bool quiet = false; // no progress, no summary
    bool verbose = false; // the archiver command lines on stderr
    bool json = false; // JSON Lines on stdout
    bool dryRun = false; // show what would change, change nothing
    bool check = false; // check the packet, change nothing
    TagMode tags = TagMode::kReplace;
    bool keepWork = false; // keep the private work directory
    std::string workDir; // --work-dir; empty: a private temporary one
    std::string output; // --output; empty: stdout
    std::vector<std::string> archives; // the archives, as typed, done one after the other
    bool several = false; // more than one archive: every diagnostic names its archive
    bool withFilename = false; // each output line begins with its archive's name
    std::string against; // --against: the download packet a reply packet answers
    std::string maildir; // --maildir: the messages exported into this Maildir
    std::string mbox; // --mbox: the messages exported into this mboxrd file
    bool append = false; // --append: an existing --mbox file is added to
    bool Exports() const { return !maildir.empty() || !mbox.empty(); }
};

} // namespace pkt
