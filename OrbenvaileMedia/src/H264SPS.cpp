#include "OrbenvaileMedia/H264SPS.hpp"

#include <algorithm>

namespace OrbenvaileMedia::H264SPS {
namespace {

// Bits of the RBSP, most significant first. Positions and counts are 64-bit.
class BitReader {
public:
    explicit BitReader(const Data& bytes) : bytes_(bytes) {}

    std::uint64_t position() const { return pos_; }

    std::uint64_t readBits(unsigned count) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i) value = (value << 1) | readBit();
        return value;
    }
    bool readFlag() { return readBit() != 0; }
    void skip(unsigned count) { readBits(count); }

    // At most 31 leading zeros, so the value is at most 2^32 - 2.
    std::uint64_t readUE() {
        unsigned zeros = 0;
        while (readBit() == 0) {
            if (++zeros == 32) throw ParseError(Failure::truncated);
        }
        return ((std::uint64_t{1} << zeros) - 1) + readBits(zeros);
    }
    std::int64_t readSE() {
        const std::uint64_t code = readUE();
        const auto half = static_cast<std::int64_t>((code + 1) / 2);
        return (code & 1) ? half : -static_cast<std::int64_t>(code / 2);
    }

private:
    unsigned readBit() {
        if (pos_ / 8 >= bytes_.size()) throw ParseError(Failure::truncated);
        const unsigned bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return bit;
    }

    const Data& bytes_;
    std::uint64_t pos_ = 0;
};

class BitWriter {
public:
    void bit(unsigned b) { bits_.push_back(b != 0); }
    void bits(std::uint64_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) bit((value >> i) & 1);
    }
    // v + 1 in binary behind one zero fewer than it has bits.
    void ue(std::uint64_t v) {
        const std::uint64_t code = v + 1;
        unsigned width = 0;
        while ((code >> width) != 0) ++width;
        bits(0, width - 1);
        bits(code, width);
    }
    // The stop bit, zero padding to a byte, packed most significant first.
    Data pack() {
        bit(1);
        while (bits_.size() % 8 != 0) bit(0);
        Data out(bits_.size() / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

bool hasChromaInfo(std::uint64_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83:
        case 86: case 118: case 128: case 138: case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

void skipScalingList(BitReader& r, int entries) {
    std::int64_t lastScale = 8;
    std::int64_t nextScale = 8;
    for (int j = 0; j < entries; ++j) {
        if (nextScale != 0) {
            const std::int64_t delta = r.readSE();
            nextScale = (lastScale + delta + 256) % 256;  // truncates toward zero, as specified
        }
        if (nextScale != 0) lastScale = nextScale;
    }
}

void skipHrd(BitReader& r) {
    const std::uint64_t cpbCount = r.readUE() + 1;
    r.skip(8);
    // Each round reads at least three bits, so a hostile count ends in `truncated`, not a long loop.
    for (std::uint64_t i = 0; i < cpbCount; ++i) {
        r.readUE();
        r.readUE();
        r.skip(1);
    }
    r.skip(20);
}

Data rbspOf(ByteView nal) { return unescape(nal.subspan(1)); }

}  // namespace

const char* ParseError::what() const noexcept {
    return failure == Failure::notSPS ? "not an SPS" : "SPS truncated";
}

bool isSPS(ByteView nal) { return !nal.empty() && (nal[0] & 0x1F) == 7; }

Data unescape(ByteView bytes) {
    Data out;
    out.reserve(bytes.size());
    unsigned zeros = 0;
    for (const auto b : bytes) {
        if (b == 3 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

Data escape(ByteView bytes) {
    Data out;
    out.reserve(bytes.size() + 8);
    unsigned zeros = 0;
    for (const auto b : bytes) {
        if (b <= 3 && zeros >= 2) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

Layout parse(ByteView nal) {
    if (!isSPS(nal)) throw ParseError(Failure::notSPS);
    const Data rbsp = rbspOf(nal);
    BitReader r(rbsp);
    Layout layout;
    auto& p = layout.parameters;

    const std::uint64_t profile = r.readBits(8);
    p.profile = static_cast<std::int64_t>(profile);
    r.skip(16);
    r.readUE();  // seq_parameter_set_id

    std::uint64_t chromaFormat = 1;
    if (hasChromaInfo(profile)) {
        chromaFormat = r.readUE();
        if (chromaFormat == 3) r.skip(1);
        r.readUE();
        r.readUE();
        r.skip(1);
        if (r.readFlag()) {
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (r.readFlag()) skipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }

    r.readUE();  // log2_max_frame_num_minus4
    const std::uint64_t pocType = r.readUE();
    if (pocType == 0) {
        r.readUE();
    } else if (pocType == 1) {
        r.skip(1);
        r.readUE();
        r.readUE();
        const std::uint64_t cycle = r.readUE();
        // Each offset takes at least one bit, so a hostile count runs out of data first.
        for (std::uint64_t i = 0; i < cycle; ++i) r.readUE();
    }

    const std::uint64_t maxRefFrames = r.readUE();
    p.maxNumRefFrames = static_cast<std::int64_t>(maxRefFrames);
    r.skip(1);
    const std::uint64_t widthMbsMinus1 = r.readUE();
    const std::uint64_t heightMapUnitsMinus1 = r.readUE();
    const bool frameMbsOnly = r.readFlag();
    if (!frameMbsOnly) r.skip(1);
    r.skip(1);
    std::uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.readFlag()) {
        cropLeft = r.readUE();
        cropRight = r.readUE();
        cropTop = r.readUE();
        cropBottom = r.readUE();
    }

    // Every term is below 2^38, so the signed 64-bit sums cannot overflow.
    std::int64_t cropUnitX = 2, verticalFactor = 1;
    switch (chromaFormat) {
        case 0: cropUnitX = 1; verticalFactor = 1; break;
        case 1: cropUnitX = 2; verticalFactor = 2; break;
        case 2: cropUnitX = 2; verticalFactor = 1; break;
        case 3: cropUnitX = 1; verticalFactor = 1; break;
        default: break;
    }
    const std::int64_t f = frameMbsOnly ? 1 : 2;
    auto s = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    p.width = 16 * (s(widthMbsMinus1) + 1) - cropUnitX * (s(cropLeft) + s(cropRight));
    p.height = 16 * f * (s(heightMapUnitsMinus1) + 1) - (verticalFactor * f) * (s(cropTop) + s(cropBottom));

    layout.vuiFlagPosition = r.position();
    if (!r.readFlag()) {
        layout.hasNoVUI = true;
        return layout;
    }
    if (r.readFlag()) {
        if (r.readBits(8) == 255) r.skip(32);
    }
    if (r.readFlag()) r.skip(1);
    if (r.readFlag()) {
        r.skip(4);
        if (r.readFlag()) r.skip(24);
    }
    if (r.readFlag()) {
        r.readUE();
        r.readUE();
    }
    if (r.readFlag()) {
        r.skip(32);
        r.skip(33);
    }
    const bool nalHrd = r.readFlag();
    if (nalHrd) skipHrd(r);
    const bool vclHrd = r.readFlag();
    if (vclHrd) skipHrd(r);
    if (nalHrd || vclHrd) r.skip(1);
    r.skip(1);

    layout.restrictionFlagPosition = r.position();
    if (!r.readFlag()) return layout;
    Layout::Restriction restriction{};
    restriction.motionVectorsOverPicBoundaries = r.readFlag();
    restriction.maxBytesPerPicDenom = r.readUE();
    restriction.maxBitsPerMbDenom = r.readUE();
    restriction.log2MaxMvLengthHorizontal = r.readUE();
    restriction.log2MaxMvLengthVertical = r.readUE();
    p.maxNumReorderFrames = s(r.readUE());
    p.maxDecFrameBuffering = s(r.readUE());
    layout.restriction = restriction;
    return layout;
}

std::optional<Data> withoutReordering(ByteView nal) {
    Layout layout;
    try {
        layout = parse(nal);
    } catch (const ParseError&) {
        return std::nullopt;
    }
    const Data rbsp = rbspOf(nal);
    const std::uint64_t keep = layout.hasNoVUI ? layout.vuiFlagPosition : layout.restrictionFlagPosition;
    BitWriter w;
    for (std::uint64_t i = 0; i < keep; ++i) {
        const std::uint64_t byte = i / 8;
        w.bit(byte < rbsp.size() ? (rbsp[byte] >> (7 - i % 8)) & 1 : 0);
    }
    if (layout.hasNoVUI) {
        w.bit(1);
        w.bits(0, 8);
    }
    const auto r = layout.restriction.value_or(Layout::Restriction{true, 2, 1, 16, 16});
    w.bit(1);
    w.bit(r.motionVectorsOverPicBoundaries ? 1 : 0);
    w.ue(r.maxBytesPerPicDenom);
    w.ue(r.maxBitsPerMbDenom);
    w.ue(r.log2MaxMvLengthHorizontal);
    w.ue(r.log2MaxMvLengthVertical);
    w.ue(0);
    w.ue(static_cast<std::uint64_t>(std::max<std::int64_t>(1, layout.parameters.maxNumRefFrames)));

    const Data packed = w.pack();
    Data out;
    out.reserve(packed.size() + 9);
    out.push_back(nal[0]);
    const Data escaped = escape(packed);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

std::vector<Data> rewritingSPS(const std::vector<Data>& units) {
    std::vector<Data> out;
    out.reserve(units.size());
    for (const auto& unit : units) {
        if (isSPS(unit)) {
            if (auto rewritten = withoutReordering(unit)) {
                out.push_back(std::move(*rewritten));
                continue;
            }
        }
        out.push_back(unit);
    }
    return out;
}

}  // namespace OrbenvaileMedia::H264SPS

namespace OrbenvaileMedia {

std::optional<H264SequenceParameters> H264SequenceParameters::fromNal(ByteView nal) {
    try {
        return H264SPS::parse(nal).parameters;
    } catch (const H264SPS::ParseError&) {
        return std::nullopt;
    }
}

}  // namespace OrbenvaileMedia
