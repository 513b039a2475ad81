/*
 * Runs AVIIndexCheck on AVI files built in memory and compares its verdict: complete, incomplete
 * with the counted and expected frames, missing, malformed, openDML or notAVI. The fixture
 * builders make the bytes, and a MemoryFile serves them and records the reads, so the tests can
 * also check which ranges were requested. Other tests make a read fail or request a stop and
 * expect an error with no further read. The last two call the header list parser and the entry
 * counter directly on byte buffers.
 */
#include <gtest/gtest.h>

#include "container_fixtures.h"
#include "Playback/Containers/AVIIndexCheck.h"

namespace {

using namespace fixtures;
using Case = AVIIndexState::Case;

// 148 bytes in all: 12 for the hdrl list header, 64 for avih and 72 for the strl list. The offsets
// in the request tests follow from this.
Bytes videoHeaderList(std::uint32_t frames) { return hdrl(avih(frames) + strl(strh("vids"))); }
Bytes movi() { return list("movi", chunk("00dc", zeros(8)) + chunk("01wb", zeros(4))); }
Bytes aviFile(const Bytes& body) { return riff("AVI ", body); }
Bytes completeAVI(std::uint32_t frames, int entries, const std::string& id = "00dc")
{
    return aviFile(videoHeaderList(frames) + movi() + chunk("idx1", repeatEntries(id, entries)));
}
Bytes junkChunks(int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i) out += chunk("JUNK", zeros(2));
    return out;
}
// A header list whose size field is exactly `size` (content padded with JUNK).
Bytes headerListOfSize(std::uint32_t size)
{
    Bytes content = text("hdrl") + avih(3) + strl(strh("vids"));
    // The fixed content is 140 bytes (4 + 64 + 72) and the JUNK header adds 8, so 1'048'576 needs
    // 1'048'428 bytes of padding. size must be at least 148, or the unsigned subtraction wraps,
    // and even, or chunk() adds a pad byte and the list grows by one.
    const std::size_t junkData = size - content.size() - 8;
    content += chunk("JUNK", zeros(junkData));
    return chunk("LIST", content);
}

AVIIndexState check(const Bytes& bytes)
{
    MemoryFile file{bytes};
    auto state = AVIIndexCheck::inspect(file.length(), file.reader());
    EXPECT_TRUE(state.ok());
    return state ? *state : AVIIndexState{};
}

TEST(AVIIndexCheck, Verdicts)
{
    struct Row {
        const char* name;
        Bytes bytes;
        AVIIndexState expected;
    };
    // RIFF size 4 covers only the form type, so the form ends at byte 12, where the first chunk
    // would start. With header list size 2 the bytes still spell hdrl, but the last two lie
    // outside the list. The header list is chunk 1, so 62 junk chunks put the index at position
    // 64, the last one looked at, and 63 put it one too far. The partial entry has 12 of 16 bytes
    // and is not counted. A second form changes the verdict when it is AVIX, not when it is JUNK.
    const std::vector<Row> rows{
        {"complete", completeAVI(100, 100), AVIIndexState::of(Case::complete)},
        {"one frame short", completeAVI(101, 100), AVIIndexState::incomplete(100, 101)},
        {"uncompressed video entries count", completeAVI(100, 100, "00db"), AVIIndexState::of(Case::complete)},
        {"audio entries do not count", completeAVI(100, 100, "01wb"), AVIIndexState::incomplete(0, 100)},
        {"other stream's video entries do not count", completeAVI(100, 100, "01dc"), AVIIndexState::incomplete(0, 100)},
        {"RIFX", [] { Bytes b = completeAVI(1, 1); b[3] = 'X'; return b; }(), AVIIndexState::of(Case::notAVI)},
        {"WAVE form", riff("WAVE", chunk("fmt ", zeros(16))), AVIIndexState::of(Case::notAVI)},
        {"10 bytes", text("RIFF") + zeros(6), AVIIndexState::of(Case::notAVI)},
        {"bare 12-byte header", text("RIFF") + le32(4) + text("AVI "), AVIIndexState::of(Case::malformed)},
        {"RIFF size leaves no chunk", riff("AVI ", videoHeaderList(1), 4), AVIIndexState::of(Case::malformed)},
        {"no header list", aviFile(movi() + chunk("idx1", repeatEntries("00dc", 3))), AVIIndexState::of(Case::malformed)},
        {"header list without main header", aviFile(hdrl(strl(strh("vids"))) + chunk("idx1", repeatEntries("00dc", 3))), AVIIndexState::of(Case::malformed)},
        {"short main header ignored", aviFile(hdrl(chunk("avih", zeros(12)))), AVIIndexState::of(Case::malformed)},
        {"header list size 2", aviFile(chunk("LIST", text("hd"))) + text("rl") + zeros(20), AVIIndexState::of(Case::malformed)},
        {"header list size 1 MiB + 1", aviFile(chunk("LIST", text("hdrl") + avih(1), 1'048'577)), AVIIndexState::of(Case::malformed)},
        {"header list size 1 MiB", aviFile(headerListOfSize(1'048'576) + chunk("idx1", repeatEntries("00dc", 3))), AVIIndexState::of(Case::complete)},
        {"no index", aviFile(videoHeaderList(5) + movi()), AVIIndexState::of(Case::missing)},
        {"index before header list", aviFile(chunk("idx1", repeatEntries("00dc", 5)) + videoHeaderList(5) + movi()), AVIIndexState::of(Case::missing)},
        {"index as 64th chunk", aviFile(videoHeaderList(2) + junkChunks(62) + chunk("idx1", repeatEntries("00dc", 2))), AVIIndexState::of(Case::complete)},
        {"index as 65th chunk", aviFile(videoHeaderList(2) + junkChunks(63) + chunk("idx1", repeatEntries("00dc", 2))), AVIIndexState::of(Case::missing)},
        {"partial trailing entry", aviFile(videoHeaderList(3) + chunk("idx1", repeatEntries("00dc", 2) + text("00dc") + zeros(8))), AVIIndexState::incomplete(2, 3)},
        {"later index replaces earlier", aviFile(videoHeaderList(3) + chunk("idx1", repeatEntries("00dc", 3)) + chunk("idx1", repeatEntries("00dc", 1))), AVIIndexState::incomplete(1, 3)},
        {"odml list with complete index", aviFile(videoHeaderList(1) + list("odml", chunk("dmlh", zeros(4))) + chunk("idx1", repeatEntries("00dc", 1))), AVIIndexState::of(Case::openDML)},
        {"super index in audio stream", aviFile(hdrl(avih(1) + strl(strh("vids")) + strl(strh("auds") + indx(1))) + chunk("idx1", repeatEntries("00dc", 1))), AVIIndexState::of(Case::openDML)},
        {"super index with no entries", aviFile(hdrl(avih(1) + strl(strh("vids") + indx(0))) + chunk("idx1", repeatEntries("00dc", 1))), AVIIndexState::of(Case::complete)},
        {"AVIX form after the first", completeAVI(1, 1) + riff("AVIX", list("movi", {})), AVIIndexState::of(Case::openDML)},
        {"other form after the first", completeAVI(1, 1) + riff("JUNK", list("movi", {})), AVIIndexState::of(Case::complete)},
        {"video is stream 1", aviFile(hdrl(avih(2) + strl(strh("auds")) + strl(strh("vids"))) + chunk("idx1", repeatEntries("00dc", 2) + repeatEntries("01dc", 2))), AVIIndexState::of(Case::complete)},
        {"video is stream 1, only 00 entries", aviFile(hdrl(avih(2) + strl(strh("auds")) + strl(strh("vids"))) + chunk("idx1", repeatEntries("00dc", 2))), AVIIndexState::incomplete(0, 2)},
        {"no video stream, frames", aviFile(hdrl(avih(5) + strl(strh("auds"))) + chunk("idx1", repeatEntries("00dc", 5))), AVIIndexState::incomplete(0, 5)},
        {"no video stream, no frames", aviFile(hdrl(avih(0) + strl(strh("auds"))) + chunk("idx1", {})), AVIIndexState::of(Case::complete)},
        {"empty header list content", aviFile(chunk("LIST", text("hdrl"))) + zeros(12), AVIIndexState::of(Case::malformed)},
    };
    // gtest evaluates the streamed message just when the comparison fails, so a passing row runs
    // check() once.
    for (const Row& row : rows) EXPECT_EQ(check(row.bytes), row.expected) << row.name << ": " << describe(check(row.bytes));
}

TEST(AVIIndexCheck, IndexSizeBoundary)
{
    // The declared size decides; the data itself is short, so nothing big is held.
    for (auto [declared, expected] : std::vector<std::pair<std::int64_t, Case>>{
             {67'108'864, Case::complete}, {67'108'865, Case::missing}}) {
        // 67'108'864 is 64 MiB, the largest index size accepted. The file ends with two 16-byte
        // entries, enough for the two frames, and MemoryFile cuts the oversized read to those 32
        // bytes.
        MemoryFile file{aviFile(videoHeaderList(2) + text("idx1") + le32(std::uint32_t(declared)) + repeatEntries("00dc", 2))};
        auto state = AVIIndexCheck::inspect(file.length(), file.reader());
        ASSERT_TRUE(state.ok());
        EXPECT_EQ(state->kind, expected) << declared;
        // The entries start 32 bytes before the end of the file, and an accepted index is
        // requested with its full declared size, not with what the file holds.
        const bool readIndex = std::find(file.requests.begin(), file.requests.end(),
                                         Request{file.length() - 32, declared}) != file.requests.end();
        EXPECT_EQ(readIndex, expected == Case::complete) << declared;
    }
}

TEST(AVIIndexCheck, ReadsOnlyHeadersHeaderListAndIndex)
{
    const Bytes headerList = videoHeaderList(2);
    const Bytes media = movi();
    MemoryFile file{aviFile(headerList + media + chunk("idx1", repeatEntries("00dc", 2)))};
    auto state = AVIIndexCheck::inspect(file.length(), file.reader());
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->kind, Case::complete);
    const std::int64_t moviAt = 12 + std::int64_t(headerList.size());
    const std::int64_t idx1At = moviAt + std::int64_t(media.size());
    // With 148 bytes of header list and 40 of movi, moviAt is 160 and idx1At is 200. The reads are
    // the RIFF header, the first chunk header, the other 136 bytes of the header list, the movi
    // header, the idx1 header and the 32 bytes of entries at 208. The comparison also fixes their
    // order.
    const std::vector<Request> expected{
        {0, 12}, {12, 12}, {24, std::int64_t(headerList.size()) - 12}, {moviAt, 12}, {idx1At, 12}, {idx1At + 8, 32}};
    EXPECT_EQ(file.requests, expected);
}

TEST(AVIIndexCheck, SecondFormIsProbedOnlyWhenTheFileHoldsIt)
{
    // RIFF size beyond the file: the RIFF end is the file length, so no further header is read.
    Bytes bytes = completeAVI(1, 1);
    // The file has 224 bytes; its size field, at bytes 4 to 7 in little-endian order, now says
    // 1224.
    const Bytes bigger = le32(std::uint32_t(bytes.size() + 1000));
    std::copy(bigger.begin(), bigger.end(), bytes.begin() + 4);
    MemoryFile file{bytes};
    auto state = AVIIndexCheck::inspect(file.length(), file.reader());
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->kind, Case::complete);
    for (const Request& r : file.requests) EXPECT_LT(r.offset, file.length());
}

TEST(AVIIndexCheck, ShortChunkHeaderEndsTheWalk)
{
    // The reader's file is shorter than the length it was announced with.
    MemoryFile file{aviFile(videoHeaderList(2)) + text("idx")};
    // The buffer has 163 bytes: 12 of RIFF header, 148 of header list and three more after the
    // declared RIFF end. The check is told 263, so a 12-byte read at 160 returns three bytes; the
    // verdict is still missing, not an error.
    auto state = AVIIndexCheck::inspect(file.length() + 100, file.reader());
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->kind, Case::missing);
}

TEST(AVIIndexCheck, ReadErrorsAndCancellationEndTheCheck)
{
    // An undisturbed run takes six reads: RIFF header, header list header, header list content,
    // movi header, idx1 header, entries. The values hit the first three and the idx1 header.
    for (std::size_t failAt : {1u, 2u, 3u, 5u}) {
        MemoryFile file{completeAVI(2, 2)};
        file.failAtRequest = failAt;
        auto state = AVIIndexCheck::inspect(file.length(), file.reader());
        ASSERT_FALSE(state.ok()) << failAt;
        EXPECT_EQ(state.error().kind, InspectionError::Kind::connectionLost);
        // The failed request is recorded too, so equality shows that no retry or further read
        // followed.
        EXPECT_EQ(file.requests.size(), failAt);
    }
    for (std::size_t stopAfter : {0u, 1u, 2u, 5u}) {
        MemoryFile file{completeAVI(2, 2)};
        std::stop_source stop;
        // The wrapper below compares the count after a read, when it is at least 1, so a stop
        // before the first read has to be requested here.
        if (stopAfter == 0) stop.request_stop();
        auto inner = file.reader();
        RangeReader reader = [&](std::int64_t o, std::int64_t n) {
            auto r = inner(o, n);
            if (file.requests.size() == stopAfter) stop.request_stop();
            return r;
        };
        auto state = AVIIndexCheck::inspect(file.length(), reader, stop.get_token());
        ASSERT_FALSE(state.ok()) << stopAfter;
        EXPECT_TRUE(state.error().isCancellation());
        EXPECT_EQ(file.requests.size(), stopAfter);
    }
}

TEST(AVIIndexCheck, ParseHeaderList)
{
    using AVIIndexCheck::HeaderSummary;
    struct Row {
        const char* name;
        Bytes content;
        std::optional<HeaderSummary> expected;
    };
    // The frame count ends at byte 20 of the avih data, so 19 bytes give nothing and 20 are
    // enough. Stream numbers count strl lists, with or without a strh in them, and skip other
    // lists: an empty strl before the video makes it stream 1, a JUNK list leaves it at 0. A list
    // that declares 400 bytes is read as far as the buffer goes.
    const std::vector<Row> rows{
        {"empty", {}, std::nullopt},
        {"main header only", avih(7), HeaderSummary{7, std::nullopt, false}},
        {"later main header wins", avih(7) + avih(9), HeaderSummary{9, std::nullopt, false}},
        {"truncated main header", text("avih") + le32(56) + zeros(19), std::nullopt},
        {"main header exactly 20 bytes", text("avih") + le32(20) + zeros(16) + le32(4), HeaderSummary{4, std::nullopt, false}},
        {"frames field is unsigned", avih(0xFFFFFFFF), HeaderSummary{4294967295, std::nullopt, false}},
        {"first video stream", avih(1) + strl(strh("auds")) + strl(strh("vids")) + strl(strh("vids")), HeaderSummary{1, 1, false}},
        {"stream list counts without a header", avih(1) + strl({}) + strl(strh("vids")), HeaderSummary{1, 1, false}},
        {"other lists do not count", avih(1) + list("JUNK", {}) + strl(strh("vids")), HeaderSummary{1, 0, false}},
        {"super index", avih(1) + strl(strh("vids") + indx(3)), HeaderSummary{1, 0, true}},
        {"stream list cut by the buffer", avih(1) + text("LIST") + le32(400) + text("strl") + strh("vids"), HeaderSummary{1, 0, false}},
    };
    for (const Row& row : rows) EXPECT_EQ(AVIIndexCheck::parseHeaderList(row.content), row.expected) << row.name;
}

TEST(AVIIndexCheck, CountVideoEntries)
{
    // The tail is 15 bytes, one short of an entry, so it is not counted. For stream 0 the three dc
    // and two db entries give 5; the wb entries add nothing.
    const Bytes entries = repeatEntries("00dc", 3) + repeatEntries("00db", 2) + repeatEntries("01dc", 4) +
                          repeatEntries("00wb", 5) + repeatEntries("12dc", 6) + text("00dc") + zeros(11);
    EXPECT_EQ(AVIIndexCheck::countVideoEntries(entries, 0), 5);
    EXPECT_EQ(AVIIndexCheck::countVideoEntries(entries, 1), 4);
    EXPECT_EQ(AVIIndexCheck::countVideoEntries(entries, 12), 6);
    EXPECT_EQ(AVIIndexCheck::countVideoEntries(entries, std::nullopt), 0);
    // An id that begins with the digits 100 is not taken for stream 100.
    EXPECT_EQ(AVIIndexCheck::countVideoEntries(repeatEntries("100d", 3), 100), 0);
}

} // namespace
