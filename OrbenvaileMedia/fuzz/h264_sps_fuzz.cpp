// The SPS reader on any bytes: it returns a summary or fails, never crashes; a rewrite always
// reads back with no reordering and keeps the summary's size and profile.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "OrbenvaileMedia/H264SPS.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace OrbenvaileMedia;
    if (size > 4096) return 0;
    const ByteView nal(data, size);
    const auto summary = H264SequenceParameters::fromNal(nal);
    const auto rewritten = H264SPS::withoutReordering(nal);
    if (summary.has_value() != rewritten.has_value()) std::abort();
    if (rewritten) {
        const auto after = H264SequenceParameters::fromNal(*rewritten);
        if (!after || after->maxNumReorderFrames != 0 || after->width != summary->width ||
            after->height != summary->height || after->profile != summary->profile) {
            std::abort();
        }
    }
    (void)H264SPS::rewritingSPS({Data(data, data + size)});
    return 0;
}
