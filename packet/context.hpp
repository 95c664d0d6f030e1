// The state of one run: the settings the command line fills, the open packet
// with its current records, and the area directory. main owns one Context and
// hands it by reference to every job.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "packet/face.hpp"
#include "packet/records.hpp"
#include "packet/work_dirs.hpp"
#include "platform/console.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"

namespace pkt {

// Exit statuses. The first failure of a run decides its status.
enum ExitStatus : int {
    kExitOk = 0,
    kExitNoArguments = 1,
    kExitParameter = 2, // ERROR PARAMETER, NOMEM FOR ...
    kExitPacketFile = 3, // NOINF, NOMIX, NOFTI, NODAT, NOXTI
    kExitArchiver = 4, // an archiver could not be started or failed
    kExitMerge = 5, // a merge request was not carried out
    kExitWrite = 6, // a file could not be written (tag-line file)
    kExitCheck = 7, // the check found errors in the packet
    kExitNoMatch = 1, // the Unix face: a search found nothing
};

struct MergeRequest {
    std::string area; // source area number as "%d" of a 16-bit value; empty: free
    std::string target; // target packet base name, upper case, at most 31 characters
    char sep = 0; // '=' copy, '-' move
};

struct MergeTable {
    static constexpr int kSlots = 10;
    std::array<MergeRequest, kSlots> req;
};

struct Settings {
    std::int16_t LIST = 0;
    std::int16_t SIZE = 700;
    std::int16_t GAMEBASE = 0;
    std::int16_t ARJ = 0;
    std::int16_t Delete = 1;
    std::int16_t PAUSE = 0;
    std::int16_t Tagline = 0;
    std::int16_t Number = 0;
    std::int16_t FINDSTR = 0;
    std::int16_t DelMsg = 0;
    std::int16_t DelSame = 0;
    std::string WorkPath = "swork\\";
    std::string MergePath = "mwork\\";
    std::string TagFile = "TAGLINE";
    std::string FindString; // upper case, at most 127 bytes
    std::string InfPath;
    std::string DataPath; // /D: stored, not used
    std::string UNZIPPATH = "PKUNZIP.EXE";
    std::string ZIPPATH = "PKZIP.EXE";
    std::string UNARJPATH = "ARJ.EXE";
    std::string ARJPATH = "ARJ.EXE";
    MergeTable merge;
    FaceSettings face;
};

struct Streams {
    std::FILE* fout = stdout; // listing stream: stdout or listing.get()
    // The listing file's buffer; declared before the stream, so it outlives it.
    std::unique_ptr<char[]> listingBuffer;
    plat::FilePtr listing; // the listing file, when one opened
    std::string listingName; // the name it was opened by
    plat::FilePtr ftag; // the tag-line file, open for appending
    std::string ftagName; // the name ftag was opened by
    bool ftagEndChecked = false; // the file's last line was given its end before the first line
    bool ftagCrLf = false; // the file's lines end with CR LF, so new ones do too
    // The harvest appends to a copy of the tag-line file beside it, which
    // replaces the file only once it is complete, so that a failure leaves
    // the file as it was.
    std::string ftagNew; // the copy's host path; "" when there is none
    std::string ftagTarget; // the file the copy replaces (a link's target)
    std::int64_t ftagOldSize = 0; // where the harvested lines begin in the copy
    bool ftagFailed = false; // a write failed: the file stays as it was
    std::vector<plat::FilePtr> earlierTags; // a replaced /T file stays open, unwritten
    plat::Console con;
};

class TextStream;
struct TextsInflating;

struct Packet {
    plat::FilePtr finf, fmix, ffti, fdat, fxti;
    INF_HEADER InfHead{};
    INF_AREA_INFO InfAreaInfo{};
    MIX_REC MixRec{};
    FTI_REC FtiRec{};
    XTI_REC XtiRec{};
    std::string UserName;
    std::string AliasName; // the owner's other name; the Unix face counts it as the owner's
    // Effective record lengths; held unsigned so that a stored 65535 stays a
    // length and never turns into a negative seek.
    std::uint16_t InfHead_slen = kInfHeaderSize;
    std::uint16_t inf_area_slen = kInfAreaSize;
    std::int32_t record_num = 0;
    std::int16_t ListNum = 0;
    std::array<std::string, 5> MsgFile;
    std::string Drive, Dir, Name; // packet base path = Drive + Dir + Name
    std::string Path; // scratch path, as the run forms it
    // The extension of a .XTI the run creates: in the case of the .INF's, so
    // that a packet of lower-case members does not get one upper-case one.
    std::string XtiExt = XTIEXT;
    // The unpack of a job that reads no text leaves the texts in the archive
    // (LeaveTexts asks for it), and names the members it left there.
    bool LeaveTexts = false;
    bool LeaveOthers = false; // the bulletins and NEWFILES.* too
    std::vector<std::string> LeftInArchive;
    // The archive as the Unix face unpacked it, held open: the members left
    // in it can still be had when another program replaced it meanwhile.
    plat::Fd Unpacked;
    // A check of a small packet done in process unpacks into memory (Held,
    // by the names its files would have had) and makes no work directory.
    bool HoldMembers = false;
    std::map<std::string, std::string> Held;
    // A large packet's listing leaves its texts in the archive at the
    // unpack (StreamTexts) and has them inflated on a thread of their own
    // while it reads them (Inflating, app/in_process.hpp), through a ring
    // of memory (DatStream) that stands for .DAT.
    bool StreamTexts = false;
    std::shared_ptr<TextsInflating> Inflating;
    TextStream* DatStream = nullptr;

    std::string Base() const { return Drive + Dir + Name; }
};

struct AREA_ENTRY {
    std::string area; // area number text as in the .MIX record
    std::int16_t total = 0;
    std::int16_t pers = 0;
    std::string name;
};

struct AreaDirectory {
    static constexpr int kAreas = 255;
    std::array<std::string, kAreas> AREANAME; // titles by area number, at most 32 characters
    std::array<AREA_ENTRY, kAreas> MSGAREA;
    std::int32_t area_num = 0;
};

class Sink;
class ArchiverWork;

struct Context {
    Settings set;
    Streams io;
    Packet pk;
    AreaDirectory areas;
    int status = kExitOk;
    // Where the run and its jobs report what they find (not owned): the
    // face's sink, set before the run starts.
    Sink* sink = nullptr;
    Sink& Out() { return *sink; }
    // The archivers' work this process does itself instead of starting
    // them (not owned; packet/archiver.hpp), nullptr where every archiver
    // is a program of its own.
    ArchiverWork* inProcess = nullptr;
    // The work and merge directories, held open from their check to the
    // run's last clean-up; the packet files are reached through them.
    WorkDir work, merge;
    // The archive as it was when it was unpacked: the repack replaces only
    // that file, never one another program put there meanwhile.
    plat::FdInfo unpackedArchive;
    bool unpackedKnown = false;

    // Records a failure; the first one decides the exit status.
    void Fail(int code)
    {
        if (status == kExitOk)
            status = code;
    }

    // The first file the run replaced (the packet's archive or a merge
    // target), empty while it has replaced none. Until then an interrupt
    // stops the run and everything stays as it was (status 128+N); from
    // then on the run finishes what it began (a move's source follows its
    // target) and ends with the job's own status.
    std::string replaced;
    void Replaced(const std::string& file)
    {
        if (replaced.empty()) {
            replaced = file;
            plat::FinishDespiteInterrupts();
        }
    }
    // Whether an interrupt came while nothing had been replaced yet.
    bool Stopped() const { return plat::Interrupted() != 0 && replaced.empty(); }
};

} // namespace pkt
