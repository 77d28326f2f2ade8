#pragma once
// SHA-256 of a capture's bytes as they are read, a block at a time, so that a report can name
// the one recording it came from (the same digest sha256sum prints). OpenSSL's libcrypto does
// the hashing, with the processor's SHA instructions where it has them.

#include <memory>
#include <string>
#include <string_view>

namespace report {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The digest of every byte added, as 64 lowercase hex digits. Ends the hashing: nothing may
  // be added after it.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of bytes whole.
std::string sha256_hex(std::string_view bytes);

}  // namespace report
