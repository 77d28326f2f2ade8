/*
 * Feeds bytes to one OpenSSL digest context and writes the result as hex; sha256_hex does the
 * whole sequence for a single block.
 */
#include "report/reading/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace report {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  // Only the allocation can fail, and a report without its capture's name is no report.
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    std::fputs("touchreport: cannot start SHA-256 (out of memory)\n", stderr);
    std::abort();
  }
}

Sha256::~Sha256() {
  // The unique_ptr frees only the Context struct; the OpenSSL object inside must be freed by hand.
  EVP_MD_CTX_free(context_->md);
}

void Sha256::add(std::string_view bytes) {
  EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
  // Sized for OpenSSL's largest digest; SHA-256 sets length to 32, hence 64 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0xA7 becomes "a7".
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.add(bytes);
  return hash.hex();
}

}  // namespace report
