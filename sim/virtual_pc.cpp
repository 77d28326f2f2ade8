// The virtual PC: its clock of absolute deadlines, the keyboard script, the console and the
// interrupt flag. Time moves only inside the platform calls that the program makes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sim/sim_core.h"

namespace sim {

namespace {

// The standard heap functions put the greatest element in front, so ordering by "later" brings the
// earliest event there. Equal times fall back on seq, which keeps events in the order they were
// scheduled.
bool later(const Event& a, const Event& b) {
  return a.time != b.time ? a.time > b.time : a.seq > b.seq;
}

// The timer ticks at 1193182 / 65536 Hz: tick k falls on the first whole microsecond at or
// after k * 65536 / 1193182 seconds.
constexpr int64_t tick_num = 1193182;
constexpr int64_t tick_den = 65536LL * 1000000LL;

// Adding tick_num - 1 before dividing rounds up. Tick 1 is due at 54925.4 us and so falls on
// 54926; tick 2, due at 109850.8 us, falls on 109851.
Us tick_boundary(int64_t k) {
  return (k * tick_den + tick_num - 1) / tick_num;
}
// Rounds down, which makes it agree with tick_boundary: 54925 us gives 0 ticks and 54926 us gives
// 1. If one rounding changed without the other, a tick event could run while the count still
// showed the previous tick.
int64_t ticks_elapsed(Us t) {
  return t * tick_num / tick_den;
}

}  // namespace

// The pc member is handed pointers and references to lines, video and files, so those must stay
// declared before it in Impl. Impl itself serves as interrupt lock, clock and console.
VirtualPc::Impl::Impl(VirtualPc& owner, pc::Adapter adapter, Costs c)
    : costs(c),
      key_poll_us(c.key_poll.count()),
      lock_us(c.interrupt_lock.count()),
      register_us(c.register_read.count()),
      clock_us(c.clock_read.count()),
      video(adapter),
      lines{std::unique_ptr<VirtualLine>(new VirtualLine(owner, 0)),
            std::unique_ptr<VirtualLine>(new VirtualLine(owner, 1))},
      pc{{lines[0].get(), lines[1].get()}, *this, *this, *this, video, files} {
  queue_.reserve(64);
  pending_.reserve(16);
  // A run has a limit of one virtual hour until set_time_limit replaces it. This event also keeps
  // the queue from being empty while read_key waits for a key.
  schedule(Time{1h}.count(), EventKind::time_limit, 0, 0, limit_generation_);
}

// A time that has already passed is accepted: the event runs the next time the queue is worked,
// without turning the clock back. next_time_ mirrors the front of the heap, so that advance_to can
// tell cheaply that nothing is due.
void VirtualPc::Impl::schedule(Us time, EventKind kind, uint8_t line, uint8_t byte, uint32_t index,
                               std::function<void()> fn) {
  queue_.push_back(Event{time, seq_++, kind, line, byte, index, std::move(fn)});
  std::push_heap(queue_.begin(), queue_.end(), later);
  next_time_ = queue_.front().time;
}

// The queue must not be empty. next_time_ becomes never when the last event is taken.
Event VirtualPc::Impl::pop() {
  std::pop_heap(queue_.begin(), queue_.end(), later);
  Event event = std::move(queue_.back());
  queue_.pop_back();
  next_time_ = queue_.empty() ? never : queue_.front().time;
  return event;
}

// Events that are scheduled while this runs are run too if they fall within target. On an early
// stop the clock stays at the event that brought the input; otherwise it ends at target. A caller
// that passes stop_on_input clears input_arrived_ first, or an older arrival would end the wait at
// the first event.
bool VirtualPc::Impl::run_until(Us target, bool stop_on_input) {
  while (next_time_ <= target) {
    run_next();
    if (stop_on_input && input_arrived_) return true;
  }
  if (target > now_) now_ = target;
  return false;
}

bool VirtualPc::Impl::run_next() {
  if (queue_.empty()) return false;
  Event event = pop();
  if (event.time > now_) now_ = event.time;
  // While this is set, advance_to does nothing, so platform calls made from inside the event
  // cannot run the queue a second time from within.
  dispatching_ = true;
  dispatch(event);
  dispatching_ = false;
  return true;
}

void VirtualPc::Impl::dispatch(Event& event) {
  switch (event.kind) {
    case EventKind::from_device:
      byte_from_device(event.line, event.byte);
      break;
    case EventKind::to_device:
      byte_to_device(event.line, event.byte);
      break;
    case EventKind::keys: {
      // A script is typed once: it goes when its keys become available.
      auto script = key_scripts_.extract(event.index);
      for (char c : script.mapped()) {
        keys_.push_back(static_cast<uint8_t>(c));
        key_arrivals_.push_back(now_);
      }
      input_arrived_ = true;
      break;
    }
    case EventKind::quit:
      request_quit(false);
      break;
    case EventKind::time_limit:
      // An event cannot be taken out of the queue, so a limit that has been replaced is recognised
      // by its old generation and ignored.
      if (event.index != limit_generation_) break;
      request_quit(true);
      schedule(now_ + overrun_us, EventKind::overrun, 0, 0, limit_generation_);
      break;
    case EventKind::overrun:
      if (event.index != limit_generation_) break;
      // The overrun event was scheduled overrun_us after the limit took effect, so subtracting
      // that gives the limit back for the message.
      std::fprintf(stderr,
                   "virtual PC: the program is still running %lld s past its time limit "
                   "(%lld s); it does not end when asked to\n",
                   static_cast<long long>(overrun_us / 1000000),
                   static_cast<long long>((now_ - overrun_us) / 1000000));
      std::abort();
    case EventKind::tick:
      if (event.index != tick_generation_ || tick_hook_ == nullptr) break;
      // Scheduled before the hook runs: if the hook replaces or removes itself, the generation
      // changes and this event goes stale. Scheduled afterwards, it would carry the new generation
      // and double the ticks of a new hook.
      schedule_next_tick();
      if (locked_) {
        // A flag and not a count, so several ticks that pass while interrupts are off lead to one
        // call of the hook.
        tick_pending_ = true;  // taken when interrupts are enabled again
      } else {
        run_tick_hook();
      }
      break;
    case EventKind::shot:
      take_shot(shots[event.index]);
      break;
    case EventKind::call:
      if (event.fn) event.fn();
      break;
  }
}

// The limit counts as hit only if nothing had asked the program to end before it. Setting
// input_arrived_ wakes a program that is idle.
void VirtualPc::Impl::request_quit(bool by_time_limit) {
  if (by_time_limit && !quit_) hit_limit_ = true;
  quit_ = true;
  input_arrived_ = true;
}

// The pixels are copied, but the font is a pointer to this PC's adapter, so the PC must outlive
// any shot whose text is still to be read.
void VirtualPc::Impl::take_shot(ScreenShot& shot) const {
  shot.taken_ = true;
  shot.time_ = Time{now_};
  shot.width_ = video.width();
  shot.height_ = video.height();
  shot.mode_ = video.mode();
  shot.cell_width_ = video.cell_width();
  shot.cell_height_ = video.cell_height();
  shot.font_ = &video;
  const auto memory = video.memory();
  shot.pixels_.assign(memory.begin(), memory.end());
}

// --- lines: what happens at a byte's arrival ---

void VirtualPc::Impl::byte_from_device(int index, uint8_t byte) {
  VirtualLine::State& line = line_state(index);
  if (!line.present || line.unplugged) return;
  line.log(now_, LineEventKind::from_device, byte);
  input_arrived_ = true;
  if (!line.uart.delivers()) {
    if (line.received.size() < receive_buffer_limit) line.received.push_back(byte);
  } else if (locked_) {
    if (pending_.size() < pending_limit) pending_.emplace_back(index, byte);
  } else {
    deliver(line, byte);
  }
}

// Call this only with interrupts enabled: it leaves locked_ false whatever it was before, so a
// caller's own lock would be lost.
void VirtualPc::Impl::deliver(VirtualLine::State& line, uint8_t byte) {
  line.log(now_, LineEventKind::delivered, byte);
  locked_ = true;  // the handler runs with interrupts disabled, as an interrupt does
  line.uart.deliver(byte);
  locked_ = false;
}

void VirtualPc::Impl::gate_opened(int index) {
  VirtualLine::State& line = line_state(index);
  // The gate is tested again for each byte, because the handler may shut it; the remaining bytes
  // then stay for polling.
  while (line.uart.delivers() && !line.received.empty()) {
    const uint8_t byte = line.received.front();
    line.received.pop_front();
    if (locked_) {
      if (pending_.size() < pending_limit) pending_.emplace_back(index, byte);
    } else {
      deliver(line, byte);
    }
  }
}

void VirtualPc::Impl::byte_to_device(int index, uint8_t byte) {
  VirtualLine::State& line = line_state(index);
  if (line.unplugged) return;  // it left the UART, and nothing took it
  line.log(now_, LineEventKind::to_device, byte);
  line.to_device.push_back(static_cast<char>(byte));
  if (line.device) line.device->received(byte);
}

// --- pc::InterruptLock ---

void VirtualPc::Impl::disable() {
  // Time is charged before the flag is set, so events that fall due during the call still find
  // interrupts enabled.
  advance_by(lock_us);
  locked_ = true;
}

void VirtualPc::Impl::enable() {
  locked_ = false;
  // Inside an event the flag changes but nothing is delivered; what is pending waits for an
  // enable() outside one.
  if (dispatching_ || (pending_.empty() && !tick_pending_)) return;
  // What arrived while interrupts were off is taken now, in order.
  dispatching_ = true;
  for (size_t i = 0; i < pending_.size(); ++i) {
    VirtualLine::State& line = line_state(pending_[i].first);
    const uint8_t byte = pending_[i].second;
    if (!line.uart.hooked()) continue;  // released meanwhile: not delivered
    // If the gate was shut after the byte arrived, the byte goes to the polled buffer.
    if (line.uart.delivers()) {
      deliver(line, byte);
    } else if (line.received.size() < receive_buffer_limit) {
      line.received.push_back(byte);
    }
  }
  pending_.clear();
  // The held tick comes after all the held bytes, whichever arrived first. The hook may have been
  // removed in the meantime.
  if (tick_pending_) {
    tick_pending_ = false;
    if (tick_hook_ != nullptr) run_tick_hook();
  }
  dispatching_ = false;
}

// --- pc::Clock ---

void VirtualPc::Impl::wait_ms(uint32_t ms) {
  // Widened before multiplying, since from 4294968 ms on the product does not fit in 32 bits.
  advance_by(Us{ms} * 1000);
}

uint32_t VirtualPc::Impl::tick_count() const {
  // The day holds 1573040 ticks: with a start of 1573039, the count reads 0 from 54926 us on.
  return static_cast<uint32_t>((start_ticks_ + ticks_elapsed(now_)) % ticks_per_day);
}

uint32_t VirtualPc::Impl::ticks() {
  advance_by(clock_us);
  return tick_count();
}

void VirtualPc::Impl::schedule_next_tick() {
  // The boundary after the last elapsed tick lies strictly ahead of now_, so a tick event cannot
  // schedule another for its own instant.
  schedule(tick_boundary(ticks_elapsed(now_) + 1), EventKind::tick, 0, 0, tick_generation_);
}

void VirtualPc::Impl::run_tick_hook() {
  const bool was_locked = locked_;
  // The hook runs with interrupts off, and the flag is put back afterwards even if the hook itself
  // changed it.
  locked_ = true;
  tick_hook_(tick_context_);
  locked_ = was_locked;
}

void VirtualPc::Impl::set_tick_hook(pc::TickHook hook, void* context) {
  tick_hook_ = hook;
  tick_context_ = context;
  ++tick_generation_;  // a tick event scheduled for the old hook is ignored
  if (hook != nullptr) schedule_next_tick();
}

void VirtualPc::Impl::spin(uint32_t iterations) {
  // The part below a whole microsecond is carried over, so that many short spins add up. At 5 ns
  // an iteration, 300 iterations make 1500 ns: 1 us is spent and 500 ns are kept, and the next 300
  // then spend 2 us.
  spin_ns_ += iterations * costs.spin_ns_per_iteration;
  const double whole_us = std::floor(spin_ns_ / 1000.0);
  spin_ns_ -= whole_us * 1000.0;
  advance_by(static_cast<Us>(whole_us));
}

int64_t VirtualPc::Impl::now_us() {
  advance_by(clock_us);
  return now_;
}

// --- pc::Console ---

bool VirtualPc::Impl::key_waiting() {
  advance_by(key_poll_us);
  // A request to quit counts as a key, so that a program that polls first goes on to read_key and
  // gets key_quit.
  return quit_ || !keys_.empty();
}

int VirtualPc::Impl::read_key() {
  for (;;) {
    // Quitting comes before keys that were typed but not yet read. With neither at hand, the loop
    // jumps from event to event until one of them brings a key or the request to end.
    if (quit_) return pc::key_quit;
    if (!keys_.empty()) {
      const uint8_t key = keys_.front();
      keys_.pop_front();
      // The two queues run in step, one arrival time for each key, so whatever adds or removes a
      // key must do the same to both.
      key_waited_ = now_ - key_arrivals_.front();
      key_arrivals_.pop_front();
      return key;
    }
    // Inside an event nothing can arrive; otherwise the time limit always lies ahead.
    if (dispatching_ || !run_next()) return pc::key_quit;
  }
}

int VirtualPc::Impl::read_key_echo() {
  const int key = read_key();
  // The 00h that leads an extended key is not shown.
  if (key > 0) {
    const char c = static_cast<char>(key);
    write(std::string_view(&c, 1));
  }
  return key;
}

void VirtualPc::Impl::write(std::string_view text) {
  // The log gets the text in every mode; only in a graphics mode is it also drawn, and so seen by
  // screen shots.
  console_output.append(text);
  if (video.graphics()) video.teletype(text);
}

bool VirtualPc::Impl::quit_requested() {
  // Costs no virtual time: a loop that does nothing but ask this stands still, and needs idle() or
  // another call that moves the clock.
  return quit_;
}

void VirtualPc::Impl::idle(uint32_t timeout_ms) {
  if (dispatching_ || quit_ || !keys_.empty()) return;
  // Only input that arrives from now on ends the wait. Received bytes that already wait to be
  // polled do not.
  input_arrived_ = false;
  run_until(now_ + Us{timeout_ms} * 1000, true);
}

void VirtualPc::Impl::report(std::string_view line) {
  reports.emplace_back(line);
}

// --- ScriptedKeyboard ---

ScriptedKeyboard& ScriptedKeyboard::type_at(Time when, std::string_view bytes) {
  if (bytes.empty()) return *this;  // no key: nothing to wake an idle program for
  auto& impl = *owner_.impl_;
  const uint32_t index = impl.next_key_script_++;
  // The script is kept here under its number and the event carries only that number; dispatch
  // takes the text out when the event runs.
  impl.key_scripts_.emplace(index, bytes);
  impl.schedule(when.count(), EventKind::keys, 0, 0, index);
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::extended_at(Time when, uint8_t scan) {
  // Two reads for the program: 0 first, then the scan code. The length is passed on explicitly
  // because the leading 0 would end a C string.
  const char bytes[2] = {'\0', static_cast<char>(scan)};
  return type_at(when, std::string_view(bytes, 2));
}

ScriptedKeyboard& ScriptedKeyboard::quit_at(Time when) {
  owner_.impl_->schedule(when.count(), EventKind::quit);
  return *this;
}

// --- VirtualPc ---

VirtualPc::VirtualPc(pc::Adapter adapter, Costs costs)
    : keyboard(*this), impl_(std::make_unique<Impl>(*this, adapter, costs)) {}

VirtualPc::~VirtualPc() = default;

// Takes over the device, which must not be null. The line is made present before connect(), since
// VirtualLine::send drops what a device sends on an absent line.
void VirtualPc::attach_device(pc::PortIndex port, std::unique_ptr<devices::Device> device) {
  VirtualLine& wire = line(port);
  VirtualLine::State& state = *wire.state_;
  state.present = true;
  state.device = std::move(device);
  state.device->connect(wire);
}

void VirtualPc::make_absent(pc::PortIndex port) {
  // A device attached earlier stays in place but is cut off: the transmitter never reads as empty
  // and bytes are dropped in both directions.
  line(port).state_->present = false;
}

VirtualLine& VirtualPc::line(pc::PortIndex port) {
  return *impl_->lines[port == pc::com2 ? 1 : 0];
}

// The shot returned is filled in when the clock reaches the given time. The reference stays good
// as more shots are added, because a deque does not move its elements when it grows at the end.
const ScreenShot& VirtualPc::screen_at(Time when) {
  impl_->shots.emplace_back();
  impl_->schedule(when.count(), EventKind::shot, 0, 0,
                  static_cast<uint32_t>(impl_->shots.size() - 1));
  return impl_->shots.back();
}

ScreenShot VirtualPc::screen() const {
  ScreenShot shot;
  impl_->take_shot(shot);
  return shot;
}

pc::VideoAdapter& VirtualPc::video() {
  return impl_->video;
}

const std::string& VirtualPc::console_output() const {
  return impl_->console_output.kept();
}

uint64_t VirtualPc::console_bytes() const {
  // Counts the bytes dropped from the middle of the log too, so it can exceed the size of
  // console_output().
  return impl_->console_output.total();
}

// Lower limits may trim the logs at once; higher ones do not bring back what was already dropped.
void VirtualPc::set_log_limits(const LogLimits& limits) {
  impl_->console_output.set_limits(limits.first_bytes, limits.last_bytes);
  for (auto& line : impl_->lines) {
    line->state_->events.set_limits(limits.first_events, limits.last_events);
    line->state_->to_device.set_limits(limits.first_bytes, limits.last_bytes);
  }
}

FaultyFiles& VirtualPc::files() {
  return impl_->files;
}

void VirtualPc::clear_reports() {
  impl_->reports.clear();
}

const std::vector<std::string>& VirtualPc::reports() const {
  return impl_->reports;
}

pc::Pc& VirtualPc::platform() {
  return impl_->pc;
}

Time VirtualPc::now() const {
  return Time{impl_->now_};
}

// Works as idle() does, but up to an absolute time; a deadline already past does not move the
// clock back.
void VirtualPc::idle_until(Time deadline) {
  auto& impl = *impl_;
  if (impl.dispatching_ || impl.quit_ || !impl.keys_.empty()) return;
  impl.input_arrived_ = false;
  impl.run_until(deadline.count(), true);
}

void VirtualPc::drop_typed_keys() {
  // Scripts that are not yet due are untouched, and their keys still arrive.
  impl_->keys_.clear();
  impl_->key_arrivals_.clear();
}

void VirtualPc::call_at(Time when, std::function<void()> fn) {
  impl_->schedule(when.count(), EventKind::call, 0, 0, 0, std::move(fn));
}

void VirtualPc::set_time_limit(Time limit) {
  // Makes both the earlier limit and an overrun event it may have scheduled stale. A request to
  // quit that was already made stays in force.
  ++impl_->limit_generation_;
  impl_->schedule(std::max(limit.count(), impl_->now_), EventKind::time_limit, 0, 0,
                  impl_->limit_generation_);
}

bool VirtualPc::hit_time_limit() const {
  return impl_->hit_limit_;
}

void VirtualPc::set_start_ticks(uint32_t ticks) {
  impl_->start_ticks_ = ticks % ticks_per_day;
}

}  // namespace sim
