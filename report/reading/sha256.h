#pragma once
// SHA-256 (FIPS 180-4) of a capture's bytes as they are read, a block at a time, so that a
// report can name the one recording it came from (the same digest sha256sum prints).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace report {

class Sha256 {
 public:
  // extensions: with the processor's SHA instructions where it has them; false, the portable
  // rounds alone (the same digest: the tests check both).
  explicit Sha256(bool extensions = true);
  void add(std::string_view bytes);
  // The digest of every byte added, as 64 lowercase hex digits. Ends the hashing: nothing may
  // be added after it.
  std::string hex();

 private:
  void block(const unsigned char* data);

  std::array<uint32_t, 8> state_;
  bool extensions_ = false;
  std::array<unsigned char, 64> pending_{};
  size_t pending_size_ = 0;
  uint64_t length_ = 0;  // bytes added
};

// The digest of bytes whole.
std::string sha256_hex(std::string_view bytes);

}  // namespace report
