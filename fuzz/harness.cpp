#include "report/dos_sink.hpp"
#include "fuzz/harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "app/packet_run.hpp"

namespace fuzz {

namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::filesystem::path& ScratchDir()
{
    static std::filesystem::path dir;
    return dir;
}

void RemoveScratch()
{
    std::error_code ec;
    if (!ScratchDir().empty())
        std::filesystem::remove_all(ScratchDir(), ec);
}

// Names that are sure not to be found on PATH nor beside the fuzz target.
constexpr const char* kNoProgram = "pktsift-fuzz-no-such-program";

} // namespace

Split SplitInput(const std::uint8_t* data, std::size_t size)
{
    Split s;
    if (size < kHeaderSize) {
        s.rest.assign(reinterpret_cast<const char*>(data), size);
        return s;
    }
    for (int i = 0; i < 4; ++i)
        s.knob[i] = data[i];
    std::size_t at = kHeaderSize;
    for (int i = 0; i < 5; ++i) {
        std::uint32_t len = Le32(data + 4 + 4 * i);
        if ((len & 0x80000000U) != 0)
            continue;
        s.present[i] = true;
        std::size_t n = len < size - at ? len : size - at;
        s.file[i].assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    s.rest.assign(reinterpret_cast<const char*>(data + at), size - at);
    return s;
}

void EnterScratch()
{
    ScratchDir() = std::filesystem::path("/tmp") / ("pktsift-fuzz-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir(), ec);
    std::filesystem::create_directories(ScratchDir());
    std::filesystem::current_path(ScratchDir());
    if (std::freopen("/dev/null", "rb", stdin) == nullptr)
        std::abort();
    std::atexit(RemoveScratch);
}

void ClearScratch()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ScratchDir(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size())
        std::abort();
    std::fclose(f);
}

bool ReadFile(const std::string& path, std::string& content)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    content.clear();
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        content.append(buf, n);
    std::fclose(f);
    return true;
}

void WritePacket(const Split& s, bool lower)
{
    std::filesystem::create_directory("swork");
    for (int i = 0; i < 5; ++i) {
        if (!s.present[i])
            continue;
        std::string ext = kExt[i];
        if (lower)
            for (char& c : ext)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        WriteFile("swork/PKT" + ext, s.file[i]);
    }
}

int RunOnPacket(const std::vector<std::string>& args)
{
    pkt::Context ctx;
    pkt::DosSink dos;
    ctx.sink = &dos;
    ctx.set.UNZIPPATH = kNoProgram;
    ctx.set.ZIPPATH = kNoProgram;
    ctx.set.UNARJPATH = kNoProgram;
    ctx.set.ARJPATH = kNoProgram;
    return pkt::RunProgram(ctx, args);
}

} // namespace fuzz
