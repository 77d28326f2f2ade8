#include "panel/matrix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/files.h"

namespace panel {

std::string matrix_numbers(const Matrix& matrix) {
  std::string out;
  for (size_t i = 0; i < matrix.m.size(); ++i) {
    if (i) out += ' ';
    out += format_number(matrix.m[i]);
  }
  return out;
}

std::string matrix_file_text(const Matrix& matrix) {
  return matrix_numbers(matrix) + "\n";
}

std::optional<Matrix> parse_matrix_text(std::string_view text, std::string& why) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    why = "more than one line";
    return std::nullopt;
  }
  Matrix matrix;
  size_t count = 0;
  size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    const std::string_view field = text.substr(i, j - i);
    const auto value = parse_decimal(field);
    if (!value) {
      why = "\"" + std::string(field.substr(0, 40)) + "\" is not a finite number";
      return std::nullopt;
    }
    if (count < matrix.m.size()) matrix.m[count] = *value;
    ++count;
    i = j;
  }
  if (count != matrix.m.size()) {
    why = std::to_string(count) + (count == 1 ? " number" : " numbers") + ", not 6";
    return std::nullopt;
  }
  return matrix;
}

std::optional<Matrix> read_matrix_file(const std::string& path, std::string& why) {
  // Opened as every user file is: only a regular file (after links), never waiting on a FIFO
  // or a device.
  pc::FileError error;
  const int fd = pc::open_regular(path.c_str(), O_RDONLY, 0, error);
  if (fd < 0) {
    why = error.kind != pc::FileKind::none ? "not a regular file" : std::strerror(error.code);
    return std::nullopt;
  }
  constexpr size_t most = 4096;
  std::string text(most + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (text.size() > most) {
    why = "longer than a matrix file (4 KiB)";
    return std::nullopt;
  }
  return parse_matrix_text(text, why);
}

}  // namespace panel
