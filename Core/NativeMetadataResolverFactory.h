#pragma once

// The metadata-resolution seam over the engine: resolvers made by the
// façade's KNMetadataResolver. This is the factory the application hands to
// NativeMetadataResolver; tests may hand it another one.

#include "Core/MetadataResolution.h"

// Thread: create and every handle call where blocking is allowed (a lane
// thread; the façade refuses the GUI thread and the shared pool with code 7).
// The factory has no state; handles may be shut down from any thread.
class NativeMetadataResolverFactory final : public MetadataResolverFactory {
public:
    // Null plus the façade's error on failure: code 4 for a magnet link the
    // engine refuses, code 7 on a thread that must not block.
    std::shared_ptr<MetadataResolverHandle> create(const std::string& magnet, std::shared_ptr<KNSwarmNetwork> network,
                                                   KNError* error) override;
};
