/*
 * Counts heap use separately for the program and the platform by replacing the global operator new
 * and delete. Wrappers around the PC's services raise platform_depth for the length of each call,
 * and callbacks into the program set it back to 0. allocate() reads the depth to choose an owner
 * and stores that in a header in front of the block, from which release() later takes it. For
 * example, the depth goes from 1 to 0 in run_program, to 1 in transmit(), to 0 in a receive
 * interrupt raised there, then back through 1 and 0 to 1.
 */
#include "tests/support/program_heap.h"

#include <cstdlib>
#include <new>

namespace probe {

namespace {

// Above 0 while the platform runs: outside run_program, or inside a call into a ProbedPc.
int platform_depth = 1;

HeapCount heap_counts[2];  // [0] the program's, [1] the platform's

// In front of every allocation: its size and whose it is. Sixteen bytes keep the block as
// aligned as malloc's.
struct alignas(16) Header {
  size_t size;
  int owner;
};

// Returns a block with its header directly in front. An align of 0 stands for ordinary alignment.
// With align 64 and size 100, front is 64 and the total of 164 is rounded up to 192, as
// aligned_alloc wants a multiple of the alignment; the block starts at raw + 64 and its header at
// raw + 48. A size of 0 still gives a block of its own, since the header takes up memory.
void* allocate(size_t size, size_t align, bool nothrow) {
  const size_t front = align > sizeof(Header) ? align : sizeof(Header);
  void* raw = align > sizeof(Header)
                  ? std::aligned_alloc(align, (front + size + align - 1) / align * align)
                  : std::malloc(front + size);
  if (raw == nullptr) {
    // The nothrow operators are noexcept, so an exception from here would end the process. A
    // failed allocation is not counted in either case.
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  char* block = static_cast<char*>(raw) + front;
  Header* h = reinterpret_cast<Header*>(block) - 1;
  h->size = size;
  h->owner = platform_depth > 0 ? 1 : 0;
  ++heap_counts[h->owner].allocations;
  // Counts the size asked for, without the header or any padding.
  heap_counts[h->owner].live_bytes += static_cast<int64_t>(size);
  return block;
}

// Takes the bytes off the owner recorded at allocation, whoever frees the block, so memory handed
// between program and platform still balances. The align must be the one given to allocate():
// front is worked out from it again, and a different value could pass free() a wrong address.
void release(void* block, size_t align) {
  if (block == nullptr) return;
  const size_t front = align > sizeof(Header) ? align : sizeof(Header);
  Header* h = static_cast<Header*>(block) - 1;
  heap_counts[h->owner].live_bytes -= static_cast<int64_t>(h->size);
  std::free(static_cast<char*>(block) - front);
}

// A counter and not a flag, so that nested platform calls stay the platform's until the outermost
// one returns. The destructor also lowers it when a call throws.
struct PlatformCall {
  PlatformCall() { ++platform_depth; }
  ~PlatformCall() { --platform_depth; }
};

// The program again, inside a platform call: the receive interrupt, the timer tick.
struct ProgramCall {
  // Taken before the constructor body clears the depth. The old value is put back whatever it was:
  // 1 after run_program called from outside, or 2 if the callback came from two nested platform
  // calls.
  int saved = platform_depth;
  ProgramCall() { platform_depth = 0; }
  ~ProgramCall() { platform_depth = saved; }
};

struct Line final : pc::SerialLine {
  explicit Line(pc::SerialLine& line) : in(line) {}
  pc::SerialLine& in;
  pc::ReceiveHandler handler = nullptr;
  void* context = nullptr;

  // The inner line calls this with the Line as context; it passes the byte on with the program's
  // own handler and context, at depth 0.
  static void interrupt(void* self, uint8_t byte) {
    Line& l = *static_cast<Line*>(self);
    ProgramCall program;
    l.handler(l.context, byte);
  }

  bool present() const override {
    PlatformCall c;
    return in.present();
  }
  pc::LineSettings line_settings() const override {
    PlatformCall c;
    return in.line_settings();
  }
  void set_line_settings(const pc::LineSettings& settings) override {
    PlatformCall c;
    in.set_line_settings(settings);
  }
  uint8_t modem_control() const override {
    PlatformCall c;
    return in.modem_control();
  }
  void set_modem_control(uint8_t mcr) override {
    PlatformCall c;
    in.set_modem_control(mcr);
  }
  uint8_t interrupt_enable() const override {
    PlatformCall c;
    return in.interrupt_enable();
  }
  void set_interrupt_enable(uint8_t ier) override {
    PlatformCall c;
    in.set_interrupt_enable(ier);
  }
  bool transmitter_empty() override {
    PlatformCall c;
    return in.transmitter_empty();
  }
  void transmit(uint8_t byte) override {
    PlatformCall c;
    in.transmit(byte);
  }
  int receive() override {
    PlatformCall c;
    return in.receive();
  }
  void hook(pc::ReceiveHandler h, void* ctx) override {
    PlatformCall c;
    // Both are stored before the inner line is hooked, so that an interrupt arriving at once finds
    // them.
    handler = h;
    context = ctx;
    // A null handler is passed on as null, so interrupt() is not left hooked with nothing to call.
    // The inner line gets this object's address, which must stay valid for as long as the hook is
    // in place.
    in.hook(h != nullptr ? &Line::interrupt : nullptr, this);
  }
  void release() override {
    PlatformCall c;
    in.release();
  }
};

struct Lock final : pc::InterruptLock {
  explicit Lock(pc::InterruptLock& lock) : in(lock) {}
  pc::InterruptLock& in;
  void disable() override {
    PlatformCall c;
    in.disable();
  }
  void enable() override {
    PlatformCall c;
    in.enable();
  }
};

struct Clock final : pc::Clock {
  explicit Clock(pc::Clock& clock) : in(clock) {}
  pc::Clock& in;
  pc::TickHook hook = nullptr;
  void* context = nullptr;

  static void tick(void* self) {
    Clock& c = *static_cast<Clock*>(self);
    ProgramCall program;
    c.hook(c.context);
  }

  void wait_ms(uint32_t ms) override {
    PlatformCall c;
    in.wait_ms(ms);
  }
  uint32_t ticks() override {
    PlatformCall c;
    return in.ticks();
  }
  // Works as Line::hook does: the program's hook is kept here and tick() takes its place in the
  // inner clock.
  void set_tick_hook(pc::TickHook h, void* ctx) override {
    PlatformCall c;
    hook = h;
    context = ctx;
    in.set_tick_hook(h != nullptr ? &Clock::tick : nullptr, this);
  }
  void spin(uint32_t iterations) override {
    PlatformCall c;
    in.spin(iterations);
  }
  int64_t now_us() override {
    PlatformCall c;
    return in.now_us();
  }
};

struct Console final : pc::Console {
  explicit Console(pc::Console& console) : in(console) {}
  pc::Console& in;
  bool key_waiting() override {
    PlatformCall c;
    return in.key_waiting();
  }
  int read_key() override {
    PlatformCall c;
    return in.read_key();
  }
  int read_key_echo() override {
    PlatformCall c;
    return in.read_key_echo();
  }
  // The caller made the text before the depth was raised, so its memory stays the program's; only
  // what is allocated inside the inner call is the platform's.
  void write(std::string_view text) override {
    PlatformCall c;
    in.write(text);
  }
  bool quit_requested() override {
    PlatformCall c;
    return in.quit_requested();
  }
  void idle(uint32_t timeout_ms) override {
    PlatformCall c;
    in.idle(timeout_ms);
  }
  void report(std::string_view line) override {
    PlatformCall c;
    in.report(line);
  }
};

}  // namespace

// The wrappers and the PC made of them. Both com pointers of the inner PC must be non-null, as
// they are dereferenced here. Video is passed on without a wrapper, so using it leaves the depth
// as it is.
struct ProbedPc::Parts {
  explicit Parts(pc::Pc& inner)
      : com1(*inner.com[0]),
        com2(*inner.com[1]),
        lock(inner.interrupts),
        clock(inner.clock),
        console(inner.console),
        pc{{&com1, &com2}, lock, clock, console, inner.video} {}
  Line com1, com2;
  Lock lock;
  Clock clock;
  Console console;
  // Declared last because it is built from the wrappers above.
  pc::Pc pc;
};

// Keeps references to the inner PC's services and owns none of them, so the inner PC must outlive
// this object.
ProbedPc::ProbedPc(pc::Pc& inner) : parts_(std::make_unique<Parts>(inner)) {}
// Defined here because unique_ptr needs the complete Parts to delete it.
ProbedPc::~ProbedPc() = default;

pc::Pc& ProbedPc::platform() {
  return parts_->pc;
}

// Returns a copy, so a caller can take one before and one after a step and compare them.
HeapCount program_heap() {
  return heap_counts[0];
}

HeapCount platform_heap() {
  return heap_counts[1];
}

int run_program(const std::function<int()>& program) {
  // Restores the depth even when the program throws.
  ProgramCall call;
  return program();
}

}  // namespace probe

// --- the replaced global operator new and delete ---------------------------------------------

void* operator new(size_t size) {
  return probe::allocate(size, 0, false);
}
void* operator new[](size_t size) {
  return probe::allocate(size, 0, false);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return probe::allocate(size, 0, true);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return probe::allocate(size, 0, true);
}
void* operator new(size_t size, std::align_val_t align) {
  return probe::allocate(size, static_cast<size_t>(align), false);
}
void* operator new[](size_t size, std::align_val_t align) {
  return probe::allocate(size, static_cast<size_t>(align), false);
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return probe::allocate(size, static_cast<size_t>(align), true);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return probe::allocate(size, static_cast<size_t>(align), true);
}

void operator delete(void* p) noexcept {
  probe::release(p, 0);
}
void operator delete[](void* p) noexcept {
  probe::release(p, 0);
}
void operator delete(void* p, size_t) noexcept {
  // The size passed in is not needed, as the header holds it.
  probe::release(p, 0);
}
void operator delete[](void* p, size_t) noexcept {
  probe::release(p, 0);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  // Called when a constructor throws after a nothrow new.
  probe::release(p, 0);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  probe::release(p, 0);
}
void operator delete(void* p, std::align_val_t align) noexcept {
  probe::release(p, static_cast<size_t>(align));
}
void operator delete[](void* p, std::align_val_t align) noexcept {
  probe::release(p, static_cast<size_t>(align));
}
void operator delete(void* p, size_t, std::align_val_t align) noexcept {
  probe::release(p, static_cast<size_t>(align));
}
void operator delete[](void* p, size_t, std::align_val_t align) noexcept {
  probe::release(p, static_cast<size_t>(align));
}
void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
  probe::release(p, static_cast<size_t>(align));
}
void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
  probe::release(p, static_cast<size_t>(align));
}
