/*
 * Walks the top-level boxes of a file through a range reader until the movie box turns up, then
 * works purely in memory on that box. Control runs from read to parse, which picks a track, to
 * points, which loads the sample tables and replays them chunk by chunk to recover each sample's
 * offset and time. The tables are views into the fetched buffer, so that buffer must outlive the
 * parsing. Reader failures pass through as errors, while malformed data ends in an empty result.
 * The raw points go through PlayableTimeIndex::finish, which drops those out of order.
 */
#include "Playback/Containers/MP4TimeIndex.h"

#include <limits>

namespace MP4TimeIndex {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::optional<ByteView> firstBox(ByteView buffer, std::string_view type)
{
    auto found = boxes(buffer, type);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// Reads the sample tables in place; only the sync set is materialised.
class SampleTables {
public:
    ByteView stts, stsz, stsc, offsets;
    bool wideOffsets = false;
    std::int64_t chunkCount = 0;
    std::int64_t sampleCount = 0;
    std::int64_t fixedSampleSize = 0;
    std::int64_t runCount = 0;
    std::int64_t timeEntries = 0;
    // One flag per sample; empty when every sample is a sync sample.
    std::vector<bool> sync;
    bool everySampleIsSync = true;

    // Checks that the tables are as long as their entry counts claim, so the accessors below can
    // index without further checks. They may be used only after this returned true.
    bool load(ByteView stbl)
    {
        auto sttsBox = firstBox(stbl, "stts"), stszBox = firstBox(stbl, "stsz"), stscBox = firstBox(stbl, "stsc");
        auto offsetBox = firstBox(stbl, "stco");
        // The 32-bit offset table wins when both kinds exist; the 64-bit one is looked up only in
        // its absence.
        if (!offsetBox) {
            offsetBox = firstBox(stbl, "co64");
            wideOffsets = true;
        }
        if (!sttsBox || !stszBox || !stscBox || !offsetBox) return false;
        stts = *sttsBox, stsz = *stszBox, stsc = *stscBox, offsets = *offsetBox;

        chunkCount = std::int64_t(offsets.bigEndian(4, 4));
        // An entry is 4 or 8 bytes after an 8-byte prefix, so 100 wide offsets need at least 808
        // bytes.
        if (chunkCount > kMaxEntries || offsets.size() < 8 + (wideOffsets ? 8 : 4) * chunkCount) return false;

        fixedSampleSize = std::int64_t(stsz.bigEndian(4, 4));
        sampleCount = std::int64_t(stsz.bigEndian(8, 4));
        if (sampleCount < 1 || sampleCount > kMaxEntries) return false;
        // A nonzero fixed size applies to all samples and the per-sample table is then not read,
        // so its length matters only when the fixed size is 0.
        if (fixedSampleSize == 0 && stsz.size() < 12 + 4 * sampleCount) return false;

        runCount = std::int64_t(stsc.bigEndian(4, 4));
        if (stsc.size() < 8 + 12 * runCount) return false;

        timeEntries = std::int64_t(stts.bigEndian(4, 4));
        if (stts.size() < 8 + 8 * timeEntries) return false;

        // A missing table means that every sample is a sync sample; a table that is present but
        // has no entries means that none is.
        if (auto stss = firstBox(stbl, "stss")) {
            const std::int64_t count = std::int64_t(stss->bigEndian(4, 4));
            if (stss->size() < 8 + 4 * count) return false;
            everySampleIsSync = false;
            sync.assign(static_cast<std::size_t>(sampleCount), false);
            for (std::int64_t k = 0; k < count; ++k) {
                // Table entries count samples from 1 while the flags count from 0. Numbers outside
                // the track are ignored, since they would index past the flags.
                const std::int64_t sample = std::int64_t(stss->bigEndian(8 + 4 * k, 4)) - 1;
                if (sample >= 0 && sample < sampleCount) sync[static_cast<std::size_t>(sample)] = true;
            }
        }
        return true;
    }

    std::int64_t chunkOffset(std::int64_t chunkIndex) const
    {
        return wideOffsets ? offsets.bigEndianSigned(8 + 8 * chunkIndex, 8) : std::int64_t(offsets.bigEndian(8 + 4 * chunkIndex, 4));
    }
    // An entry has 12 bytes, with the first chunk (counted from 1) at its start and the samples
    // per chunk 4 bytes later; entry 2 therefore starts at byte 32.
    std::int64_t runFirstChunk(std::int64_t j) const { return stsc.bigEndian(8 + 12 * j, 4); }
    std::int64_t runSamplesPerChunk(std::int64_t j) const { return stsc.bigEndian(12 + 12 * j, 4); }
    std::int64_t sampleSize(std::int64_t s) const { return fixedSampleSize != 0 ? fixedSampleSize : std::int64_t(stsz.bigEndian(12 + 4 * s, 4)); }
    bool isSync(std::int64_t s) const { return everySampleIsSync || sync[static_cast<std::size_t>(s)]; }
};

} // namespace

std::vector<ByteView> boxes(ByteView buffer, std::string_view type)
{
    std::vector<ByteView> found;
    const std::int64_t length = buffer.size();
    std::int64_t position = 0;
    while (length - position >= 8) {
        std::int64_t size = buffer.bigEndian(position, 4);
        std::int64_t header = 8;
        // Size 0 means the box reaches to the end of the buffer, and size 1 means the real size
        // follows as a 64-bit number, making the header 16 bytes.
        if (size == 0) {
            size = length - position;
        } else if (size == 1) {
            if (length - position < 16) break;
            size = buffer.bigEndianSigned(position + 8, 8);
            header = 16;
            if (size < 16) break;
        } else if (size < 8) {
            break;
        }
        // A box that overruns the buffer ends the scan, but the boxes found before it are still
        // returned. Accepted sizes are at least 8, so the position moves forward on each pass.
        if (size > length - position) break;
        if (buffer.fourCC(position + 4) == type) found.push_back(buffer.slice(position + header, position + size));
        position += size;
    }
    return found;
}

std::optional<PlayableTimeIndex> parse(ByteView moov, std::int64_t length)
{
    for (ByteView trak : boxes(moov, "trak")) {
        auto mdia = firstBox(trak, "mdia");
        if (!mdia) continue;
        auto hdlr = firstBox(*mdia, "hdlr");
        // The handler type follows 4 bytes of version and flags and 4 further bytes, hence offset
        // 8.
        if (!hdlr || hdlr->fourCC(8) != "vide") continue;
        auto mdhd = firstBox(*mdia, "mdhd");
        auto minf = firstBox(*mdia, "minf");
        if (!mdhd || !minf) continue;
        auto stbl = firstBox(*minf, "stbl");
        if (!stbl) continue;
        // Version 1 stores the two dates before the timescale in 8 bytes each instead of 4, which
        // moves the timescale from byte 12 to 20, and widens the duration to 64 bits.
        const bool version1 = mdhd->bigEndian(0, 1) == 1;
        const std::int64_t timescale = mdhd->bigEndian(version1 ? 20 : 12, 4);
        const std::int64_t duration = version1 ? mdhd->bigEndianSigned(24, 8) : std::int64_t(mdhd->bigEndian(16, 4));
        if (timescale == 0) continue;
        // The first video track that has the needed boxes and a nonzero timescale settles the
        // result; later tracks are not tried, even if this one gives no index.
        return points(*stbl, timescale, duration, length);
    }
    return std::nullopt;
}

std::optional<PlayableTimeIndex> points(ByteView stbl, std::int64_t timescale, std::int64_t duration,
                                        std::int64_t length)
{
    SampleTables tables;
    if (!tables.load(stbl)) return std::nullopt;

    std::vector<PlayableTimeIndex::Point> raw;
    std::int64_t s = 0;       // running sample number
    std::int64_t d = 0;       // running decoding time, timescale units
    std::int64_t j = 0;       // current chunk run
    std::int64_t k = 0;       // current time-to-sample entry
    std::int64_t kUsed = 0;   // samples of entry k already used
    // Chunks count from 1 here, as in the run table, so that c compares directly with a run's
    // first chunk. A run stays in force until the next one's first chunk is reached: with runs
    // starting at 1 and 5, chunks 1 to 4 use the first.
    for (std::int64_t c = 1; c <= tables.chunkCount; ++c) {
        if (s >= tables.sampleCount) continue;
        while (j + 1 < tables.runCount && tables.runFirstChunk(j + 1) <= c) ++j;
        if (tables.runCount == 0) continue;
        const std::int64_t perChunk = tables.runSamplesPerChunk(j);
        if (perChunk == 0) continue;
        std::int64_t p = tables.chunkOffset(c - 1);
        // Once a position cannot be represented (a corrupt 64-bit chunk
        // offset near 2^63), the rest of this chunk places no points; its
        // samples still count so later chunks keep their numbers and times.
        bool positionValid = true;
        for (std::int64_t i = 0; i < perChunk && s < tables.sampleCount; ++i) {
            if (positionValid && tables.isSync(s) && timescale >= 1 && d >= 0) {
                std::int64_t scaled = 0;
                // Uses p and d before this sample advances them, so both describe its start. At
                // timescale 12800 with deltas of 512, the third sample has d = 1024 and lands at
                // 80 ms.
                if (!__builtin_mul_overflow(d, std::int64_t(1000), &scaled)) raw.push_back({p, scaled / timescale});
            }
            const std::int64_t size = tables.sampleSize(s);
            // Takes one sample's delta, stepping over used-up and zero-count entries. When the
            // entries run out, d stands still, and finish later drops the points that repeat a
            // time.
            while (k < tables.timeEntries) {
                const std::int64_t count = tables.stts.bigEndian(8 + 8 * k, 4);
                if (kUsed < count) {
                    const std::int64_t delta = tables.stts.bigEndian(12 + 8 * k, 4);
                    // Pinning the time at the maximum makes the multiplication by 1000 overflow
                    // for later samples, so they place no points.
                    if (__builtin_add_overflow(d, delta, &d)) d = kInt64Max;
                    ++kUsed;
                    break;
                }
                ++k;
                kUsed = 0;
            }
            if (positionValid && __builtin_add_overflow(p, size, &p)) positionValid = false;
            ++s;
        }
    }

    // Without a positive duration in the header, the summed deltas of the samples walked stand in
    // for it.
    const std::int64_t candidate = duration >= 1 ? duration : d;
    std::int64_t scaled = 0;
    if (candidate < 0 || __builtin_mul_overflow(candidate, std::int64_t(1000), &scaled)) return std::nullopt;
    // The division needs a nonzero timescale, which parse ensures by skipping tracks that have 0.
    return PlayableTimeIndex::finish(PlayableTimeIndex::Container::mp4, length, raw, scaled / timescale);
}

Outcome<std::optional<PlayableTimeIndex>> read(std::int64_t length, const RangeReader& reader)
{
    const auto none = std::optional<PlayableTimeIndex>();
    if (length < 8) return none;
    std::int64_t offset = 0;
    for (int headers = 0; headers < kMaxTopLevelBoxes; ++headers) {
        if (offset > length - 8) return none;
        // Sixteen bytes cover both header forms. Near the end of the file fewer may arrive, and 8
        // are enough for the short form.
        auto read = reader(offset, 16);
        if (!read) return read.error();
        const ByteView head(*read);
        if (head.size() < 8) return none;
        std::int64_t size = head.bigEndian(0, 4);
        std::int64_t header = 8;
        if (size == 0) {
            size = length - offset;
            if (size < 8) return none;
        } else if (size == 1) {
            if (head.size() < 16) return none;
            size = head.bigEndianSigned(8, 8);
            header = 16;
            if (size < 16) return none;
        } else if (size < 8) {
            return none;
        }
        if (head.fourCC(4) == "moov") {
            // Checked before the read, so that a huge declared size never becomes a huge request.
            if (size - header > kMaxMoovBytes) return none;
            auto moov = reader(offset + header, size - header);
            if (!moov) return moov.error();
            return parse(*moov, length);
        }
        // Skips a box without reading its payload: a 32-byte box at offset 0 puts the next header
        // read at 32.
        if (__builtin_add_overflow(offset, size, &offset)) return none;
    }
    return none;
}

} // namespace MP4TimeIndex
