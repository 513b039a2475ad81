#pragma once

// Whether this copy of Kestrin checks for updates, decided once from its
// information dictionary and the facts of the build: either a complete,
// validated configuration (channel, feed URL, signing key) or the reason
// updates are unavailable. Pure; any thread.

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

enum class UpdateChannel { off, test, production };

// "off", "test" or "production".
QString rawValue(UpdateChannel channel);
std::optional<UpdateChannel> updateChannel(const QString& rawValue);

class UpdateUnavailable {
public:
    enum class Kind { invalid, offInThisBuild, notAllowedInThisBuild, notProvisioned };

    // An entry is missing or malformed; `what` names it.
    static UpdateUnavailable invalid(QString what) { return UpdateUnavailable(Kind::invalid, std::move(what)); }
    static UpdateUnavailable offInThisBuild() { return UpdateUnavailable(Kind::offInThisBuild, {}); }
    static UpdateUnavailable notAllowedInThisBuild() { return UpdateUnavailable(Kind::notAllowedInThisBuild, {}); }
    static UpdateUnavailable notProvisioned() { return UpdateUnavailable(Kind::notProvisioned, {}); }

    Kind kind() const noexcept { return m_kind; }
    // The text of `invalid`; empty otherwise.
    const QString& what() const noexcept { return m_what; }
    // The case name, and for `invalid` its text: invalid("feed URL").
    QString description() const;

    friend bool operator==(const UpdateUnavailable&, const UpdateUnavailable&) = default;

private:
    UpdateUnavailable(Kind kind, QString what) : m_kind(kind), m_what(std::move(what)) {}
    Kind m_kind;
    QString m_what;
};

struct UpdateConfiguration {
    // What the build allows. The shipped program has all three false: the
    // test channel is never allowed and the production channel always is.
    struct BuildFacts {
        bool isTestBuild = false;
        bool excludesProduction = false;
        bool excludesProductionAlso = false;
    };

    using Result = std::variant<UpdateConfiguration, UpdateUnavailable>;

    // Information dictionary keys.
    static constexpr const char* channelKey = "KestrinUpdateChannel";
    static constexpr const char* feedURLKey = "KestrinUpdateFeedURL";
    static constexpr const char* publicKeyKey = "KestrinUpdatePublicKey";

    UpdateChannel channel = UpdateChannel::production; // never `off`
    QUrl feedURL;
    QString publicKey; // the canonical Base64 text of a 32-byte Ed25519 key

    // The first rule that applies decides: an unknown channel, "off", a
    // channel the build does not allow, an empty feed or key, a feed the
    // channel refuses, a key that is not the canonical Base64 of 32 bytes.
    static Result resolve(const std::optional<QJsonObject>& info, BuildFacts facts);

    // The feed address when `channel` accepts it: a test feed names a
    // loopback host; a production feed is https on a public-looking name or
    // address. Used for the feed and for every address it leads to.
    static std::optional<QUrl> validFeed(const QString& text, UpdateChannel channel);

    friend bool operator==(const UpdateConfiguration&, const UpdateConfiguration&) = default;
};
