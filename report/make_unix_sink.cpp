// The face's choice between the two sinks, apart from both.
#include <memory>

#include "report/json_sink.hpp"
#include "report/text_sink.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

std::unique_ptr<UnixSink> MakeUnixSink(Context& ctx)
{
    if (ctx.set.face.json)
        return std::make_unique<JsonSink>(ctx);
    return std::make_unique<TextSink>(ctx);
}

} // namespace pkt
