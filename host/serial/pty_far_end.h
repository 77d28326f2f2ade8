#pragma once
// A device model on the master side of a new pseudo-terminal, run in real time on a thread of
// its own: the slave is a port that a program can be pointed at. Bytes from the slave reach
// the device as they are read; the device's bytes are written at their arrival times. A
// pseudo-terminal has no modem lines, so DTR and RTS count as on, told to the device after
// every change of the slave's line settings, which are looked at every few milliseconds and
// always before the bytes that came with them. Of those settings it keeps the speed alone (it
// reads as 8N1 whatever the program set), and the device is told so.

#include <functional>
#include <string>
#include <thread>

#include "devices/wire.h"
#include "host/serial/realtime_wire.h"

namespace host {

class PtyFarEnd {
 public:
  // The device must outlive the far end.
  explicit PtyFarEnd(devices::Device& device);
  ~PtyFarEnd();  // unplug()
  PtyFarEnd(const PtyFarEnd&) = delete;
  PtyFarEnd& operator=(const PtyFarEnd&) = delete;

  // The path to name as a port; empty when no pseudo-terminal could be made.
  const std::string& slave() const { return slave_; }
  // The master, for a look at the slave's settings from the far side (-1 once unplugged).
  int master() const { return master_; }
  // Readable (an eventfd) once the slave, having been opened, was closed again.
  int closed_fd() const { return closed_fd_; }

  // Runs fn with the device, under the wire's lock.
  void with_device(const std::function<void(devices::Device&)>& fn) { wire_.with_device(fn); }

  // The adapter pulled out: the device stops and the master is closed, so the slave's holder
  // sees a hang-up. Also what the destructor does.
  void unplug();

 private:
  void run();

  int master_ = -1;
  int stop_fd_ = -1;
  int closed_fd_ = -1;
  std::string slave_;
  RealtimeWire wire_;
  std::thread thread_;
};

}  // namespace host
