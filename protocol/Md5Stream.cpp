/*
 * Computes an MD5 over data that arrives in pieces: any number of update calls, then finish, which
 * returns the digest and restarts the context for the next message.
 */
#include "protocol/Md5Stream.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace nimbrel {

struct Md5Stream::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {
void begin(EVP_MD_CTX* context) {
    // EVP_MD_CTX_new returns null when allocation fails, so that case surfaces here as the
    // exception.
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available from the crypto library");
    }
}
}  // namespace

Md5Stream::Md5Stream() : state_(std::make_unique<State>()) {
    begin(state_->context);
}
// Defaulted here because deleting State needs its complete type.
Md5Stream::~Md5Stream() = default;
Md5Stream::Md5Stream(Md5Stream&&) noexcept = default;
Md5Stream& Md5Stream::operator=(Md5Stream&&) noexcept = default;

void Md5Stream::update(std::span<const std::uint8_t> data) {
    if (!data.empty()) EVP_DigestUpdate(state_->context, data.data(), data.size());
}

Md5Digest Md5Stream::finish() {
    Md5Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &size);
    begin(state_->context);
    return digest;
}

}  // namespace nimbrel
