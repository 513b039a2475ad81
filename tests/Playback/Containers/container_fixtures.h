/*
 * Builds the byte buffers that the container tests feed to the code under test, and serves them as
 * a file. The builders return Bytes values, so a nested structure is written from the inside out:
 * inner parts are joined with +, and the wrapper around them works out its size field from what it
 * receives. RIFF numbers are little-endian, MP4 and EBML numbers big-endian. A finished buffer
 * goes into a MemoryFile, whose reader() supplies the read callback and whose requests can be
 * checked afterwards.
 */
#pragma once

// Byte-exact builders for RIFF chunks, MP4 boxes and EBML elements, and an
// in-memory range reader that records its requests.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Playback/Containers/RangeReader.h"

namespace fixtures {

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes& operator+=(Bytes& a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes zeros(std::size_t n) { return Bytes(n, 0); }
inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out += p;
    return out;
}
inline Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
inline Bytes be(std::uint64_t v, int bytes)
{
    Bytes out(static_cast<std::size_t>(bytes));
    // Filled from the last byte back, and bits that do not fit are dropped: be(0x0102, 4) gives 00
    // 00 01 02.
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = std::uint8_t(v);
    return out;
}
inline Bytes be32(std::uint32_t v) { return be(v, 4); }
inline Bytes be64(std::uint64_t v) { return be(v, 8); }

// ---- RIFF / AVI ----------------------------------------------------------

// A chunk with its declared size (default: the data's size) and pad byte.
inline Bytes chunk(const std::string& id, const Bytes& data, std::int64_t declaredSize = -1)
{
    // declaredSize changes the size field alone, so a test can announce more or less than it
    // writes. The pad byte follows the real data and is not counted: 3 bytes of data give a size
    // of 3 and 12 bytes in total.
    Bytes out = text(id) + le32(std::uint32_t(declaredSize < 0 ? data.size() : std::size_t(declaredSize))) + data;
    if (data.size() % 2 == 1) out.push_back(0);
    return out;
}
inline Bytes list(const std::string& type, const Bytes& children) { return chunk("LIST", text(type) + children); }
// A RIFF form header; size -1 means "everything that follows": set by riff().
inline Bytes riff(const std::string& form, const Bytes& body, std::int64_t declaredSize = -1)
{
    // The size counts the form type and the body, not the 8 bytes before them.
    return text("RIFF") + le32(std::uint32_t(declaredSize < 0 ? body.size() + 4 : std::size_t(declaredSize))) + text(form) + body;
}
inline Bytes avih(std::uint32_t totalFrames)
{
    // 56 data bytes, with the frame count at offset 16.
    return chunk("avih", zeros(16) + le32(totalFrames) + zeros(36));
}
inline Bytes strh(const std::string& type, std::uint32_t scale = 1, std::uint32_t rate = 25)
{
    // 52 data bytes: type at 0, scale at 20, rate at 24.
    return chunk("strh", text(type) + zeros(16) + le32(scale) + le32(rate) + zeros(24));
}
inline Bytes indx(std::uint32_t entriesInUse) { return chunk("indx", zeros(4) + le32(entriesInUse) + zeros(16)); }
inline Bytes strl(const Bytes& children) { return list("strl", children); }
inline Bytes hdrl(const Bytes& children) { return list("hdrl", children); }
inline Bytes idx1Entry(const std::string& id, std::uint32_t flags, std::uint32_t offset, std::uint32_t size = 8)
{
    return text(id) + le32(flags) + le32(offset) + le32(size);
}
inline Bytes repeatEntries(const std::string& id, int count, std::uint32_t flags = 0x10)
{
    Bytes out;
    // The offsets run 4, 20, 36 and so on; the first is that of a chunk directly after the movi
    // tag.
    for (int i = 0; i < count; ++i) out += idx1Entry(id, flags, std::uint32_t(4 + 16 * i));
    return out;
}

// ---- MP4 ------------------------------------------------------------------

inline Bytes box(const std::string& type, const Bytes& payload) { return be32(std::uint32_t(8 + payload.size())) + text(type) + payload; }
inline Bytes box64(const std::string& type, const Bytes& payload)
{
    // A 32-bit size of 1 says that the 64-bit size follows the type. The header is then 16 bytes,
    // which the size includes.
    return be32(1) + text(type) + be64(16 + payload.size()) + payload;
}
inline Bytes fullBox(const std::string& type, const Bytes& body) { return box(type, zeros(4) + body); }
inline Bytes hdlr(const std::string& handler) { return fullBox("hdlr", zeros(4) + text(handler) + zeros(12)); }
inline Bytes mdhd(std::uint32_t timescale, std::uint32_t duration)
{
    return fullBox("mdhd", be32(0) + be32(0) + be32(timescale) + be32(duration) + zeros(4));
}
inline Bytes mdhd64(std::uint32_t timescale, std::uint64_t duration)
{
    // Version 1 in the first byte calls for 64-bit times and duration. fullBox() writes version 0,
    // so box() is used here.
    return box("mdhd", be32(0x01000000) + be64(0) + be64(0) + be32(timescale) + be64(duration) + zeros(4));
}
struct SttsEntry { std::uint32_t count, delta; };
inline Bytes stts(std::initializer_list<SttsEntry> entries)
{
    Bytes body = be32(std::uint32_t(entries.size()));
    for (auto e : entries) body += be32(e.count) + be32(e.delta);
    return fullBox("stts", body);
}
inline Bytes stsz(std::uint32_t fixedSize, const std::vector<std::uint32_t>& sizes, std::uint32_t count = 0)
{
    // count is for a table with one fixed size and no size list; when it is 0, the number of sizes
    // is written.
    Bytes body = be32(fixedSize) + be32(count ? count : std::uint32_t(sizes.size()));
    for (auto s : sizes) body += be32(s);
    return fullBox("stsz", body);
}
struct StscEntry { std::uint32_t firstChunk, samplesPerChunk; };
inline Bytes stsc(std::initializer_list<StscEntry> entries)
{
    Bytes body = be32(std::uint32_t(entries.size()));
    for (auto e : entries) body += be32(e.firstChunk) + be32(e.samplesPerChunk) + be32(1);
    return fullBox("stsc", body);
}
inline Bytes stco(const std::vector<std::uint32_t>& offsets)
{
    Bytes body = be32(std::uint32_t(offsets.size()));
    for (auto o : offsets) body += be32(o);
    return fullBox("stco", body);
}
inline Bytes co64(const std::vector<std::uint64_t>& offsets)
{
    Bytes body = be32(std::uint32_t(offsets.size()));
    for (auto o : offsets) body += be64(o);
    return fullBox("co64", body);
}
inline Bytes stss(const std::vector<std::uint32_t>& samples)
{
    Bytes body = be32(std::uint32_t(samples.size()));
    for (auto s : samples) body += be32(s);
    return fullBox("stss", body);
}
inline Bytes track(const std::string& handler, const Bytes& mdhdBox, const Bytes& stblPayload)
{
    return box("trak", box("mdia", join({hdlr(handler), mdhdBox, box("minf", box("stbl", stblPayload))})));
}
// The sample tables of the worked example: one chunk at `chunkOffset`,
// sizes 100, 200, 300, one stts entry (3 samples, delta 512).
inline Bytes exampleStbl(std::uint32_t chunkOffset = 1000)
{
    // With the default offset the samples start at 1000, 1100 and 1300, and the last ends at 1600.
    return join({stts({{3, 512}}), stsz(0, {100, 200, 300}), stsc({{1, 3}}), stco({chunkOffset})});
}

// ---- EBML -----------------------------------------------------------------

inline Bytes ebmlId(std::uint64_t id)
{
    // The id already contains its length marker, so it is written unchanged in 1 to 4 bytes: 0xBB
    // takes one, 0x4286 two.
    int n = 1;
    while (n < 4 && (id >> (8 * n)) != 0) ++n;
    return be(id, n);
}
// A size field of `length` bytes (0 picks the shortest).
inline Bytes ebmlSize(std::uint64_t size, int length = 0)
{
    // A field of n bytes carries 7n bits, and all ones is reserved for an unknown size. So 126
    // fits in one byte (FE), while 127 needs two (40 7F). A length given by the caller is not
    // checked: size must fit in it, or it runs into the marker bit.
    if (length == 0) {
        length = 1;
        while (length < 8 && size >= (std::uint64_t(1) << (7 * length)) - 1) ++length;
    }
    return be((std::uint64_t(1) << (7 * length)) | size, length);
}
inline Bytes element(std::uint64_t id, const Bytes& data) { return ebmlId(id) + ebmlSize(data.size()) + data; }
// The 8-byte size with all value bits set means unknown, so the data has no declared end.
inline Bytes unknownSizeElement(std::uint64_t id, const Bytes& data) { return ebmlId(id) + Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} + data; }
inline Bytes uintElement(std::uint64_t id, std::uint64_t value)
{
    // Zero still takes one byte. The n < 8 test comes first, so the shift stays below 64, where it
    // would be undefined.
    int n = 1;
    while (n < 8 && (value >> (8 * n)) != 0) ++n;
    return element(id, be(value, n));
}
inline Bytes float32Element(std::uint64_t id, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return element(id, be32(bits));
}
inline Bytes float64Element(std::uint64_t id, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return element(id, be64(bits));
}
inline Bytes ebmlHeader() { return element(0x1A45DFA3, uintElement(0x4286, 1) + element(0x4282, text("matroska"))); }
inline Bytes cuePoint(std::uint64_t time, std::uint64_t clusterPosition)
{
    return element(0xBB, uintElement(0xB3, time) + element(0xB7, uintElement(0xF7, 1) + uintElement(0xF1, clusterPosition)));
}

// ---- range reader ---------------------------------------------------------

struct Request {
    std::int64_t offset, length;
    bool operator==(const Request&) const = default;
};

// Serves a byte buffer; records every request. A read at or beyond
// `failAtRequest` (1-based) fails with a transport error.
struct MemoryFile {
    explicit MemoryFile(Bytes contents) : bytes(std::move(contents)) {}

    Bytes bytes;
    std::vector<Request> requests;
    std::size_t failAtRequest = 0;

    // The callback keeps a pointer to this object, so the MemoryFile must stay in place and
    // outlive it.
    RangeReader reader()
    {
        return [this](std::int64_t offset, std::int64_t length) -> Outcome<Bytes> {
            // Recorded before the failure test, so a failing read is counted as well.
            // failAtRequest 0 turns failures off.
            requests.push_back({offset, length});
            if (failAtRequest != 0 && requests.size() >= failAtRequest)
                return InspectionError{InspectionError::Kind::connectionLost, 0, "injected"};
            const std::int64_t size = std::int64_t(bytes.size());
            // A read outside the buffer succeeds with no bytes, and one that crosses the end
            // returns what is there, so a short read stays distinct from an error.
            if (offset < 0 || offset >= size || length <= 0) return Bytes();
            const std::int64_t end = std::min(size, offset + length);
            return Bytes(bytes.begin() + offset, bytes.begin() + end);
        };
    }
    std::int64_t length() const { return std::int64_t(bytes.size()); }
};

} // namespace fixtures
