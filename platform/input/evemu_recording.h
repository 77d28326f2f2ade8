#pragma once
// A device that writes what it is sent to a file in evemu's text format: the description
// when it is made, then a line per event, each written out as its frame is sent, so that a
// recording cut short by a crash holds every frame up to it.
//
// The file is made where nothing is, or written over where an earlier recording (or an empty
// file) is; a file of anything else, and anything that is not a regular file, is refused,
// never written. Times in the file count from the moment the recording was made.

#include <functional>
#include <memory>
#include <string>

#include "platform/input/input_device.h"

namespace pc {

class EvemuRecording : public InputDevice {
 public:
  // The recording of a new device at now_us; nullptr with the reason in error. say tells the
  // user, once, that a later write failed (the disk is full): the frames after it are lost.
  static std::unique_ptr<EvemuRecording> open(const std::string& path,
                                              const InputDescription& description, int64_t now_us,
                                              std::function<void(const std::string&)> say,
                                              std::string& error);
  ~EvemuRecording() override;
  EvemuRecording(const EvemuRecording&) = delete;
  EvemuRecording& operator=(const EvemuRecording&) = delete;

  bool send(std::span<const InputEvent> frame, int64_t time_us) override;
  void note(const std::string& text) override;
  const std::string& path() const { return path_; }

 private:
  EvemuRecording(std::string path, int fd, int64_t start_us,
                 std::function<void(const std::string&)> say);
  bool write_all(const std::string& text);

  std::string path_;
  int fd_ = -1;
  int64_t start_us_ = 0;
  int64_t previous_report_us_ = -1;
  bool failed_ = false;
  std::function<void(const std::string&)> say_;
};

}  // namespace pc
