#pragma once
// The files one run of a program reads and writes, checked against each other before the run
// starts: no file it writes may be one it reads or another it writes, by any name (the same
// file through a symbolic link, a hard link or another spelling of its path), and every file
// it writes must have a directory it can write in. Only looked at: nothing is opened.

#include <string>
#include <vector>

namespace pc {

struct RunFile {
  std::string role;  // how the user named it: "--report", "--json", "the capture"; or empty
  std::string path;
  bool written = false;
};

// Empty when the files go together, else the reason as one line says it, e.g.
// "--report old.txt is the same file as --replay old.txt" or
// "--report /nowhere/r.pdf: its directory /nowhere: No such file or directory".
std::string check_run_files(const std::vector<RunFile>& files);

// The directory a file of this path is made in: "." for a bare name.
std::string directory_of(const std::string& path);

}  // namespace pc
