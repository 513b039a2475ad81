// A throwaway Ed25519 key pair for tests of signed update feeds: the raw
// public key, signatures, and the private key as a PEM file.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace kestrin::test {

// Generates a key through OpenSSL and holds it beside its raw public bytes, so that what sign()
// produces can be verified with publicKey alone. Start from make(), since the other methods use
// the key it sets. Copies share one EVP_PKEY, freed with the last of them.
struct Ed25519KeyPair {
    std::shared_ptr<EVP_PKEY> key;
    QByteArray publicKey;

    static Ed25519KeyPair make()
    {
        EVP_PKEY* raw = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY_keygen(context.get(), &raw);
        Ed25519KeyPair pair{std::shared_ptr<EVP_PKEY>(raw, &EVP_PKEY_free), QByteArray(32, '\0')};
        // In and out: OpenSSL reads it as the buffer's capacity and writes back the length, 32
        // bytes for a raw Ed25519 public key.
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(raw, reinterpret_cast<unsigned char*>(pair.publicKey.data()), &size);
        return pair;
    }

    QByteArray sign(const QByteArray& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // The digest stays null because Ed25519 does its own hashing and OpenSSL refuses an
        // explicit one.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        QByteArray signature(64, '\0');
        size_t size = 64;
        // One call takes the whole message: Ed25519 has no incremental update and final.
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
        return signature;
    }

    QString writePem(const QString& path) const
    {
        FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
        // A null cipher writes the key unencrypted, so reading it needs no passphrase.
        PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(file);
        return path;
    }
};

} // namespace kestrin::test
