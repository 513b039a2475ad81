/*
 * Checks that ContainerIndexReader recognises AVI, MP4 and Matroska from the first 12 bytes and
 * returns the index of that container. Three small files, one per container, must each give an
 * index of the right kind. Unknown or cut data must give an empty result without an error, while a
 * failing read must come back as an error.
 */
#include <gtest/gtest.h>

#include "container_fixtures.h"
#include "Playback/Containers/ContainerIndexReader.h"

namespace {

using namespace fixtures;
using Container = PlayableTimeIndex::Container;

Bytes smallAVI()
{
    const Bytes headerList = hdrl(avih(1) + strl(strh("vids", 1, 25)));
    return riff("AVI ", headerList + list("movi", chunk("00dc", zeros(8))) + chunk("idx1", idx1Entry("00dc", 0x10, 4)));
}
Bytes smallMP4()
{
    // The size field of ftyp comes first, so the name stands at byte 4. The sample table gets
    // offset 40 in place of its default 1000.
    return box("ftyp", text("isom") + zeros(4)) + box("moov", track("vide", mdhd(12800, 0), exampleStbl(40))) + box("mdat", zeros(2000));
}
Bytes smallMKV()
{
    return ebmlHeader() + element(0x18538067, element(0x1C53BB6B, cuePoint(0, 0) + cuePoint(40, 10)) + zeros(20));
}

TEST(ContainerIndexReader, RecognisesTheContainerFromTheFirstTwelveBytes)
{
    struct Row {
        const char* name;
        Bytes bytes;
        std::optional<Container> container;
    };
    // The fourth row has ftyp at byte 4, as an MP4 file does, but starts with RIFF; the outcome is
    // no index and no error.
    const std::vector<Row> rows{
        {"avi", smallAVI(), Container::avi},
        {"mp4", smallMP4(), Container::mp4},
        {"matroska", smallMKV(), Container::matroska},
        {"RIFF of another form with ftyp at 4 falls through", text("RIFF") + text("ftyp") + text("WAVE") + zeros(100), std::nullopt},
        {"unknown", text("GIF89a") + zeros(100), std::nullopt},
    };
    for (const Row& row : rows) {
        MemoryFile file{row.bytes};
        auto index = ContainerIndexReader::read(file.length(), file.reader());
        ASSERT_TRUE(index.ok()) << row.name;
        // ok() tells whether the read worked, the optional inside whether an index was found. Both
        // are settled before the container is compared.
        ASSERT_EQ(index->has_value(), row.container.has_value()) << row.name;
        if (*index) {
            EXPECT_EQ((*index)->container, *row.container) << row.name;
        }
        ASSERT_FALSE(file.requests.empty());
        EXPECT_EQ(file.requests.front(), (Request{0, 12})) << row.name;
    }
}

TEST(ContainerIndexReader, ShortFiles)
{
    // 11 bytes: nothing is read. 12 bytes: recognised, and each reader finds no index.
    const Bytes avi = smallAVI();
    MemoryFile eleven{Bytes(avi.begin(), avi.begin() + 11)};
    auto none = ContainerIndexReader::read(eleven.length(), eleven.reader());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(eleven.requests.empty());

    // Cutting at 12 keeps the leading signature of each file but nothing an index could be built
    // from.
    for (const Bytes& whole : {smallAVI(), smallMP4(), smallMKV()}) {
        MemoryFile twelve{Bytes(whole.begin(), whole.begin() + 12)};
        auto index = ContainerIndexReader::read(twelve.length(), twelve.reader());
        ASSERT_TRUE(index.ok());
        EXPECT_FALSE(index->has_value());
    }

    // The announced length is larger than what the reader returns.
    MemoryFile shortRead{text("RIFF")};
    // The announced 100 passes the length test, but the first read returns 4 bytes; that too means
    // no index, not an error.
    auto shortIndex = ContainerIndexReader::read(100, shortRead.reader());
    ASSERT_TRUE(shortIndex.ok());
    EXPECT_FALSE(shortIndex->has_value());
}

TEST(ContainerIndexReader, ReaderErrorsPropagate)
{
    MemoryFile file{smallMP4()};
    file.failAtRequest = 1;
    auto index = ContainerIndexReader::read(file.length(), file.reader());
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().kind, InspectionError::Kind::connectionLost);
}

} // namespace
