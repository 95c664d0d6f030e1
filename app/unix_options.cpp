/*
 * Turns a Unix-style argument list into the run's Settings, or into a printed answer or an error
 * that ends the pass. The parser's Run lets getopt_long split the arguments and gathers the raw
 * values in a Request, then checks which options go together, then checks the values themselves.
 * Settings are written in one last step, after every check has passed, so a refused command line
 * leaves nothing in the context but the usage-error status. The table of long options is shared:
 * getopt_long scans with it, and the messages take option names and suggestions from it. Separate
 * helpers decide whether a command line is for this parser at all and print the usage and help
 * texts.
 */
#include "app/unix_options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "app/options.hpp"
#include "app/usage.hpp"
#include "platform/charset.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

// The values getopt_long hands back. An option with a short form has its letter as value, so -l
// and --list arrive as the same case. Long-only options count up from 256, beyond anything a
// character can be, and --help takes 255, which is no option letter. No option may use '?' or ':',
// since getopt_long returns those two for its own errors.
enum Opt : int {
    kFind = 'f',
    kList = 'l',
    kExport = 'e',
    kNumber = 'n',
    kDedup = 'd',
    kBulletins = 'b',
    kTaglines = 't',
    kSize = 's',
    kOutput = 'o',
    kWorkDir = 'w',
    kKeepWork = 'k',
    kPause = 'p',
    kQuiet = 'q',
    kVerbose = 'v',
    kWithFilename = 'H',
    kNoFilename = 'h', // grep's letters; --help has no short form
    kVersion = 'V',
    kHelp = 255,
    kUnnumber = 256,
    kCopyArea,
    kMoveArea,
    kCharset,
    kCheck,
    kJson,
    kDryRun,
    kKludges,
    kTags,
    kAgainst,
    kMaildir,
    kMbox,
    kAppend,
};

// Ends with an entry whose name is null, which getopt_long and the loops in NameOf, Suggest and
// Matching all stop at. The order shows in messages: ambiguous matches are listed in it, and of
// two equally near suggestions the earlier entry wins. An option without a case of its own in
// Parser::Run is merely recorded as seen, which is enough for a flag but would lose a value.
const option kLongOptions[] = {
    {"find", required_argument, nullptr, kFind},
    {"list", no_argument, nullptr, kList},
    {"export", no_argument, nullptr, kExport},
    {"number", no_argument, nullptr, kNumber},
    {"unnumber", no_argument, nullptr, kUnnumber},
    {"dedup", no_argument, nullptr, kDedup},
    {"copy-area", required_argument, nullptr, kCopyArea},
    {"move-area", required_argument, nullptr, kMoveArea},
    {"remove-bulletins", no_argument, nullptr, kBulletins},
    {"taglines", optional_argument, nullptr, kTaglines},
    {"size", required_argument, nullptr, kSize},
    {"output", required_argument, nullptr, kOutput},
    {"work-dir", required_argument, nullptr, kWorkDir},
    {"keep-work", no_argument, nullptr, kKeepWork},
    {"pause", no_argument, nullptr, kPause},
    {"charset", required_argument, nullptr, kCharset},
    {"quiet", no_argument, nullptr, kQuiet},
    {"verbose", no_argument, nullptr, kVerbose},
    {"check", no_argument, nullptr, kCheck},
    {"json", no_argument, nullptr, kJson},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"kludges", no_argument, nullptr, kKludges},
    {"tags", required_argument, nullptr, kTags},
    {"against", required_argument, nullptr, kAgainst},
    {"maildir", required_argument, nullptr, kMaildir},
    {"mbox", required_argument, nullptr, kMbox},
    {"append", no_argument, nullptr, kAppend},
    {"with-filename", no_argument, nullptr, kWithFilename},
    {"no-filename", no_argument, nullptr, kNoFilename},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The leading ":" makes a missing value its own answer (':').
constexpr char kShortOptions[] = ":f:lendbts:o:w:kpqvHhV";

// Counted in code page 437 bytes, after the conversion from the locale: a letter typed as two
// UTF-8 bytes counts as one.
constexpr std::size_t kFindStringMax = 127;
// The largest value of the 16-bit setting that Apply casts the size to.
constexpr long kSizeMax = 32767;
constexpr long kAreaMax = 32767;

// A target packet's name as typed, upper-cased, without a typed ".000":
// the archive is always NAME.000.
std::string TargetName(std::string typed)
{
    // Upper-casing comes first, and the suffix has no letters, so it is found however the name was
    // typed: "demo.000" gives "DEMO". A bare ".000" stays as it is, because only a name longer
    // than the suffix is cut; the caller then judges it by the rule for target names.
    UpperAZ(typed);
    const std::string ext = ".000";
    if (typed.size() > ext.size() && typed.compare(typed.size() - ext.size(), ext.size(), ext) == 0)
        typed.resize(typed.size() - ext.size());
    return typed;
}

// The charset a --charset value names, in the spellings iconv and the
// locales use, in any case: "auto", "utf-8", "cp437", or "" for none.
std::string CharsetName(const std::string& typed)
{
    // Lowered by hand for A to Z alone, so the result does not depend on the locale: "UTF8" and
    // "Utf-8" both give "utf-8".
    std::string low = typed;
    for (char& ch : low)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    if (low == "auto")
        return low;
    if (low == "utf-8" || low == "utf8")
        return "utf-8";
    if (low == "cp437" || low == "ibm437" || low == "437")
        return "cp437";
    // Empty means unknown, which CheckValues turns into an error. It cannot be mistaken for an
    // option left out, as the request starts with "auto".
    return std::string();
}

// An option's name as messages show it: its long form.
std::string NameOf(int id)
{
    // Looked up by value, so an option typed as -l or shortened to --li is still shown as --list.
    for (const option* o = kLongOptions; o->name != nullptr; ++o)
        if (o->val == id)
            return std::string("--") + o->name;
    return "?";
}

// Printed by Run after the error line. Error leaves it out, so that the checks can simply return
// Error's result and the hint comes once, at the end.
void Hint()
{
    std::fprintf(stderr, "Try 'pktsift --help' for more information.\n");
}

// The distance between two option names (insertions, deletions, changes and
// swaps of neighbours), for a suggestion.
std::size_t Distance(const std::string& a, const std::string& b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b, so the
    // answer for the whole names ends up in the last corner.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty name, each character costs one deletion here, or one insertion in the row
    // below.
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of a deletion, an insertion and a change (free when the characters
            // agree); the swap is tried after it. For "lsit" and "list", the cell at i = 3, j = 3
            // sees "si" against "is" and takes d[1][1] + 1 = 1. The final t agrees, so the
            // distance is 1, where changes alone would give 2.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The long option nearest to `typed`, or "" when none is near.
std::string Suggest(const std::string& typed)
{
    std::string best;
    // One more than the largest distance accepted: a name is suggested when it is at most 2 away.
    // The strict comparison below keeps the first of equally near names.
    std::size_t bestD = 3;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        const std::size_t dist = Distance(typed, o->name);
        if (dist < bestD) {
            bestD = dist;
            best = o->name;
        }
    }
    return best;
}

// The long options whose names begin with `prefix`.
std::vector<const option*> Matching(const std::string& prefix)
{
    // Follows getopt_long's own rule for shortened names, so that messages can tell why it refused
    // one: a full name wins alone, otherwise all names with the prefix are returned. "tag" gives
    // --taglines and --tags, "tags" only --tags.
    std::vector<const option*> found;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (prefix == o->name)
            return {o};
        if (std::strncmp(o->name, prefix.c_str(), prefix.size()) == 0)
            found.push_back(o);
    }
    return found;
}

// What was typed, before it means anything. An empty string can stand for an option not given or
// one given with an empty value, so code that must tell them apart asks Has. CheckValues rewrites
// charset and find in place, and Apply relies on the rewritten forms.
struct Request {
    std::vector<int> seen; // every option given, in order
    std::string find;
    std::string size;
    std::string output;
    std::string workDir;
    std::string charset = "auto";
    std::string tagFile;
    std::string tags;
    std::string against;
    std::string maildir, mbox;
    // Kept apart from the single values because area requests may be repeated, and their order
    // decides which merge slot each one gets.
    struct Area {
        int id;
        std::string areaTarget; // AREA:NAME as typed
    };
    std::vector<Area> areas;
    std::vector<std::string> operands;

    // True also for an option whose value was empty, as in "--output=", which is how CheckValues
    // can refuse that.
    bool Has(int id) const { return std::find(seen.begin(), seen.end(), id) != seen.end(); }
    bool Merge() const { return Has(kCopyArea) || Has(kMoveArea); }
};

// Serves one command line: the request it gathers is never cleared, so a second pass needs a new
// object. It keeps a reference to the context, which must outlive it.
class Parser {
public:
    explicit Parser(Context& ctx) : ctx_(ctx) {}

    UnixPass Run(const std::vector<std::string>& args);

private:
    // Returns false in every case, so a check can report and fail in one return statement. The
    // attribute counts the hidden this as argument 1, hence the format at 2 and its values from 3
    // on.
    bool Error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool Unknown(const std::string& arg, int optoptChar);
    bool Missing(const std::string& arg, int optoptChar);
    bool Conflict(int a, int b)
    {
        return Error("%s cannot be used with %s", NameOf(a).c_str(), NameOf(b).c_str());
    }
    bool CheckCombinations();
    bool CheckValues();
    bool ParseArea(const Request::Area& a);
    void Apply();

    Context& ctx_;
    Request r_;
    // The value used when --size is not given; the help text names the same number.
    long size_ = 700;
};

bool Parser::Error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = plat::FormatV(fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "pktsift: %s\n", text.c_str());
    // Sets the run's status here, so no caller has to do it after a refusal.
    ctx_.Fail(kExitParameter);
    return false;
}

// Sorts out why getopt_long answered '?', which it does alike for an unwanted value, an ambiguous
// short form and a name it does not know. The order matters: the first two are tested before a
// suggestion is sought, since their names do match something in the table.
bool Parser::Unknown(const std::string& arg, int optoptChar)
{
    if (arg.rfind("--", 0) == 0) {
        // The name without its dashes and without any value: in "--list=x" the '=' stands at 6, so
        // 4 characters are taken from position 2, "list".
        const std::string name = arg.substr(
            2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
        const std::vector<const option*> m = Matching(name);
        // The only fault left for a name that matches exactly one option: "--list=x" gives a value
        // to an option that takes none.
        if (m.size() == 1 && m[0]->has_arg == no_argument && arg.find('=') != std::string::npos)
            return Error("option '--%s' takes no value", m[0]->name);
        if (m.size() > 1) {
            std::string all;
            for (const option* o : m)
                all += std::string(all.empty() ? "" : ", ") + "--" + o->name;
            // For "--tag" this reads: option '--tag' is ambiguous (--taglines, --tags).
            return Error("option '%s' is ambiguous (%s)", arg.c_str(), all.c_str());
        }
        const std::string near = Suggest(name);
        if (!near.empty())
            return Error("unknown option '--%s' (did you mean '--%s'?)", name.c_str(),
                         near.c_str());
        return Error("unknown option '--%s'", name.c_str());
    }
    // A long option typed with one dash reads as a bundle of short ones.
    if (arg.size() > 2 && arg[0] == '-') {
        // "-check" fails at its c, which is no short option. The whole word is compared with the
        // long names, so the message suggests --check and does not merely complain about the
        // letter.
        const std::string word = arg.substr(
            1, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 1);
        const std::string near = Suggest(word);
        if (!near.empty())
            return Error("unknown option '%s' (did you mean '--%s'?)", arg.c_str(), near.c_str());
    }
    return Error("unknown option '-%c'", optoptChar);
}

bool Parser::Missing(const std::string& arg, int optoptChar)
{
    if (arg.rfind("--", 0) == 0) {
        // No '=' can be in the argument here, since a value would then have been found. A short
        // form is shown in full: "--out" is reported as --output.
        const std::string name = arg.substr(2);
        const std::vector<const option*> m = Matching(name);
        return Error("option '--%s' needs a value", m.size() == 1 ? m[0]->name : name.c_str());
    }
    return Error("option '-%c' needs a value", optoptChar);
}

UnixPass Parser::Run(const std::vector<std::string>& args)
{
    // getopt_long wants a C argument vector of writable strings, with the program's name first.
    // These copies own the characters that argv and optarg point into, so the vector must not be
    // changed while the scan runs; the request takes copies of its own.
    std::vector<std::string> store;
    store.reserve(args.size() + 1);
    store.emplace_back("pktsift");
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : store)
        argv.push_back(s.data());
    // The null end that a C argument vector has; argc does not count it.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(store.size());

    // Silences getopt_long's own messages: Unknown and Missing word the errors instead.
    opterr = 0;
    optind = 0; // a fresh scan, also when called more than once
    for (;;) {
        // optind is 0 before the first call (a fresh scan), 1 in effect.
        const int prev = optind == 0 ? 1 : optind;
        const int c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
        // The end of the options; from optind on, argv then holds the operands.
        if (c == -1)
            break;
        // The argument getopt was at: the one before optind, or the same one
        // while it walks through a bundle of short options.
        const int at = optind > prev ? optind - 1 : prev;
        // argv, not store: getopt_long moves the operands behind the options.
        const std::string arg =
            at > 0 && at < argc ? std::string(argv[static_cast<std::size_t>(at)]) : std::string();
        // Errors, --help and --version end the scan on the spot, so whichever comes first on the
        // command line decides: "--help --bogus" prints the help, "--bogus --help" is an error.
        switch (c) {
        case '?':
            Unknown(arg, optopt);
            Hint();
            return UnixPass::kError;
        case ':':
            Missing(arg, optopt);
            Hint();
            return UnixPass::kError;
        case kHelp:
            PrintUnixHelp(stdout);
            return UnixPass::kDone;
        case kVersion:
            std::printf("pktsift %s\n", Version());
            return UnixPass::kDone;
        case kFind:
            r_.find = optarg;
            break;
        case kSize:
            r_.size = optarg;
            break;
        case kOutput:
            r_.output = optarg;
            break;
        case kWorkDir:
            r_.workDir = optarg;
            break;
        case kCharset:
            r_.charset = optarg;
            break;
        case kTags:
            r_.tags = optarg;
            break;
        case kAgainst:
            r_.against = optarg;
            break;
        case kMaildir:
            r_.maildir = optarg;
            break;
        case kMbox:
            r_.mbox = optarg;
            break;
        case kTaglines:
            // optarg is null for -t and for a bare --taglines. "--taglines=" gives an empty
            // string, and both end as the default file name in Apply.
            r_.tagFile = optarg != nullptr ? optarg : "";
            break;
        case kCopyArea:
        case kMoveArea:
            r_.areas.push_back({c, optarg});
            break;
        default:
            break;
        }
        // Tested before the option is recorded, otherwise each option would find itself. Short and
        // long forms share a value, so "-l --list" counts as given twice. Area requests are
        // exempt, because each one fills a slot of its own.
        if (c != kCopyArea && c != kMoveArea && r_.Has(c)) {
            Error("%s given twice", NameOf(c).c_str());
            Hint();
            return UnixPass::kError;
        }
        r_.seen.push_back(c);
    }
    for (int i = optind; i < argc; ++i)
        r_.operands.emplace_back(argv[static_cast<std::size_t>(i)]);

    // Combinations come first: CheckValues may open the operands to probe them, which is pointless
    // for a command line that is refused anyway. Each check stops at its first error, so one
    // message is printed.
    if (!CheckCombinations() || !CheckValues()) {
        Hint();
        return UnixPass::kError;
    }
    Apply();
    return UnixPass::kRun;
}

// The jobs a run can do whole, and what each takes beside it: an option the
// job would not use is an error, not a silent no-op.
bool Parser::CheckCombinations()
{
    // 0 means the default job. The loop goes by its own list and not by the order typed, so a
    // conflict always names the two jobs in that order. Copying and moving areas may be combined;
    // the job is then kCopyArea, whichever was typed first.
    int job = 0;
    for (int j : {kCheck, kDedup, kCopyArea, kMoveArea, kList, kMaildir, kMbox})
        if (r_.Has(j)) {
            if (job != 0 &&
                !((job == kCopyArea && j == kMoveArea) || (job == kMoveArea && j == kCopyArea)))
                return Conflict(job, j);
            if (job == 0)
                job = j;
        }
    // A search is a job of its own, or a filter on --list; no other job can take it.
    if (r_.Has(kFind) && job != 0 && job != kList)
        return Conflict(job, kFind);
    if (r_.Has(kNumber) && r_.Has(kUnnumber))
        return Conflict(kNumber, kUnnumber);
    if (r_.Has(kQuiet) && r_.Has(kVerbose))
        return Conflict(kQuiet, kVerbose);
    if (r_.Has(kWithFilename) && r_.Has(kNoFilename))
        return Conflict(kWithFilename, kNoFilename);

    // What each option needs: the jobs it serves (0 stands for the default
    // job, and for --find without --list).
    struct Needs {
        int opt;
        std::initializer_list<int> jobs;
    };
    // A plain search has job 0 like the default job, so the table below cannot tell the two apart;
    // this flag does so for the options that a search must refuse.
    const bool find = r_.Has(kFind);
    const Needs needs[] = {
        {kNumber, {0}},
        {kUnnumber, {0}},
        {kExport, {0}},
        {kTags, {0}},
        {kSize, {0}},
        {kTaglines, {0, kList}},
        {kBulletins, {0, kDedup, kCopyArea, kMoveArea}},
        {kPause, {0, kList, kDedup, kCopyArea, kMoveArea}},
        {kKludges, {kList, 0}},
        {kDryRun, {0, kDedup, kCopyArea, kMoveArea, kList, kCheck, kMaildir, kMbox}},
        {kAgainst, {kList, kCheck}},
        {kAppend, {kMbox}},
    };
    // Covers the default job and a plain search. With another job, such as --list, the table
    // refuses --append by naming that job.
    if (r_.Has(kAppend) && job == 0)
        return Error("--append needs --mbox");
    for (const Needs& n : needs) {
        if (!r_.Has(n.opt))
            continue;
        // An option's row lists every job that accepts it, so a new job is refused by all of these
        // options until it is added to their rows.
        if (std::find(n.jobs.begin(), n.jobs.end(), job) == n.jobs.end())
            return Conflict(job, n.opt);
    }
    // The default job's own options have nothing to do in a search.
    for (int opt : {kExport, kSize})
        if (find && r_.Has(opt))
            return Conflict(kFind, opt);
    // The table lets --kludges through for job 0, since --export belongs to the default job; here
    // it must really be present, or no text would be shown that has kludge lines.
    if (r_.Has(kKludges) && job == 0 && !r_.Has(kExport))
        return Error("--kludges needs --list or --export");
    if (r_.Has(kJson) && r_.Has(kCharset))
        return Conflict(kJson, kCharset);
    // An export writes its mail in UTF-8 whatever the terminal reads.
    if ((job == kMaildir || job == kMbox) && r_.Has(kCharset))
        return Conflict(job, kCharset);
    // Paging is for a person reading a terminal.
    if (r_.Has(kPause) && r_.Has(kJson))
        return Conflict(kJson, kPause);
    // "--output=-" means standard output and so goes together with --pause; a real file does not.
    if (r_.Has(kPause) && r_.Has(kOutput) && r_.output != "-")
        return Conflict(kOutput, kPause);
    return true;
}

bool Parser::CheckValues()
{
    // From here on operands[0] exists, which Apply relies on.
    if (r_.operands.empty())
        return Error("no archive given");
    // An area copy or move names its targets for one source packet.
    if (r_.operands.size() > 1 && r_.Merge()) {
        // -t is a flag: "-t FILE" leaves FILE as an operand.
        const char* hint = r_.Has(kTaglines) && r_.tagFile.empty()
                               ? " (a tag-line file goes with --taglines=FILE)"
                               : "";
        return Error("more than one archive given ('%s' and '%s')%s", r_.operands[0].c_str(),
                     r_.operands[1].c_str(), hint);
    }
    // -t is a flag: after "-t FILE" the file is an operand, and would be
    // taken for an archive while the tag lines go to TAGLINE.
    if (r_.operands.size() > 1 && r_.Has(kTaglines) && r_.tagFile.empty())
        for (const std::string& o : r_.operands) {
            // With "-t TAGS.TXT DEMO.TU0" both names are operands, and the probe of TAGS.TXT stops
            // the run before any archive is worked on. The probe is made only when -t came without
            // a file and there are several operands.
            std::string why;
            const plat::ArchiveKind k = plat::ProbeArchive(ArchiveArgument(o), why);
            if (k == plat::ArchiveKind::kOther || k == plat::ArchiveKind::kUnreadable)
                return Error("%s: %s (a tag-line file goes with --taglines=FILE)", o.c_str(),
                             k == plat::ArchiveKind::kOther ? "not a zip or ARJ archive"
                                                            : why.c_str());
        }
    if (r_.Has(kSize)) {
        const std::string& t = r_.size;
        // At most five digits, so the conversion below cannot overflow: "99999" is read and then
        // refused by the limit, while "100000", "-5" and an empty value already fail here.
        bool digits = !t.empty() && t.size() <= 5 && std::all_of(t.begin(), t.end(), [](char ch) {
            return ch >= '0' && ch <= '9';
        });
        size_ = digits ? std::stol(t) : -1;
        if (!digits || size_ > kSizeMax)
            return Error("--size: '%s' is not a number from 0 to %ld", t.c_str(), kSizeMax);
    }
    const std::string charset = CharsetName(r_.charset);
    if (charset.empty())
        return Error("--charset: '%s' is not one of auto, utf-8, cp437", r_.charset.c_str());
    // From here on it is one of the three spellings that Apply compares with.
    r_.charset = charset;
    if (r_.Has(kFind)) {
        if (r_.find.empty())
            return Error("--find needs a text to search for");
        // The search text is turned into code page 437, so the length limit and the upper-casing
        // after it apply to the converted bytes. The two ways to fail get different messages: text
        // that is not valid in the locale, and a character that the code page does not have.
        std::string cp437, bad;
        bool unreadable = false;
        if (!plat::LocaleToCp437(r_.find, cp437, bad, unreadable)) {
            if (unreadable)
                return Error("--find: '%s' is not text in the locale %s (charset %s); set "
                             "LC_ALL or LANG to the locale the text is typed in",
                             r_.find.c_str(), plat::LocaleName().c_str(),
                             plat::LocaleCharset().c_str());
            return Error("--find: '%s' has no character in code page 437", bad.c_str());
        }
        if (cp437.size() > kFindStringMax)
            return Error("--find: the text is longer than %zu bytes", kFindStringMax);
        UpperAZ(cp437);
        // Replaces the typed text, so this check must run once only: a second pass would convert
        // bytes that are no longer in the locale's charset.
        r_.find = cp437;
    }
    // Apply gives each request the next slot without a bound check of its own; this limit keeps it
    // inside the table.
    if (r_.areas.size() > static_cast<std::size_t>(MergeTable::kSlots))
        return Error("more than %d area requests", MergeTable::kSlots);
    for (const Request::Area& a : r_.areas)
        if (!ParseArea(a))
            return false;
    if (r_.Has(kTags) && r_.tags != "replace" && r_.tags != "add" && r_.tags != "keep")
        return Error("--tags: '%s' is not one of replace, add, keep", r_.tags.c_str());
    if (r_.Has(kOutput) && r_.output.empty())
        return Error("--output needs a file name");
    if (r_.Has(kMaildir) && r_.maildir.empty())
        return Error("--maildir needs a directory");
    if (r_.Has(kMbox) && r_.mbox.empty())
        return Error("--mbox needs a file name");
    if (r_.Has(kWorkDir) && r_.workDir.empty())
        return Error("--work-dir needs a directory");
    if (r_.Has(kAgainst) && r_.against.empty())
        return Error("--against needs a download packet");
    // Each packet needs the directory new or empty; a kept one is neither
    // for the next.
    if (r_.operands.size() > 1 && r_.Has(kWorkDir) && r_.Has(kKeepWork))
        return Error("--work-dir with --keep-work takes one archive");
    return true;
}

bool Parser::ParseArea(const Request::Area& a)
{
    const std::string& areaTarget = a.areaTarget;
    const std::size_t colon = areaTarget.find(':');
    // Without a colon this is the whole text; the test for a missing colon below then refuses it
    // before the target part is cut out.
    const std::string number = areaTarget.substr(0, colon);
    const bool digits =
        !number.empty() && number.size() <= 5 &&
        std::all_of(number.begin(), number.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    // The order of the tests matters: the number is converted only once it is known to be one to
    // five digits, so stol can neither throw nor overflow.
    if (colon == std::string::npos || !digits || std::stol(number) > kAreaMax)
        return Error("%s: '%s' is not AREA:NAME (an area number and a packet name)",
                     NameOf(a.id).c_str(), areaTarget.c_str());
    // Judged in the form Apply will store, upper-cased and without ".000", while the message shows
    // the name as it was typed. A second colon stays part of the name: "3:A:B" has the target
    // "A:B".
    if (!MergeTargetIsSafe(TargetName(areaTarget.substr(colon + 1))))
        return Error("%s: '%s' is not a packet name: %s", NameOf(a.id).c_str(),
                     areaTarget.substr(colon + 1).c_str(), kTargetNameRule);
    return true;
}

// Cannot fail, and reports nothing: each conversion here relies on a test made by CheckValues or
// ParseArea, so it must not be called before both checks have passed.
void Parser::Apply()
{
    Settings& s = ctx_.set;
    FaceSettings& f = s.face;
    f.unix = true;
    f.archives = r_.operands;
    f.several = r_.operands.size() > 1;
    // -H asks for names outright; otherwise several archives bring them, unless -h was given. Both
    // letters together were refused earlier.
    f.withFilename = r_.Has(kWithFilename) || (f.several && !r_.Has(kNoFilename));
    // The first archive only; the full list, as typed, is in the face's settings.
    s.InfPath = ArchiveArgument(r_.operands[0]);
    if (r_.Has(kFind)) {
        s.FINDSTR = 1;
        s.FindString = r_.find;
    }
    s.LIST = r_.Has(kList) ? 1 : 0;
    s.GAMEBASE = r_.Has(kExport) ? 1 : 0;
    // 1 adds the numbering, -1 takes it off, 0 leaves the subjects alone.
    s.Number = r_.Has(kNumber) ? 1 : r_.Has(kUnnumber) ? -1 : 0;
    s.DelSame = r_.Has(kDedup) ? 1 : 0;
    s.DelMsg = r_.Has(kBulletins) ? 1 : 0;
    s.PAUSE = r_.Has(kPause) ? 1 : 0;
    s.SIZE = static_cast<std::int16_t>(size_);
    if (r_.Has(kTaglines)) {
        s.Tagline = 1;
        s.TagFile = r_.tagFile.empty() ? std::string("TAGLINE") : r_.tagFile;
    }
    // Slots are filled from 0 without gaps. This matters to the readers of the table: the job is
    // taken for a merge when slot 0 has an area, and the search for files to lock stops at the
    // first empty slot.
    std::size_t slot = 0;
    for (const Request::Area& a : r_.areas) {
        MergeRequest& req = s.merge.req[slot++];
        const std::size_t colon = a.areaTarget.find(':');
        // Through a number and back, which drops leading zeros: "007" becomes "7".
        req.area = std::to_string(std::stoi(a.areaTarget.substr(0, colon)));
        req.target = TargetName(a.areaTarget.substr(colon + 1));
        // The same signs as in the DOS options: '=' copies the area, '-' moves it.
        req.sep = a.id == kCopyArea ? '=' : '-';
    }
    f.charset = r_.charset == "cp437"   ? Charset::kCp437
                : r_.charset == "utf-8" ? Charset::kUtf8
                                        : Charset::kLocale; // UTF-8 in a UTF-8 locale
    f.kludges = r_.Has(kKludges);
    f.quiet = r_.Has(kQuiet);
    f.verbose = r_.Has(kVerbose);
    f.json = r_.Has(kJson);
    f.dryRun = r_.Has(kDryRun);
    f.check = r_.Has(kCheck);
    // A missing --tags leaves the text empty and so falls through to replace, the default.
    f.tags = r_.tags == "add"    ? TagMode::kAdd
             : r_.tags == "keep" ? TagMode::kKeep
                                 : TagMode::kReplace;
    f.keepWork = r_.Has(kKeepWork);
    f.maildir = r_.maildir;
    f.mbox = r_.mbox;
    f.append = r_.Has(kAppend);
    f.workDir = r_.workDir;
    // Without --against the empty text stays empty, as ArchiveArgument adds "./" only before a
    // dash.
    f.against = ArchiveArgument(r_.against);
    // "-" is standard output, as for most tools.
    f.output = r_.output == "-" ? std::string() : r_.output;
    s.Delete = f.keepWork ? 0 : 1;
}

} // namespace

bool IsUnixCommandLine(const std::vector<std::string>& args)
{
    // A single argument that begins with '-' settles it, even beside DOS options. Without one, any
    // DOS option makes it a DOS command line; plain names, or no arguments at all, belong to the
    // Unix face.
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string& a) { return !a.empty() && a[0] == '-'; }))
        return true;
    return std::none_of(args.begin(), args.end(), IsDosOption);
}

void PrintUsageLine(std::FILE* f)
{
    std::fputs("Usage: pktsift [OPTION]... ARCHIVE...\n"
               "Try 'pktsift --help' for more information.\n",
               f);
}

std::string ArchiveArgument(const std::string& operand)
{
    // "./" before a name that begins with '-': the archivers would take it
    // for an option of theirs.
    return (!operand.empty() && operand.front() == '-' ? "./" : "") + operand;
}

UnixPass UnixOptionPass(Context& ctx, const std::vector<std::string>& args)
{
    // A new parser for each call, so nothing from an earlier command line is carried over; Run
    // likewise makes getopt_long start afresh.
    Parser p(ctx);
    return p.Run(args);
}

void PrintUnixHelp(std::FILE* f)
{
    // Defaults and limits are spelled out here as plain text: 700 is the starting value of
    // Parser::size_, TAGLINE is the name Apply fills in, and the number of area requests is tested
    // against MergeTable::kSlots. A change to one of those, or to the option table, needs the same
    // change here.
    std::fputs("Usage: pktsift [OPTION]... ARCHIVE...\n"
               "Work on Blue Wave mail packets, zip or ARJ archives, one after the other: by\n"
               "default list the owner's mail and the long messages and tag them for the\n"
               "reader; an archive keeps its date and time, and is rewritten only when the\n"
               "job changed it. An area copy or move takes one archive.\n"
               "\n"
               "Jobs (one at a time):\n"
               "  -f, --find=TEXT          tag and show the messages that hold TEXT\n"
               "  -l, --list               show the header, the areas, every message; read-only\n"
               "  -d, --dedup              mark repeated messages of an area for deletion\n"
               "      --copy-area=N:NAME   copy area N into the packet NAME.000 (up to 10 times)\n"
               "      --move-area=N:NAME   move area N there (marked for deletion here)\n"
               "      --check              check the packet's structure; change nothing\n"
               "      --against=PACKET     check or list a reply packet (NAME.NEW, BBSID.REP)\n"
               "                           with the download packet it answers\n"
               "      --maildir=DIR        export the messages into the Maildir DIR, an area\n"
               "                           a folder (DIR/.ECHOTAG), each message once\n"
               "      --mbox=FILE          export the messages into the mboxrd file FILE\n"
               "      --append             with --mbox: add to an existing FILE what it lacks\n"
               "With the default job (those marked + also with --find, * also with --list):\n"
               "  -n, --number             put each message's length in front of its subject (+)\n"
               "      --unnumber           take that numbering off again (+)\n"
               "  -e, --export             show the listed messages' texts in tagged form\n"
               "  -s, --size=N             list the messages longer than N bytes (default 700)\n"
               "  -t, --taglines[=FILE]    collect tag lines into FILE, default TAGLINE (+ *)\n"
               "  -b, --remove-bulletins   remove the bulletins (+, also with --dedup, areas)\n"
               "      --tags=MODE          replace (default): tag exactly what is listed or\n"
               "                           found; add: keep earlier tags; keep: change no tag (+)\n"
               "Output:\n"
               "  -o, --output=FILE        write what is shown to FILE (- for stdout)\n"
               "      --json               JSON Lines instead of text\n"
               "      --charset=CHARSET    auto (the locale's charset), utf-8, or cp437 (raw)\n"
               "      --kludges            show kludge lines as @KLUDGE (--list, --export)\n"
               "  -q, --quiet              no progress and no summary\n"
               "  -v, --verbose            show the archiver command lines\n"
               "  -H, --with-filename      begin each output line with its archive's name\n"
               "                           (the default with more than one archive)\n"
               "  -h, --no-filename        never begin output lines with the archive's name\n"
               "      --dry-run            show what the job would change; change nothing\n"
               "Work:\n"
               "  -w, --work-dir=DIR       work in DIR (new or empty), not a private one\n"
               "  -k, --keep-work          keep the work directory and print its path\n"
               "  -p, --pause              on a terminal, stop after each screenful (q: no more)\n"
               "      --help               show this help and exit\n"
               "  -V, --version            show the version and exit\n"
               "\n"
               "Exit status: 0 done; 1 a search found nothing; 2 a usage error; 3 the archive\n"
               "or a packet file is missing or unreadable; 4 an archiver failed; 5 a merge\n"
               "request was not carried out; 6 a file could not be written; 7 the check\n"
               "found errors; 128+N stopped by signal N. With several archives: the highest\n"
               "status of any of them, where 1 counts only when no archive had a hit.\n"
               "\n"
               "Examples:\n"
               "  pktsift --find=modem ~/mail/DEMO.TU0      tag and show the messages on modems\n"
               "  pktsift --list -o listing.txt DEMO.TU0    the whole packet into a file\n"
               "\n"
               "The DOS command line: under the DOS name PKTSIFT, or with a DOS option such\n"
               "as /LIST, /FTEXT, /A3=NAME and no '-' argument (see pktsift(1)):\n"
               "  PKTSIFT [/OPTION]... ARCHIVE [LISTFILE [LISTFILE2]]\n",
               f);
}

} // namespace pkt
