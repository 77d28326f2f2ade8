#pragma once
// The program's own heap use during a run on the virtual PC, told apart from the virtual PC's.
//
// A binary that links the program_heap library replaces the global operator new and delete
// and counts every allocation by who made it: the program, or the platform (the virtual PC,
// its device models and the test itself). A ProbedPc stands between the program and a PC and
// marks every call the program makes into it as the platform's, and the receive interrupt that
// the platform calls back as the program's again. Code outside run_program counts as the
// platform's.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/pc.h"

namespace probe {

struct HeapCount {
  uint64_t allocations = 0;  // calls of operator new so far
  int64_t live_bytes = 0;    // bytes allocated and not yet freed
};

HeapCount program_heap();
HeapCount platform_heap();

// Runs the program: its own code counts as the program's, its calls into a ProbedPc as the
// platform's.
int run_program(const std::function<int()>& program);

// A PC whose every service forwards to another one.
class ProbedPc {
 public:
  explicit ProbedPc(pc::Pc& inner);
  ~ProbedPc();
  ProbedPc(const ProbedPc&) = delete;
  ProbedPc& operator=(const ProbedPc&) = delete;

  pc::Pc& platform();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace probe
