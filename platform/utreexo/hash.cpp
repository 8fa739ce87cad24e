#include "platform/utreexo/hash.hpp"

#include <openssl/evp.h>

#include "platform/error/error.hpp"

namespace platform::utreexo {
namespace {

const EVP_MD* sha512_256() {
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA512-256", nullptr);
    if (fetched == nullptr) platform::fatal("OpenSSL provides no SHA512-256 digest");
    return fetched;
  }();
  return md;
}

// One digest context per thread, reused: parent hashes are computed by the million.
struct ThreadContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~ThreadContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Hash parent_hash(const Hash& left, const Hash& right) {
  thread_local ThreadContext tc;
  Hash out;
  unsigned int len = 0;
  if (tc.ctx == nullptr || EVP_DigestInit_ex2(tc.ctx, sha512_256(), nullptr) != 1 ||
      EVP_DigestUpdate(tc.ctx, left.data(), left.size()) != 1 ||
      EVP_DigestUpdate(tc.ctx, right.data(), right.size()) != 1 ||
      EVP_DigestFinal_ex(tc.ctx, out.data(), &len) != 1 || len != out.size()) {
    platform::fatal("SHA512-256 digest failed");
  }
  return out;
}

}  // namespace platform::utreexo
