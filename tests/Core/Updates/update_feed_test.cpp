// The update feed verifier with a throwaway Ed25519 key pair made here: the
// signature is checked before the payload is read, then every field.

#include "Core/Updates/UpdateFeed.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "support/ed25519_key_pair.h"
#include <openssl/evp.h>

#include <memory>

namespace {

using Code = UpdateErrorCode;

using KeyPair = kestrin::test::Ed25519KeyPair;

// Sixty-four hex digits encode 32 bytes of 0xaa, the raw form that the last check of VerifyTable
// compares with.
const QString digest = QString(64, QLatin1Char('a'));

// Builds a payload that verify accepts and lets a caller spoil single fields. The defaults lie
// above the limits used in the table below: serial 7 against 5, build 20 against 10.
QJsonObject payload(const std::function<void(QJsonObject&, QJsonObject&)>& change = {})
{
    QJsonObject archive{{"url", "http://127.0.0.1:8080/kestrin-2.0.0.tar.xz"}, {"length", 1234}, {"sha256", digest}};
    QJsonObject fields{{"product", "com.tarrow.Kestrin"}, {"channel", "test"}, {"serial", 7},
                       {"version", "2.0.0"},          {"build", 20}};
    // The change has to run before the archive is inserted: QJsonObject is a value type, so insert
    // stores a copy and a later edit of the local archive would not reach the payload. An empty
    // std::function tests false and is skipped, since calling it would throw.
    if (change)
        change(fields, archive);
    fields.insert("archive", archive);
    return fields;
}

// Both parts are put in Base64 so that raw bytes can travel as JSON strings; the signature covers
// the bytes before that encoding. Taking the two separately lets a case pair a payload with a
// signature made for something else.
QByteArray envelope(const QByteArray& signedBytes, const QByteArray& signature)
{
    return QJsonDocument(QJsonObject{{"signed", QString::fromLatin1(signedBytes.toBase64())},
                                     {"signature", QString::fromLatin1(signature.toBase64())}})
        .toJson();
}

TEST(UpdateFeed, VerifyTable)
{
    const KeyPair ours = KeyPair::make();
    const KeyPair other = KeyPair::make();
    const auto signedBy = [](const KeyPair& pair, const QJsonObject& fields) {
        // Serialised once, then signed and enclosed as the same bytes: a second serialisation with
        // other spacing would not match the signature.
        const QByteArray bytes = QJsonDocument(fields).toJson(QJsonDocument::Compact);
        return envelope(bytes, pair.sign(bytes));
    };
    const auto good = [&](const std::function<void(QJsonObject&, QJsonObject&)>& change) {
        return signedBy(ours, payload(change));
    };
    const QByteArray goodBytes = QJsonDocument(payload()).toJson(QJsonDocument::Compact);
    QByteArray tampered = goodBytes;
    // Turns the first 2.0.0 into 3.0.0. The text keeps its length and stays valid JSON, so it
    // differs from goodBytes in one byte, which the old signature does not cover.
    tampered[tampered.indexOf("2.0.0")] = '3';

    struct Case {
        const char* name;
        QByteArray body;
        std::optional<Code> code; // none: accepted
    };
    // Cases built with good carry a valid signature, so their result comes from the changed field.
    // An Ed25519 signature has 64 bytes, hence 63 for the short one. The oversized body puts
    // spaces, which JSON allows, before a good envelope, leaving size as its sole defect.
    const std::vector<Case> cases = {
        {"good", signedBy(ours, payload()), std::nullopt},
        {"equal serial", good([](QJsonObject& f, QJsonObject&) { f["serial"] = 5; }), std::nullopt},
        {"one byte tampered", envelope(tampered, ours.sign(goodBytes)), Code::feedRefused},
        {"another key", signedBy(other, payload()), Code::feedRefused},
        {"signature over other bytes", envelope(goodBytes, ours.sign(goodBytes + " ")), Code::feedRefused},
        {"short signature", envelope(goodBytes, ours.sign(goodBytes).left(63)), Code::feedRefused},
        {"not JSON", "signed=1", Code::feedRefused},
        {"signed not Base64", R"({"signed": "***", "signature": "AAAA"})", Code::feedRefused},
        {"signed payload not JSON", envelope("hello", ours.sign("hello")), Code::feedRefused},
        {"too large", QByteArray(UpdateFeed::maxBodyBytes + 1, ' ') + signedBy(ours, payload()), Code::feedRefused},
        {"other product", good([](QJsonObject& f, QJsonObject&) { f["product"] = "com.example.Other"; }),
         Code::feedRefused},
        {"other channel", good([](QJsonObject& f, QJsonObject&) { f["channel"] = "production"; }), Code::feedRefused},
        {"serial missing", good([](QJsonObject& f, QJsonObject&) { f.remove("serial"); }), Code::feedRefused},
        {"serial as text", good([](QJsonObject& f, QJsonObject&) { f["serial"] = "9"; }), Code::feedRefused},
        {"bad version", good([](QJsonObject& f, QJsonObject&) { f["version"] = "2.0"; }), Code::feedRefused},
        {"fractional build", good([](QJsonObject& f, QJsonObject&) { f["build"] = 20.5; }), Code::feedRefused},
        {"digest in capitals", good([](QJsonObject&, QJsonObject& a) { a["sha256"] = QString(64, 'A'); }),
         Code::feedRefused},
        {"short digest", good([](QJsonObject&, QJsonObject& a) { a["sha256"] = QString(63, 'a'); }),
         Code::feedRefused},
        {"zero length", good([](QJsonObject&, QJsonObject& a) { a["length"] = 0; }), Code::feedRefused},
        {"archive off loopback", good([](QJsonObject&, QJsonObject& a) { a["url"] = "http://10.0.0.1/k.tar.xz"; }),
         Code::feedRefused},
        {"archive with a user", good([](QJsonObject&, QJsonObject& a) { a["url"] = "http://me@127.0.0.1/k.tar.xz"; }),
         Code::feedRefused},
        {"replayed serial", good([](QJsonObject& f, QJsonObject&) { f["serial"] = 4; }), Code::replayedFeed},
        {"equal build", good([](QJsonObject& f, QJsonObject&) { f["build"] = 10; }), Code::noUpdate},
        {"downgrade", good([](QJsonObject& f, QJsonObject&) { f["build"] = 9; }), Code::noUpdate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 5 and 10 are the serial and build to compare with. Serial 5 is still accepted and 4
        // is a replay, whereas build 10 already counts as no update, just like 9.
        const UpdateFeed::Result result = UpdateFeed::verify(c.body, ours.publicKey, UpdateChannel::test, 5, 10);
        if (c.code) {
            // Must be fatal, because std::get on the wrong alternative throws.
            ASSERT_TRUE(std::holds_alternative<Code>(result));
            EXPECT_EQ(static_cast<int>(std::get<Code>(result)), static_cast<int>(*c.code));
        } else {
            // The streamed std::get runs just when the assertion fails, so an accepted item does
            // not reach it.
            ASSERT_TRUE(std::holds_alternative<UpdateFeedItem>(result))
                << static_cast<int>(std::get<Code>(result));
        }
    }

    const UpdateFeed::Result accepted = UpdateFeed::verify(signedBy(ours, payload()), ours.publicKey, UpdateChannel::test, 0, 1);
    ASSERT_TRUE(std::holds_alternative<UpdateFeedItem>(accepted));
    const UpdateFeedItem& item = std::get<UpdateFeedItem>(accepted);
    EXPECT_EQ(item.serial, 7);
    EXPECT_EQ(item.version, QStringLiteral("2.0.0"));
    EXPECT_EQ(item.build, 20);
    EXPECT_EQ(item.archive.url, QUrl("http://127.0.0.1:8080/kestrin-2.0.0.tar.xz"));
    EXPECT_EQ(item.archive.length, 1234);
    // The 64 hex digits arrive decoded to 32 bytes, not as text.
    EXPECT_EQ(item.archive.sha256, QByteArray(32, '\xaa'));
}

} // namespace
