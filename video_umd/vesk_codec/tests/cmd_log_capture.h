// Collects the lines the library's loggers hand to glog, so that a test can
// check that a failure was reported, with which text and from which source.
#ifndef VESK_CODEC_TESTS_CMD_LOG_CAPTURE_H
#define VESK_CODEC_TESTS_CMD_LOG_CAPTURE_H

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

class CmdLogCapture : public google::LogSink {
 public:
  struct Line {
    std::string location;  // "<logger>: <file>:<function> "
    std::string text;
  };

  // One sink for the whole process: glog may still call it during teardown.
  static CmdLogCapture& Instance() {
    static CmdLogCapture* sink = [] {
      auto* created = new CmdLogCapture;
      google::AddLogSink(created);
      return created;
    }();
    return *sink;
  }

  using google::LogSink::send;
  void send(google::LogSeverity, const char* full_filename, const char*, int, const google::LogMessageTime&,
            const char* message, size_t message_len) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back({full_filename, std::string(message, message_len)});
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<Line> m_lines;
};

#endif  // VESK_CODEC_TESTS_CMD_LOG_CAPTURE_H
