/*
 * Finds, parses and rewrites the settings file. Reading goes from read_text() through lines_of()
 * to parse_settings(), which sorts each line into known settings, unknown keys or a first error
 * that ends the parse. Saving reads the old text the same way but edits it line by line, so
 * comments and unknown keys survive, then swaps the result in with a rename. Errors come back as
 * text, not as exceptions of its own, and the two directions agree on how an empty value is
 * spelled.
 */
#include "host/program/settings_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace host {
namespace {

// A settings file is a few lines; anything much larger is not one.
constexpr size_t largest_file = 64 * 1024;

std::string_view trimmed(std::string_view text) {
  // Counting the carriage return as space lets a file with CRLF line ends parse like any other.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool known(std::string_view key) {
  return std::any_of(std::begin(settings_keys), std::end(settings_keys),
                     [&](const char* k) { return key == k; });
}

// The lines of text; a last line without its newline is a line too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The key of a `key = value` line, empty for a blank line or a comment.
std::string_view key_of(std::string_view line) {
  line = trimmed(line);
  if (line.empty() || line.front() == '#') return {};
  // Without an = the find gives npos, so the whole trimmed line counts as the key.
  return trimmed(line.substr(0, line.find('=')));
}

// Reads the file at path into text: false with error set when it cannot be read; a missing
// file reads as empty with exists false.
bool read_text(const std::string& path, std::string& text, bool& exists, std::string& error) {
  exists = false;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. Both are turned down by the fstat below, which
  // looks at the file opened and not at the path again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    // A directory on the way that this user may not search (a program run as another user
    // with HOME left as it was) hides no file of this user's: no settings. A file that is
    // there but cannot be read is an error.
    struct stat there {};
    if (errno == EACCES && ::stat(path.c_str(), &there) != 0) return true;
    errno = EACCES;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  exists = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked after each block, so text never grows more than one buffer past the limit, even if
    // the file grows while it is read. Exactly 64 KiB still passes.
    if (text.size() > largest_file) {
      error = path + ": larger than a settings file (64 KiB)";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// An empty value is written as two quotes because parse_settings() takes a bare "key =" for an
// error; the quotes read back as empty.
std::string line_for(const std::string& key, const std::string& value) {
  return key + " = " + (value.empty() ? std::string("\"\"") : value);
}

}  // namespace

std::string settings_file_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is passed over as if unset, so the file's place does not depend on the
  // current directory.
  if (config != nullptr && config[0] == '/')
    return std::string(config) + "/touchbench/touchbench.conf";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.config/touchbench/touchbench.conf";
}

std::string data_directory_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/touchbench";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/share/touchbench";
}

SettingsFile parse_settings(std::string_view text, const std::string& path) {
  SettingsFile file;
  file.path = path;
  int number = 0;
  for (std::string_view line : lines_of(text)) {
    // Blank lines and comments count too, so the number matches what an editor shows.
    ++number;
    const std::string at = path + ":" + std::to_string(number) + ": ";
    const std::string_view content = trimmed(line);
    if (content.empty() || content.front() == '#') continue;
    // The first = divides the line, so a value may hold more of them: "com1 = a=b" gives the key
    // com1 and the value a=b.
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
      file.error = at + "not a `key = value` line";
      return file;
    }
    const std::string key(trimmed(content.substr(0, equals)));
    std::string value(trimmed(content.substr(equals + 1)));
    if (key.empty()) {
      file.error = at + "no key before =";
      return file;
    }
    // Looked at before the value, so an unknown key is only noted, even with nothing after its =.
    // A known key given twice is kept twice, in file order.
    if (!known(key)) {
      if (std::find(file.unknown.begin(), file.unknown.end(), key) == file.unknown.end())
        file.unknown.push_back(key);
      continue;
    }
    if (value.empty()) {
      file.error = at + key + " has no value";
      return file;
    }
    if (value == "\"\"") value.clear();
    file.settings.push_back({key, value, number});
  }
  return file;
}

SettingsFile read_settings_file(const std::string& path) {
  if (path.empty()) return {};
  std::string text;
  std::string error;
  bool exists = false;
  if (!read_text(path, text, exists, error)) {
    SettingsFile file;
    file.path = path;
    file.error = error;
    return file;
  }
  return parse_settings(text, path);
}

std::string save_settings(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& values) {
  if (path.empty())
    return "no place for the settings file: neither XDG_CONFIG_HOME nor HOME is set";
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  // lstat does not follow links, so a symbolic link is refused here; the rename at the end would
  // replace the link itself, not the file it points to.
  if (exists && !S_ISREG(st.st_mode)) return path + ": not a regular file, left alone";
  std::string text;
  std::string error;
  bool opened = false;
  if (exists && !read_text(path, text, opened, error)) return error;

  std::vector<bool> written(values.size(), false);
  std::string out;
  for (std::string_view line : lines_of(text)) {
    const std::string_view key = key_of(line);
    bool replaced = false;
    // Every line of a repeated key gets the same new value, so no older one is left to contradict
    // it. With com1 given as a and then b, each com1 line becomes "com1 = b".
    for (size_t i = 0; i < values.size() && !key.empty(); ++i) {
      if (values[i].first != key) continue;
      // The last value given for a key is the one kept.
      size_t last = i;
      for (size_t j = i + 1; j < values.size(); ++j)
        if (values[j].first == key) last = j;
      out += line_for(values[last].first, values[last].second) + "\n";
      for (size_t j = 0; j < values.size(); ++j)
        if (values[j].first == key) written[j] = true;
      replaced = true;
      break;
    }
    if (!replaced) out += std::string(line) + "\n";
  }
  // What no line of the file held is added here, once for each key and again with its last value.
  for (size_t i = 0; i < values.size(); ++i) {
    if (written[i]) continue;
    size_t last = i;
    for (size_t j = i + 1; j < values.size(); ++j)
      if (values[j].first == values[i].first) last = j;
    out += line_for(values[last].first, values[last].second) + "\n";
    for (size_t j = 0; j < values.size(); ++j)
      if (values[j].first == values[i].first) written[j] = true;
  }

  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code made;
  std::filesystem::create_directories(parent, made);
  if (made) return parent.string() + ": " + made.message();
  // The temporary file sits in the same directory because rename cannot cross file systems;
  // mkostemp replaces the six X in place with a unique ending.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return parent.string() + ": " + std::strerror(errno);
  // The caller passes errno as an argument, so it is read before close and unlink can change it.
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return path + ": " + std::strerror(error);
  };
  // mkostemp creates the file for its owner alone. An existing file's permission bits are carried
  // over; a new one gets 0644, which fchmod sets without regard to the umask.
  if (::fchmod(fd, exists ? (st.st_mode & 07777) : 0644) != 0) return fail(errno);
  for (size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so it is reported as EIO instead of being tried
    // forever.
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // fail() is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return path + ": " + std::strerror(error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return path + ": " + std::strerror(error);
  }
  return {};
}

}  // namespace host
