#include "platform/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/stderr_line.h"

namespace pc {
namespace {

// What a path names: the file it leads to, after links, or, where nothing is yet, the name it
// would be made under in its directory (a file that does not exist is the same as another
// only by that name).
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for an existing file
  bool operator==(const Identity&) const = default;
};

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<Identity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Identity{st.st_dev, st.st_ino, {}};
  // A dangling symbolic link leads nowhere yet; it is named as itself.
  if (::stat(directory_of(path).c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, base_of(path)};
}

std::string named(const RunFile& file) {
  return file.role.empty() ? printable(file.path) : file.role + " " + printable(file.path);
}

// Why a file cannot be made in the directory of path, or empty.
std::string directory_problem(const std::string& path) {
  const std::string directory = directory_of(path);
  struct stat st {};
  const auto problem = [&](const std::string& why) {
    return "its directory " + printable(directory) + ": " + why;
  };
  if (::stat(directory.c_str(), &st) != 0) return problem(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return problem(std::strerror(ENOTDIR));
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return problem(errno == EROFS ? "on a read-only file system"
                                  : "not writable (" + std::string(std::strerror(errno)) + ")");
  return {};
}

}  // namespace

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string check_run_files(const std::vector<RunFile>& files) {
  for (const RunFile& file : files) {
    if (!file.written) continue;
    if (const std::string problem = directory_problem(file.path); !problem.empty())
      return named(file) + ": " + problem;
  }
  std::vector<std::optional<Identity>> identities;
  identities.reserve(files.size());
  for (const RunFile& file : files) identities.push_back(identity_of(file.path));
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (!files[i].written && !files[j].written) continue;
      if (identities[i] && identities[j] && *identities[i] == *identities[j])
        return named(files[i]) + " is the same file as " + named(files[j]);
    }
  }
  return {};
}

}  // namespace pc
