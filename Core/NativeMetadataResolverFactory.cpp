/*
 * Adapts the façade's resolver to the handle and factory interfaces the resolution code polls
 * through. The factory asks the façade for a resolver and wraps it; the handle forwards each poll,
 * converting the façade's progress record into the Qt-typed one. Failures pass through as an empty
 * result, with the caller's error object handed straight to the façade.
 */
#include "Core/NativeMetadataResolverFactory.h"

#include "Bridge/KNMetadataResolver.h"

namespace {

// One façade resolver. Destroying the handle shuts the resolver down too,
// so a handle dropped without shutdown() releases its engine session.
class FacadeResolverHandle final : public MetadataResolverHandle {
public:
    explicit FacadeResolverHandle(std::shared_ptr<KNMetadataResolver> resolver) : m_resolver(std::move(resolver)) {}

    std::optional<MetadataProgress> poll(KNError* error) override {
        std::optional<KNMetadataProgress> progress = m_resolver->pollWithError(error);
        if (!progress) return std::nullopt;
        MetadataProgress result;
        result.peerCount = progress->peerCount;
        if (progress->torrentData) {
            const std::vector<std::uint8_t>& bytes = *progress->torrentData;
            // This QByteArray constructor copies the bytes, which it must: `progress` owns them
            // and is destroyed when the poll returns.
            result.torrentData.emplace(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        }
        return result;
    }

    void shutdown() override { m_resolver->shutdown(); }

private:
    std::shared_ptr<KNMetadataResolver> m_resolver;  // never null
};

}  // namespace

std::shared_ptr<MetadataResolverHandle> NativeMetadataResolverFactory::create(const std::string& magnet,
                                                                             std::shared_ptr<KNSwarmNetwork> network,
                                                                             KNError* error) {
    // The façade gets a plain pointer; the `network` parameter keeps the record alive for the
    // duration of this call.
    std::shared_ptr<KNMetadataResolver> resolver =
        KNMetadataResolver::resolverWithMagnet(magnet, network.get(), error);
    if (!resolver) return nullptr;
    return std::make_shared<FacadeResolverHandle>(std::move(resolver));
}
